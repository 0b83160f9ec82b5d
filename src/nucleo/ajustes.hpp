#pragma once
// The engine's build settings, compiled in: the game site's root address, the launcher's public
// key text and the PEM bundle of trusted TLS roots. Tests never depend on them.
#include <string_view>

namespace orvalda::nucleo {

std::string_view endereco_base_do_produto();
std::string_view texto_chave_publica_do_produto();  // Base64 text followed by a line end
std::string_view raizes_tls_do_produto();

} // namespace orvalda::nucleo
