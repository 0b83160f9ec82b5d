#pragma once
// Turning a manifest text whose signature has been verified into a `Manifesto` the update can
// trust, and summarising a manifest for the pages. Stateless; any thread.
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"

#include <expected>
#include <string_view>

namespace orvalda::nucleo {

// Reads and checks the manifest: format 1 only; declared folders among `PASTAS_GERENCIADAS`
// (none declared means both); every path valid, inside a declared folder and listed once; every
// digest 64 hexadecimal digits. Gives the first failure's sentence, and no partial manifest.
// Everything else is given back as read (digests keep their letter case). Linear in the entries.
std::expected<Manifesto, MensagemErro> interpretar(std::string_view texto);

// The summary that the pages show: version, date, entry count and the notes worth showing (the
// manifest's own `nota` first when no listed note already says it; notes with no text left out).
ResumoManifesto resumir_manifesto(const Manifesto& manifesto);

} // namespace orvalda::nucleo
