#include "nucleo/caminho.hpp"

#include "nucleo/texto.hpp"

namespace orvalda::nucleo {

namespace {

bool parte_valida(std::string_view parte) {
    if (parte.empty() || parte == "." || parte == "..") return false;
    while (!parte.empty()) {
        char32_t c;
        const std::size_t n = decodificar_utf8(parte, c);
        // Bytes that are not UTF-8 could name a different file on each platform: refused.
        if (n == 0) return false;
        if (c == ':' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        parte.remove_prefix(n);
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> validar_caminho(std::string_view texto) {
    if (texto.empty() || texto.size() > 1024) return std::nullopt;
    std::filesystem::path relativo;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t barra = texto.find('/', inicio);
        const std::string_view parte =
            texto.substr(inicio, barra == std::string_view::npos ? std::string_view::npos : barra - inicio);
        if (!parte_valida(parte)) return std::nullopt;
        relativo /= std::filesystem::path(parte);
        if (barra == std::string_view::npos) break;
        inicio = barra + 1;
    }
    return relativo;
}

} // namespace orvalda::nucleo
