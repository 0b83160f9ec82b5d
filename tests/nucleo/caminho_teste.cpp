/*
 * Checks validar_caminho, which takes a slash-separated relative text and returns a path only when
 * every part is acceptable, and pins the list of managed folders. Each CasoCaminho goes through
 * the validator. For accepted texts the test also checks that the path gives back the same generic
 * text and keeps one element per slash-separated part.
 */
#include "nucleo/caminho.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orvalda::nucleo {
namespace {

// One validation case: a gtest-safe name used as the test suffix, the input bytes, and whether
// they must be accepted.
struct CasoCaminho {
    const char* nome;
    std::string texto;
    bool valido;
};

class ValidarCaminho : public testing::TestWithParam<CasoCaminho> {};

TEST_P(ValidarCaminho, AceitaSoPartesSeguras) {
    const auto& caso = GetParam();
    const auto resultado = validar_caminho(caso.texto);
    ASSERT_EQ(resultado.has_value(), caso.valido);
    if (resultado) {
        EXPECT_TRUE(resultado->is_relative());
        // Every part kept unchanged, joined with the platform's separator.
        EXPECT_EQ(resultado->generic_string(), caso.texto);
        // Compares the element count with the slash count plus one, so no part is merged or
        // dropped: "prototipo/a.js" has one slash and must yield two elements.
        EXPECT_EQ(std::distance(resultado->begin(), resultado->end()),
                  std::count(caso.texto.begin(), caso.texto.end(), '/') + 1);
    }
}

// Length limit: "entrar/" is 7 bytes, so 1017 more make exactly 1024 and pass, while 1018 make
// 1025 and fail. NBSP (U+00A0) passes, though the C1 controls U+0080 and U+009F do not.
INSTANTIATE_TEST_SUITE_P(
    Casos, ValidarCaminho,
    testing::Values(
        CasoCaminho{"simples", "prototipo/a.js", true},
        CasoCaminho{"uma_parte", "entrar", true},
        CasoCaminho{"espaco_e_pontos_no_meio", "entrar/meu arquivo..v1./x.", true},
        CasoCaminho{"acentos", "entrar/ação/日本.png", true},
        CasoCaminho{"pontuacao", "entrar/a#b?c%20d;e!f'g", true},
        CasoCaminho{"vazio", "", false},
        CasoCaminho{"ponto", "entrar/./a", false},
        CasoCaminho{"ponto_ponto", "entrar/../a", false},
        CasoCaminho{"so_ponto_ponto", "..", false},
        CasoCaminho{"barra_inicial", "/entrar/a", false},
        CasoCaminho{"barra_final", "entrar/a/", false},
        CasoCaminho{"barra_dupla", "entrar//a", false},
        CasoCaminho{"contrabarra", "entrar/a\\b", false},
        CasoCaminho{"dois_pontos", "entrar/c:a", false},
        CasoCaminho{"nulo", std::string("entrar/a\0b", 10), false},
        CasoCaminho{"controle_1f", "entrar/a\x1f", false},
        CasoCaminho{"del", "entrar/a\x7f", false},
        CasoCaminho{"controle_c1_80", "entrar/a\u0080", false},
        CasoCaminho{"controle_c1_9f", "entrar/a\u009f", false},
        CasoCaminho{"nbsp_passa", "entrar/a\u00a0", true},
        CasoCaminho{"utf8_invalido", "entrar/a\xff", false},
        CasoCaminho{"sobre_longa", "entrar/\xC0\xAF", false},
        CasoCaminho{"1024_bytes", "entrar/" + std::string(1017, 'a'), true},
        CasoCaminho{"1025_bytes", "entrar/" + std::string(1018, 'a'), false}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(PastasGerenciadas, SaoPrototipoEEntrarNestaOrdem) {
    ASSERT_EQ(PASTAS_GERENCIADAS.size(), 2u);
    EXPECT_EQ(PASTAS_GERENCIADAS[0], "prototipo");
    EXPECT_EQ(PASTAS_GERENCIADAS[1], "entrar");
}

} // namespace
} // namespace orvalda::nucleo
