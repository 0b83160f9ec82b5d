#include "nucleo/caminho.hpp"

#include "nucleo/texto.hpp"

namespace orvalda::nucleo {

namespace {

// Calls parte(std::string_view) for each '/'-separated part while every part is valid, in one
// pass over the bytes.
template <class Parte>
bool percorrer(std::string_view texto, Parte&& parte) {
    if (texto.empty() || texto.size() > 1024) return false;
    std::size_t inicio = 0;
    std::size_t i = 0;
    while (true) {
        if (i == texto.size() || texto[i] == '/') {
            const std::string_view p = texto.substr(inicio, i - inicio);
            if (p.empty() || p == "." || p == "..") return false;
            parte(p);
            if (i == texto.size()) return true;
            inicio = ++i;
            continue;
        }
        const auto b = static_cast<unsigned char>(texto[i]);
        if (b < 0x80) {
            if (b == ':' || b == '\\' || b <= 0x1F || b == 0x7F) return false;
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t n = decodificar_utf8(texto.substr(i), c);
        // Bytes that are not UTF-8 could name a different file on each platform: refused.
        if (n == 0 || c <= 0x9F) return false;
        i += n;
    }
}

} // namespace

bool caminho_valido(std::string_view texto) {
    return percorrer(texto, [](std::string_view) {});
}

std::optional<std::filesystem::path> validar_caminho(std::string_view texto) {
    std::filesystem::path relativo;
    if (!percorrer(texto, [&](std::string_view parte) { relativo /= std::filesystem::path(parte); }))
        return std::nullopt;
    return relativo;
}

} // namespace orvalda::nucleo
