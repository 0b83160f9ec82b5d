#pragma once
// The launcher's page files, compiled in by the asset packer at build time: each file under
// its "/"-rooted key as one Brotli stream (22-bit window), the digests of every script for the
// content security policy, and each page's digests of its own inline code. Files are
// decompressed when asked for; nothing is cached.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/aplicativo.hpp"

namespace orvalda::configuracao {

struct Ativo {
    std::string_view chave;               // "/launcher/index.html"
    std::span<const std::uint8_t> fluxo;  // one complete Brotli stream
};

struct DigestosPagina {
    std::string_view pagina;                      // the page's key
    std::span<const std::string_view> digestos;  // its inline code's digests
};

// Three read-only tables with static storage; copying the descriptor copies references only.
struct DescritorAtivos {
    std::span<const Ativo> ativos;                   // ordered by key bytes, keys unique
    std::span<const std::string_view> digestos_scripts;  // "'sha256-…'" of each ".js", by key
    std::span<const DigestosPagina> digestos_por_pagina;
};

// The table packed from the launcher's pages for this build.
const DescritorAtivos& descritor_embutido();

// The bytes that `fluxo` decompresses to, or nothing when it is not one complete valid stream.
std::optional<std::vector<std::uint8_t>> descomprimir(std::span<const std::uint8_t> fluxo);

// The shell's view of a descriptor: exact-key look-up with decompression on demand.
class FonteAtivos final : public plataforma::FontePaginas {
public:
    explicit FonteAtivos(DescritorAtivos descritor) : descritor_(descritor) {}
    std::optional<std::vector<std::uint8_t>> procurar(std::string_view chave) const override;
    // The page's own digests, then every script's.
    std::vector<std::string> digestos_da_pagina(std::string_view chave) const override;
    const DescritorAtivos& descritor() const { return descritor_; }

private:
    DescritorAtivos descritor_;
};

} // namespace orvalda::configuracao
