/*
 * Turns bytes into lower-case hexadecimal text, two digits per byte with the high nibble first;
 * the returning overload builds on the appending one.
 */
#include "nucleo/hex.hpp"

namespace orvalda::nucleo {

void para_hex(std::span<const unsigned char> bytes, std::string& texto) {
    static constexpr char digitos[] = "0123456789abcdef";
    // Reserves once for both digits of every byte, so the appends never reallocate.
    texto.reserve(texto.size() + bytes.size() * 2);
    for (unsigned char b : bytes) {
        texto.push_back(digitos[b >> 4]);
        texto.push_back(digitos[b & 0x0f]);
    }
}

std::string para_hex(std::span<const unsigned char> bytes) {
    std::string texto;
    para_hex(bytes, texto);
    return texto;
}

} // namespace orvalda::nucleo
