#include "nucleo/hex.hpp"

namespace orvalda::nucleo {

std::string para_hex(std::span<const unsigned char> bytes) {
    static constexpr char digitos[] = "0123456789abcdef";
    std::string texto(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        texto[2 * i] = digitos[bytes[i] >> 4];
        texto[2 * i + 1] = digitos[bytes[i] & 0x0f];
    }
    return texto;
}

} // namespace orvalda::nucleo
