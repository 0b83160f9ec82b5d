/*
 * Exercises the JSON reader ler, the writers escrever and escrever_texto, and the description
 * helpers descrever and tipo_invalido. Reading is checked against an external conformance folder,
 * exact error messages with line and column, the depth limit, and decoded values. Every text the
 * conformance suite accepts must also come back unchanged from a write-then-read round trip.
 * Writing is checked for which bytes get escaped and for compact output in key order. Descriptions
 * are checked for the wording that error messages use.
 */
#include "nucleo/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvalda::nucleo::json {
namespace {

// --- the conformance suite, through the generic reader ---

TEST(LeituraConformidade, AceitaYRecusaNESobreviveI) {
    // The environment may point elsewhere (a worktree beside the shared folder, for one).
    const char* outra = std::getenv("ORVALDA_CONFORMIDADE");
    // A non-empty ORVALDA_CONFORMIDADE environment variable wins over the compile-time
    // ORVALDA_CONFORMIDADE default, and an empty one is ignored.
    const std::filesystem::path pasta =
        std::filesystem::path(outra && *outra ? outra : ORVALDA_CONFORMIDADE) / "JSONTestSuite/test_parsing";
    if (!std::filesystem::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de conformidade " << pasta;
    int lidos = 0;
    for (const auto& item : std::filesystem::directory_iterator(pasta)) {
        const std::string nome = item.path().filename().string();
        std::ifstream f(item.path(), std::ios::binary);
        const std::string texto{std::istreambuf_iterator<char>(f), {}};
        const auto r = ler(texto);
        // The y_ and n_ prefixes of the suite's file names carry the expected verdict.
        if (nome.starts_with("y_")) {
            EXPECT_TRUE(r.has_value()) << nome << ": " << r.error();
        } else if (nome.starts_with("n_")) {
            EXPECT_FALSE(r.has_value()) << nome;
        }
        // i_: either verdict; the sanitizer builds catch a crash.
        if (r) {
            // What was read writes back to a text that reads to the same value.
            const auto de_novo = ler(escrever(*r));
            ASSERT_TRUE(de_novo.has_value()) << nome;
            EXPECT_EQ(*de_novo, *r) << nome;
        }
        ++lidos;
    }
    // Catches a folder that exists but holds few or no cases, which would otherwise pass with
    // nothing checked.
    EXPECT_GT(lidos, 300);
}

// --- syntax errors and their positions ---

struct CasoErro {
    const char* nome;
    std::string texto;
    std::string mensagem;
};

class ErroDeSintaxe : public testing::TestWithParam<CasoErro> {};

TEST_P(ErroDeSintaxe, DizOQueEOnde) {
    const auto r = ler(GetParam().texto);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().mensagem);
}

// Columns count bytes from 1 and point at the byte that caused the error. At end of input they
// point at the last byte read, so an empty text reports column 0 and "[1" reports column 2. A
// leading UTF-8 BOM is not skipped. 128 nested openings hit the depth limit: 128 brackets fail at
// the 128th, and 128 copies of the 5-byte {"a": fail at the 128th brace, column 127 × 5 + 1 = 636.
INSTANTIATE_TEST_SUITE_P(
    Casos, ErroDeSintaxe,
    testing::Values(
        CasoErro{"vazio", "", "EOF while parsing a value at line 1 column 0"},
        CasoErro{"so_espaco", " \n ", "EOF while parsing a value at line 2 column 1"},
        CasoErro{"bom", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        CasoErro{"segundo_valor", "{} {}", "trailing characters at line 1 column 4"},
        CasoErro{"lixo_depois_na_linha_3", "[1,\n2\n]x", "trailing characters at line 3 column 2"},
        CasoErro{"virgula_final_lista", "[1,]", "trailing comma at line 1 column 4"},
        CasoErro{"virgula_final_objeto", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        CasoErro{"lista_aberta", "[1", "EOF while parsing a list at line 1 column 2"},
        CasoErro{"objeto_aberto", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        CasoErro{"sem_virgula", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        CasoErro{"sem_dois_pontos", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        CasoErro{"chave_nao_texto", "{1:2}", "key must be a string at line 1 column 2"},
        CasoErro{"zero_a_esquerda", "01", "invalid number at line 1 column 2"},
        CasoErro{"so_menos", "-", "EOF while parsing a value at line 1 column 1"},
        CasoErro{"ponto_sem_digito", "1.e3", "invalid number at line 1 column 3"},
        CasoErro{"mais_na_frente", "+1", "expected value at line 1 column 1"},
        CasoErro{"real_grande_demais", "[1e400]", "number out of range at line 1 column 1"},
        CasoErro{"literal_errado", "nul", "EOF while parsing a value at line 1 column 3"},
        CasoErro{"literal_maiusculo", "True", "expected value at line 1 column 1"},
        CasoErro{"texto_aberto", "\"abc", "EOF while parsing a string at line 1 column 4"},
        CasoErro{"controle_no_texto", "\"a\tb\"",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        CasoErro{"escape_invalido", "\"\\x\"", "invalid escape at line 1 column 3"},
        CasoErro{"hex_invalido", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
        CasoErro{"surrogate_baixo_sozinho", "\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        CasoErro{"surrogate_alto_sozinho", "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        CasoErro{"surrogate_alto_e_nao_baixo", "\"\\uD800\\u0041\"",
                 "lone leading surrogate in hex escape at line 1 column 13"},
        CasoErro{"utf8_invalido", "\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        CasoErro{"utf8_surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        CasoErro{"utf8_sobre_longo", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        CasoErro{"profundidade_128", std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        CasoErro{"profundidade_128_objetos", [] {
                     std::string s;
                     // Each pass adds one object level whose value is still to come, so the text
                     // is 640 bytes with no closing brace.
                     for (int i = 0; i < 128; ++i) s += "{\"a\":";
                     return s;
                 }(),
                 "recursion limit exceeded at line 1 column 636"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Leitura, ProfundidadeDe127Passa) {
    // 127 levels is the deepest accepted, one below the 128 that the error cases refuse.
    const std::string fundo = std::string(127, '[') + std::string(127, ']');
    ASSERT_TRUE(ler(fundo).has_value());
    // Closing a level gives its depth back: many shallow siblings never add up.
    std::string irmaos = "[";
    // Each sibling opens three levels inside the outer list and closes them, so depth peaks at 4
    // however many siblings follow.
    for (int i = 0; i < 1000; ++i) irmaos += "[[[]]],";
    irmaos += "1]";
    EXPECT_TRUE(ler(irmaos).has_value());
}

TEST(Leitura, RefusaMuitoLixoDeUmaVezSemSeEstender) {
    // Ten megabytes of opening brackets fail at the depth limit, whatever follows.
    const std::string colchetes(10 << 20, '[');
    const auto r = ler(colchetes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(Leitura, CadaByteEspecialEmCadaPosicaoDoTexto) {
    // Texts are scanned several bytes at a time: a byte that needs attention must be seen
    // wherever it stands.
    for (std::size_t pos = 0; pos < 20; ++pos) {
        // antes and depois together always hold 19 bytes, so the probe sits at each offset from 0
        // to 19 of a string body whose surroundings keep the same length.
        const std::string antes(pos, 'a'), depois(19 - pos, 'x');
        const auto ler_texto = [&](const std::string& meio) { return ler("\"" + antes + meio + depois + "\""); };
        EXPECT_FALSE(ler_texto("\x01").has_value()) << pos;
        EXPECT_FALSE(ler_texto("\x1f").has_value()) << pos;
        EXPECT_FALSE(ler_texto("\xff").has_value()) << pos;
        EXPECT_FALSE(ler_texto("\\").has_value()) << pos; // "\\x" is no escape; last, it takes the quote
        EXPECT_FALSE(ler_texto("\"").has_value()) << pos;  // the text ends early: trailing characters
        const auto escape = ler_texto("\\n");
        ASSERT_TRUE(escape.has_value()) << pos;
        EXPECT_EQ(*escape->texto(), antes + "\n" + depois);
        // An é, a DEL byte and a space must pass through unchanged: 0x7F is outside the U+0000 to
        // U+001F range that strings refuse.
        const auto acento = ler_texto("\xc3\xa9\x7f ");
        ASSERT_TRUE(acento.has_value()) << pos;
        EXPECT_EQ(*acento->texto(), antes + "\u00e9\x7f " + depois);
    }
}

// --- values as read ---

TEST(Leitura, TextosDecodificamCadaEscape) {
    // Covers every short escape, a surrogate pair that must decode to the single code point
    // U+1F600, an escaped NUL kept as a real zero byte inside the string, and raw UTF-8 passed
    // through.
    const auto r = ler(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4E2D\uD83D\uDE00", "\u0000x", "já 日本"])");
    ASSERT_TRUE(r.has_value()) << r.error();
    const Lista& l = *r->lista();
    EXPECT_EQ(*l[0].texto(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(*l[1].texto(), "\u00e9\u4e2d\U0001F600");
    EXPECT_EQ(*l[2].texto(), std::string("\0x", 2));
    EXPECT_EQ(*l[3].texto(), "já 日本");
}

TEST(Leitura, NumerosGuardamSuaEspecie) {
    // Integers stay exact in the unsigned kind up to 2^64 - 1 and in the negative kind down to
    // INT64_MIN, and one past either end becomes real. Minus zero, a fraction or an exponent gives
    // a real. An exponent too small underflows to 0.0 instead of failing, unlike the out-of-range
    // 1e400 among the error cases.
    struct Caso { const char* texto; Numero esperado; } casos[] = {
        {"0", Numero::positivo(0)},
        {"18446744073709551615", Numero::positivo(18446744073709551615ull)},
        {"18446744073709551616", Numero::real(18446744073709551616.0)},
        {"-1", Numero::negativo(-1)},
        {"-9223372036854775808", Numero::negativo(INT64_MIN)},
        {"-9223372036854775809", Numero::real(-9223372036854775809.0)},
        {"-0", Numero::real(-0.0)},
        {"1.5", Numero::real(1.5)},
        {"1E3", Numero::real(1000.0)},
        {"-2.5e-3", Numero::real(-0.0025)},
        {"123.456e-789", Numero::real(0.0)},
    };
    for (const auto& c : casos) {
        const auto r = ler(c.texto);
        ASSERT_TRUE(r.has_value()) << c.texto << ": " << r.error();
        ASSERT_NE(r->numero(), nullptr) << c.texto;
        EXPECT_EQ(*r->numero(), c.esperado) << c.texto;
    }
}

TEST(Leitura, ObjetoGuardaAOrdemEAUltimaRepeticao) {
    // Key b appears twice: the object keeps three members, and b stays at its first position but
    // takes the later value 3.
    const auto r = ler(R"({"b":1,"a":2,"b":3,"c":null})");
    ASSERT_TRUE(r.has_value());
    const Objeto& o = *r->objeto();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].first, "b");
    EXPECT_EQ(*o[0].second.numero(), Numero::positivo(3));
    EXPECT_EQ(o[1].first, "a");
    EXPECT_TRUE(o[2].second.eh_nulo());
    EXPECT_EQ(r->membro("a")->numero()->como_positivo(), 2u);
    EXPECT_EQ(r->membro("z"), nullptr);

    // The same with enough keys to go through the index, keys short and long.
    std::string grande = "{";
    // Keys alternate a single x and thirty x, giving 40 distinct keys. The final "chavex0" repeats
    // the key from i = 0, so it must overwrite the front member with 99 and not add a 41st.
    for (int i = 0; i < 40; ++i) grande += "\"chave" + std::string(i % 2 ? 30 : 1, 'x') + std::to_string(i) + "\":" + std::to_string(i) + ",";
    grande += "\"chavex0\":99}";
    const auto g = ler(grande);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->objeto()->size(), 40u);
    EXPECT_EQ(g->objeto()->front().first, "chavex0");
    EXPECT_EQ(g->objeto()->front().second.numero()->como_positivo(), 99u);
    EXPECT_EQ(g->objeto()->back().first, "chave" + std::string(30, 'x') + "39");
}

// --- writing ---

TEST(Escrita, TextosEscapamSoOQueODevem) {
    struct Caso { std::string entrada; std::string saida; } casos[] = {
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/\x7f", "\"/\x7f\""},
        {"ação 日本 \U0001F600", "\"ação 日本 \U0001F600\""},
        // Bytes that are not UTF-8 (a folder name, say): one U+FFFD per bad sequence.
        {"/d\xff/\xe2\x98x\xed\xa0\x80\"", "\"/d\xef\xbf\xbd/\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\\"\""},
    };
    for (const auto& c : casos) {
        std::string s;
        escrever_texto(s, c.entrada);
        EXPECT_EQ(s, c.saida);
    }
}

TEST(Escrita, ValorCompactoNaOrdemDasChaves) {
    const auto r = ler(" { \"z\" : [ 1 , -2 , 1.5 , true , false , null , { } , [ ] ] , \"a\" : \"x\" } ");
    ASSERT_TRUE(r.has_value());
    // Whitespace is dropped and members come out in the order read. A real with no fraction is
    // written as 1.0, so it reads back as a real and not an integer.
    EXPECT_EQ(escrever(*r), R"({"z":[1,-2,1.5,true,false,null,{},[]],"a":"x"})");
    EXPECT_EQ(escrever(Valor(Numero::real(1.0))), "1.0");
}

// --- descriptions of found values ---

TEST(Descricao, NomeiaOValorComoAsMensagensOFazem) {
    // Reals are shown with a decimal point and no exponent, so 1e3 is 1000.0 and 1e-7 is
    // 0.0000001. 2^64 shows as 18446744073709552000.0, not its exact digits. Strings are quoted
    // with their escapes written back, and lists and objects are named without their contents.
    struct Caso { const char* texto; const char* descricao; } casos[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"-1", "integer `-1`"},
        {"7", "integer `7`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {"1e3", "floating point `1000.0`"},
        {"-0", "floating point `-0.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"18446744073709551616", "floating point `18446744073709552000.0`"},
        {R"("abc")", R"(string "abc")"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : casos) {
        const auto r = ler(c.texto);
        ASSERT_TRUE(r.has_value()) << c.texto;
        EXPECT_EQ(descrever(*r), c.descricao) << c.texto;
    }
    // tipo_invalido joins the description of the value found with the expected kind into one
    // message.
    EXPECT_EQ(tipo_invalido(Valor(Numero::positivo(1)), "a string"), "invalid type: integer `1`, expected a string");
}

} // namespace
} // namespace orvalda::nucleo::json
