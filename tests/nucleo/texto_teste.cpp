/*
 * Tests aparar_espacos, which strips Unicode white space from both ends of UTF-8 text while
 * leaving inner spaces, zero-width and other non-white-space characters in place. Tests
 * decodificar_utf8, which returns the byte length of one well-formed code point and 0 for
 * malformed forms.
 */
#include "nucleo/texto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalda::nucleo {
namespace {

struct CasoAparar {
    const char* nome;
    std::string entrada;
    std::string esperado;
};

class Aparar : public testing::TestWithParam<CasoAparar> {};

// The output must match exactly. The last case shows that a byte that does not decode ends the
// trim at that end.
TEST_P(Aparar, RemoveSoOEspacoUnicodeDasPontas) {
    EXPECT_EQ(aparar_espacos(GetParam().entrada), GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Aparar,
    testing::Values(
        CasoAparar{"vazio", "", ""},
        CasoAparar{"so_espacos", " \t\n\v\f\r ", ""},
        CasoAparar{"ascii_nas_pontas", "  abc d\t\r\n", "abc d"},
        CasoAparar{"meio_intacto", "a \u00A0 b", "a \u00A0 b"},
        CasoAparar{"nel_nbsp_ogham", "\u0085\u00A0\u1680x\u1680", "x"},
        CasoAparar{"faixa_2000_200a", "\u2000\u2005\u200Ax\u200A", "x"},
        CasoAparar{"separadores_de_linha", "\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
        // U+200B (zero width space) and U+FEFF (byte-order mark) are not White_Space.
        CasoAparar{"largura_zero_fica", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        CasoAparar{"u180e_fica", "\u180Ex", "\u180Ex"},
        CasoAparar{"u001c_fica", "\x1cx", "\x1cx"},
        CasoAparar{"acentos_ficam", " \u00e9t\u00e9 ", "\u00e9t\u00e9"},
        // Bytes that are not UTF-8 stop the trim instead of being eaten.
        CasoAparar{"bytes_invalidos_param", " \xC2 x \x85 ", "\xC2 x \x85"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(DecodificarUtf8, RecusaFormasMalFormadas) {
    char32_t c = 0;
    // The return value is the number of bytes consumed, and the code point is written to c. Here
    // four bytes give U+1F600 and three give U+FFFF.
    EXPECT_EQ(decodificar_utf8("\xF0\x9F\x98\x80", c), 4u);
    EXPECT_EQ(c, U'\U0001F600');
    EXPECT_EQ(decodificar_utf8("\xEF\xBF\xBF", c), 3u);
    EXPECT_EQ(c, U'\uFFFF');
    // Every sequence in this list must give 0. The value left in c after a refusal is not checked.
    for (const char* ruim : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xF5\x80\x80\x80", "\x80", "\xE2\x82", "\xFF"}) {
        EXPECT_EQ(decodificar_utf8(ruim, c), 0u) << testing::PrintToString(std::string(ruim));
    }
}

} // namespace
} // namespace orvalda::nucleo
