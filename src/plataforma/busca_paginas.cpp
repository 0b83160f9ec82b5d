/*
 * Turns a request path into the page file the source holds, and builds the policy header sent with
 * it; decoding feeds the key search, and the header joins the policy map with the page's script
 * digests.
 */
#include "plataforma/busca_paginas.hpp"

namespace orvalda::plataforma {

namespace {
// Returns -1 for any character that is not a hexadecimal digit, which makes the caller copy the
// "%" as is.
int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string decodificar_percentual(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        int alto = -1, baixo = -1;
        if (texto[i] == '%' && i + 2 < texto.size()) {
            alto = valor_hex(texto[i + 1]);
            baixo = valor_hex(texto[i + 2]);
        }
        if (alto >= 0 && baixo >= 0) {
            // For example, "%2F" gives 2 * 16 + 15 = 47, which is '/'.
            saida += static_cast<char>(alto * 16 + baixo);
            i += 2;
        } else {
            saida += texto[i];
        }
    }
    return saida;
}

std::optional<PaginaEncontrada> procurar_pagina(const FontePaginas& fonte, std::string_view caminho) {
    // Only one trailing slash goes, before decoding, so an encoded "%2F" at the end stays.
    if (caminho.ends_with('/')) caminho.remove_suffix(1);
    std::string decodificado = decodificar_percentual(caminho);
    std::string_view resto = decodificado;
    if (resto.empty()) resto = "index.html";
    else if (resto.front() == '/') resto.remove_prefix(1);

    std::string base = "/" + std::string(resto);
    // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html", then "/index.html".
    for (std::string chave : {base, base + ".html", base + "/index.html", std::string("/index.html")})
        if (auto bytes = fonte.procurar(chave)) return PaginaEncontrada{std::move(chave), std::move(*bytes)};
    return std::nullopt;
}

std::string cabecalho_politica(std::map<std::string, std::string> politica,
                               std::span<const std::string> digestos_scripts) {
    if (!digestos_scripts.empty()) {
        // operator[] creates "script-src" when absent; the map is a copy, so the caller's policy
        // is untouched.
        auto& fontes = politica["script-src"];
        for (const auto& d : digestos_scripts) fontes += (fontes.empty() ? "" : " ") + d;
    }
    std::string cabecalho;
    // std::map iterates in sorted key order, so directives come out alphabetically.
    for (const auto& [diretiva, fontes] : politica) {
        if (!cabecalho.empty()) cabecalho += "; ";
        cabecalho += diretiva;
        if (!fontes.empty()) cabecalho += " " + fontes;
    }
    return cabecalho;
}

} // namespace orvalda::plataforma
