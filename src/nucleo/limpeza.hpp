#pragma once
// The clean-up of a client update: deletes every file of the declared managed folders that the
// manifest does not list.
//
// Only "entrar" and "prototipo" are ever walked, and only when the manifest declares them.
// Symbolic links are neither followed nor deleted. A folder that directly held a walked file is
// removed when it ends up empty; the managed folder itself always stays. Files that stay are
// never opened.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

// The number of files deleted, or the first listing or deletion failure.
std::expected<std::uint64_t, MensagemErro> limpar_pastas(const std::filesystem::path& pasta_cliente,
                                                        const Manifesto& manifesto);

// File-name bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string texto_com_substituicao(std::string_view bytes);

} // namespace orvalda::nucleo
