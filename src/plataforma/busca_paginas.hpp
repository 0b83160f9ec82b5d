#pragma once
// How the page protocol finds a file for a request path, and the policy header it sends with
// the HTML pages it finds.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/aplicativo.hpp"

namespace orvalda::plataforma {

// Decodes every "%XY" of two hexadecimal digits; any other "%" stays as it is.
std::string decodificar_percentual(std::string_view texto);

struct PaginaEncontrada {
    std::string chave;                // the key that answered
    std::vector<std::uint8_t> bytes;
};

// The file for a request path (the path part of the address, still percent-encoded): one
// trailing "/" dropped, percent-decoded, an empty path meaning "index.html"; then the first of
// the keys "/" + path, + ".html", + "/index.html", and "/index.html" that the source holds.
// Keys match exactly, letter case included. Nothing when not even "/index.html" is there.
std::optional<PaginaEncontrada> procurar_pagina(const FontePaginas& fonte, std::string_view caminho);

// The Content-Security-Policy header: "directive sources; directive sources" in directive
// order, with the digests appended to "script-src".
std::string cabecalho_politica(std::map<std::string, std::string> politica,
                               std::span<const std::string> digestos_scripts);

} // namespace orvalda::plataforma
