/*
 * Checks that para_hex writes each byte as two lowercase, zero-padded hex digits, and an empty
 * input as empty text.
 */
#include "nucleo/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace orvalda::nucleo {
namespace {

TEST(ParaHex, EscreveMinusculasComDoisDigitosPorByte) {
    const std::array<unsigned char, 5> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(para_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(para_hex({}), "");
}

} // namespace
} // namespace orvalda::nucleo
