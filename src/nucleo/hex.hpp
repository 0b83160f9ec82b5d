#pragma once
// Lower-case hexadecimal text of bytes: the form in which the program writes every digest.
#include <span>
#include <string>

namespace orvalda::nucleo {

std::string para_hex(std::span<const unsigned char> bytes);
// Appends two digits per byte to `texto`, changing nothing else in it.
void para_hex(std::span<const unsigned char> bytes, std::string& texto);

} // namespace orvalda::nucleo
