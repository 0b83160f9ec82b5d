/*
 * Decodes and checks UTF-8 one character at a time. Trimming, validation and repair all rest on
 * `decodificar_utf8`, so they agree on what counts as well-formed. `aparar_espacos` walks forward
 * from the start and, through `ultimo_caractere`, backward from the end. It stops on each side at
 * the first character that is not white space or is not well-formed.
 */
#include "nucleo/texto.hpp"

namespace orvalda::nucleo {

bool eh_espaco_unicode(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // U+2000 to U+200A form one unbroken run, so a single range test covers the eleven code
        // points the switch leaves out.
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t decodificar_utf8(std::string_view texto, char32_t& c) {
    if (texto.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(texto[i]); };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) { c = b0; return 1; }
    std::size_t n;
    char32_t v;
    unsigned char menor = 0x80, maior = 0xBF; // bounds of the second byte
    // Leads 0xC0 and 0xC1 fall to the final branch and give 0, since they could only begin
    // overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; v = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3; v = b0 & 0x0F;
        if (b0 == 0xE0) menor = 0xA0;      // no overlong forms
        else if (b0 == 0xED) maior = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4; v = b0 & 0x07;
        if (b0 == 0xF0) menor = 0x90;
        else if (b0 == 0xF4) maior = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A truncated sequence gives 0 rather than reading past the end of the view.
    if (texto.size() < n) return 0;
    if (b(1) < menor || b(1) > maior) return 0;
    // Only the second byte has bounds that depend on the lead; later bytes need just the 10xxxxxx
    // pattern. Example: E2 80 A8 starts v at 0x2, makes it 0x80 after the second byte and 0x2028
    // after the third.
    v = (v << 6) | (b(1) & 0x3F);
    for (std::size_t i = 2; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i) & 0x3F);
    }
    c = v;
    return n;
}

namespace {

// Length of the well-formed character that ends at `fim` (exclusive), or 0.
std::size_t ultimo_caractere(std::string_view texto, char32_t& c) {
    std::size_t inicio = texto.size();
    // A character is at most four bytes, so the scan goes back at most four bytes. The first
    // non-continuation byte must decode to exactly the rest of the view, or the end is ill-formed
    // and 0 is given.
    for (std::size_t k = 0; k < 4 && inicio > 0; ++k) {
        --inicio;
        if ((static_cast<unsigned char>(texto[inicio]) & 0xC0) != 0x80) {
            const std::size_t n = decodificar_utf8(texto.substr(inicio), c);
            return n == texto.size() - inicio ? n : 0;
        }
    }
    return 0;
}

} // namespace

std::string_view aparar_espacos(std::string_view texto) {
    char32_t c;
    while (true) {
        const std::size_t n = decodificar_utf8(texto, c);
        if (n == 0 || !eh_espaco_unicode(c)) break;
        texto.remove_prefix(n);
    }
    while (true) {
        const std::size_t n = ultimo_caractere(texto, c);
        if (n == 0 || !eh_espaco_unicode(c)) break;
        texto.remove_suffix(n);
    }
    return texto;
}

bool utf8_valido(std::string_view texto) {
    while (!texto.empty()) {
        char32_t c;
        std::size_t n = decodificar_utf8(texto, c);
        if (n == 0) return false;
        texto.remove_prefix(n);
    }
    return true;
}

std::string utf8_reparado(std::string_view s) {
    std::string saida;
    saida.reserve(s.size());
    std::size_t i = 0;
    char32_t c;
    while (i < s.size()) {
        if (std::size_t n = decodificar_utf8(s.substr(i), c)) {
            saida.append(s.substr(i, n));
            i += n;
            continue;
        }
        // The UTF-8 form of U+FFFD replaces the bad span.
        saida.append("\xEF\xBF\xBD");
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char lider = b(i);
        // The bad span is the lead plus the continuation bytes that still fit the bounds
        // `decodificar_utf8` uses, so a truncated prefix becomes one U+FFFD. Example: E2 82 41
        // gives U+FFFD then 'A'. A stray continuation byte, 0xC0, 0xC1 or 0xF5 and above gives
        // esperado 1, and only that byte is replaced.
        std::size_t esperado = lider >= 0xf5 ? 1 : lider >= 0xf0 ? 4 : lider >= 0xe0 ? 3 : lider >= 0xc2 ? 2 : 1;
        unsigned char min2 = lider == 0xe0 ? 0xa0 : lider == 0xf0 ? 0x90 : 0x80;
        unsigned char max2 = lider == 0xed ? 0x9f : lider == 0xf4 ? 0x8f : 0xbf;
        std::size_t j = i + 1;
        while (j < s.size() && j < i + esperado) {
            unsigned char min = j == i + 1 ? min2 : 0x80, max = j == i + 1 ? max2 : 0xbf;
            if (b(j) < min || b(j) > max) break;
            ++j;
        }
        i = j;
    }
    return saida;
}

} // namespace orvalda::nucleo
