/*
 * Tests interpretar, which reads a manifest text into a Manifesto or rejects it with a message
 * naming the first rule broken. It also tests resumir_manifesto, which builds the summary and
 * picks the version notes to show. The helper manifesto() writes a full manifest text from a head
 * and a list of entries, and every interpretar case uses it. The cases pin the order of checks:
 * JSON shape, then format number, then declared folders, then each entry in turn, with path before
 * sha256 before repeat, so the first bad entry decides.
 */
#include "nucleo/manifesto.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvalda::nucleo {
namespace {

// Sixty-four hex digits, a well-formed sha256 text for entries that are not testing it.
const std::string SHA = std::string(32, 'a') + std::string(32, '0');

struct EntradaTeste {
    std::string caminho;
    std::string sha256 = SHA;
};

// A manifest text with the given head (members before "arquivos", comma included) and entries.
std::string manifesto(const std::string& cabeca, const std::vector<EntradaTeste>& entradas) {
    std::string s = "{" + cabeca + R"("versao":"1.0","arquivos":[)";
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        if (i) s += ",";
        s += R"({"caminho":")" + entradas[i].caminho + R"(","tamanho":1,"sha256":")" + entradas[i].sha256 + R"("})";
    }
    return s + "]}";
}

struct CasoInterpretar {
    const char* nome;
    std::string texto;
    std::string mensagem; // empty: accepted
};

class Interpretar : public testing::TestWithParam<CasoInterpretar> {};

TEST_P(Interpretar, DaAPrimeiraFalhaNaOrdem) {
    const auto r = interpretar(GetParam().texto);
    if (GetParam().mensagem.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), GetParam().mensagem);
    }
}

const std::string PASTAS_SO_ENTRAR = R"("pastas":["entrar"],)";
const std::string CAMINHO_1024 = "entrar/" + std::string(1017, 'x');

INSTANTIATE_TEST_SUITE_P(
    Casos, Interpretar,
    testing::Values(
        CasoInterpretar{"minimo", manifesto("", {}), ""},
        CasoInterpretar{"duas_pastas_implicitas", manifesto("", {{"prototipo/a.js"}, {"entrar/b c/d"}}), ""},
        CasoInterpretar{"nao_json", "{", "o manifesto do servidor não é um JSON válido: EOF while parsing an object at line 1 column 1"},
        CasoInterpretar{"forma_errada", R"({"versao":"1"})",
                        "o manifesto do servidor não é um JSON válido: missing field `arquivos` at line 1 column 13"},
        CasoInterpretar{"formato_2_antes_de_tudo", manifesto(R"("formato":2,"pastas":["outra"],)", {{"../x", "g"}}),
                        "o manifesto está no formato 2, e este launcher só entende o formato 1. Baixe o launcher novo."},
        CasoInterpretar{"formato_maximo", manifesto(R"("formato":4294967295,)", {}),
                        "o manifesto está no formato 4294967295, e este launcher só entende o formato 1. Baixe o launcher novo."},
        CasoInterpretar{"formato_0", manifesto(R"("formato":0,)", {}),
                        "o manifesto está no formato 0, e este launcher só entende o formato 1. Baixe o launcher novo."},
        CasoInterpretar{"formato_1_explicito", manifesto(R"("formato":1,)", {{"entrar/a"}}), ""},
        CasoInterpretar{"pasta_desconhecida", manifesto(R"("pastas":["entrar","outra","Entrar"],)", {}),
                        "o manifesto pede a pasta 'outra', que o launcher não gerencia"},
        CasoInterpretar{"pasta_com_outra_caixa", manifesto(R"("pastas":["Entrar"],)", {}),
                        "o manifesto pede a pasta 'Entrar', que o launcher não gerencia"},
        CasoInterpretar{"pasta_repetida", manifesto(R"("pastas":["entrar","entrar"],)", {{"entrar/a"}}), ""},
        CasoInterpretar{"fora_das_declaradas", manifesto(PASTAS_SO_ENTRAR, {{"entrar/a"}, {"prototipo/b"}}),
                        "o manifesto lista 'prototipo/b' fora das pastas que ele mesmo declara"},
        CasoInterpretar{"sem_barra_nome_da_pasta", manifesto(PASTAS_SO_ENTRAR, {{"entrar"}}), ""},
        CasoInterpretar{"sem_barra_outro_nome", manifesto("", {{"leiame.txt"}}),
                        "o manifesto lista 'leiame.txt' fora das pastas que ele mesmo declara"},
        CasoInterpretar{"primeira_parte_exata", manifesto("", {{"entrarx/a"}}),
                        "o manifesto lista 'entrarx/a' fora das pastas que ele mesmo declara"},
        CasoInterpretar{"ponto_ponto", manifesto("", {{"entrar/../a"}}), "o manifesto tem um caminho inválido: 'entrar/../a'"},
        CasoInterpretar{"ponto", manifesto("", {{"entrar/./a"}}), "o manifesto tem um caminho inválido: 'entrar/./a'"},
        CasoInterpretar{"barra_inicial", manifesto("", {{"/entrar/a"}}), "o manifesto tem um caminho inválido: '/entrar/a'"},
        CasoInterpretar{"barra_final", manifesto("", {{"entrar/a/"}}), "o manifesto tem um caminho inválido: 'entrar/a/'"},
        CasoInterpretar{"barra_dupla", manifesto("", {{"entrar//a"}}), "o manifesto tem um caminho inválido: 'entrar//a'"},
        CasoInterpretar{"contrabarra", manifesto("", {{"entrar\\\\a"}}), "o manifesto tem um caminho inválido: 'entrar\\a'"},
        CasoInterpretar{"dois_pontos", manifesto("", {{"entrar/c:a"}}), "o manifesto tem um caminho inválido: 'entrar/c:a'"},
        CasoInterpretar{"caminho_vazio", manifesto("", {{""}}), "o manifesto tem um caminho inválido: ''"},
        CasoInterpretar{"caminho_1024", manifesto("", {{CAMINHO_1024}}), ""},
        CasoInterpretar{"caminho_1025", manifesto("", {{CAMINHO_1024 + "y"}}),
                        "o manifesto tem um caminho inválido: '" + CAMINHO_1024 + "y'"},
        CasoInterpretar{"sha_maiusculo", manifesto("", {{"entrar/a", std::string(64, 'F')}}), ""},
        CasoInterpretar{"sha_63", manifesto("", {{"entrar/a", std::string(63, 'a')}}),
                        "o manifesto tem um sha256 inválido para 'entrar/a'"},
        CasoInterpretar{"sha_65", manifesto("", {{"entrar/a", std::string(65, 'a')}}),
                        "o manifesto tem um sha256 inválido para 'entrar/a'"},
        CasoInterpretar{"sha_com_g", manifesto("", {{"entrar/a", std::string(63, 'a') + "g"}}),
                        "o manifesto tem um sha256 inválido para 'entrar/a'"},
        CasoInterpretar{"repetido", manifesto("", {{"entrar/a"}, {"entrar/b"}, {"entrar/a"}}),
                        "o manifesto lista 'entrar/a' duas vezes"},
        CasoInterpretar{"caixa_diferente_nao_repete", manifesto("", {{"entrar/a"}, {"entrar/A"}}), ""},
        CasoInterpretar{"caminho_ruim_e_sha_ruim", manifesto("", {{"entrar/../a", "x"}}),
                        "o manifesto tem um caminho inválido: 'entrar/../a'"},
        CasoInterpretar{"repetido_e_sha_ruim", manifesto("", {{"entrar/a"}, {"entrar/a", "x"}}),
                        "o manifesto tem um sha256 inválido para 'entrar/a'"},
        CasoInterpretar{"primeira_entrada_ruim_decide", manifesto("", {{"entrar/a", "x"}, {"../b"}}),
                        "o manifesto tem um sha256 inválido para 'entrar/a'"},
        CasoInterpretar{"caminho_escapado_mostrado_decodificado", manifesto("", {{"entrar/\\u00e9/\\u0001"}}),
                        "o manifesto tem um caminho inválido: 'entrar/é/\x01'"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Without a pastas member, both managed folders are filled in, in PASTAS_GERENCIADAS order. A
// declared list is kept as written, repeats included. The digest keeps its uppercase letters, and
// the optional gerado_em, total_bytes and nota come through, nota with its spaces.
TEST(InterpretarDevolve, PastasPreenchidasEOManifestoComoLido) {
    const auto r = interpretar(manifesto(R"("gerado_em":"g","total_bytes":99,"nota":" n ",)",
                                         {{"prototipo/x", std::string(64, 'A')}, {"entrar/y"}}));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->pastas, (std::vector<std::string>{"prototipo", "entrar"}));
    ASSERT_EQ(r->arquivos.size(), 2u);
    EXPECT_EQ(r->arquivos[0].sha256, std::string(64, 'A'));
    EXPECT_EQ(r->arquivos[1].caminho, "entrar/y");
    EXPECT_EQ(r->gerado_em, "g");
    EXPECT_EQ(r->total_bytes, 99u);
    EXPECT_EQ(r->nota, " n ");

    const auto declaradas = interpretar(manifesto(R"("pastas":["entrar","entrar"],)", {}));
    ASSERT_TRUE(declaradas.has_value());
    EXPECT_EQ(declaradas->pastas, (std::vector<std::string>{"entrar", "entrar"}));
}

TEST(InterpretarDevolve, DigitoRuimEmQualquerPosicaoDoSha) {
    // Digits are checked several at a time: a bad one must be seen wherever it stands. The
    // neighbours of each hex range, in both cases, and a two-byte letter.
    for (std::size_t pos = 0; pos < 64; ++pos) {
        // The base digit alternates between 9 and F. Each probe is a byte just outside a hex range
        // (/ and : around the digits, @ and G, ` and g around the letters), a space, or the
        // two-byte æ.
        for (const char* ruim : {"g", "G", "/", ":", "@", "`", " ", "\u00e6"}) {
            std::string sha(64, pos % 2 ? 'F' : '9');
            // replace swaps as many bytes as the probe has, keeping 64 bytes. The exception is æ
            // at position 63, where only one byte remains to replace and the text grows to 65.
            sha.replace(pos, std::strlen(ruim), ruim);
            // That 65-byte case is skipped so each check tests a bad digit and not a bad length.
            if (sha.size() != 64) continue;
            EXPECT_FALSE(interpretar(manifesto("", {{"entrar/a", sha}})).has_value()) << ruim << " em " << pos;
        }
    }
    // All 22 hex digits of both cases in one digest must be accepted.
    EXPECT_TRUE(interpretar(manifesto("", {{"entrar/a", "0123456789abcdefABCDEF" + std::string(42, 'c')}})).has_value());
}

TEST(InterpretarDevolve, MuitasEntradasNumaPassada) {
    std::vector<EntradaTeste> entradas;
    // The paths spread over 100 subfolders and are all distinct, so the 20000 entries are
    // accepted.
    for (int i = 0; i < 20000; ++i) entradas.push_back({"entrar/d" + std::to_string(i % 100) + "/f" + std::to_string(i)});
    auto texto = manifesto("", entradas);
    const auto r = interpretar(texto);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->arquivos.size(), 20000u);
    // A repeat far from its first and one right after it, past the first few entries.
    auto vizinhas = entradas;
    // Entry 5000 copies entry 4999, whose path is entrar/d99/f4999 since 4999 % 100 is 99; the
    // message names the repeated path.
    vizinhas[5000].caminho = vizinhas[4999].caminho;
    EXPECT_EQ(interpretar(manifesto("", vizinhas)).error(), "o manifesto lista 'entrar/d99/f4999' duas vezes");
    // The appended 20001st entry repeats entry 7, far back from where it is found.
    entradas.push_back({"entrar/d7/f7"});
    EXPECT_EQ(interpretar(manifesto("", entradas)).error(), "o manifesto lista 'entrar/d7/f7' duas vezes");
}

// --- the summary ---

NotaVersao nota(std::string versao, std::string texto, std::string en = "") {
    NotaVersao n;
    n.versao = std::move(versao);
    n.nota = std::move(texto);
    n.en = std::move(en);
    return n;
}

struct CasoResumo {
    const char* nome;
    std::string nota_propria;
    std::vector<NotaVersao> notas;
    // Expected notes as (versao, nota) pairs, in the order shown.
    std::vector<std::pair<std::string, std::string>> esperado; // versao, nota
};

class Resumir : public testing::TestWithParam<CasoResumo> {};

TEST_P(Resumir, EscolheAsNotasAMostrar) {
    Manifesto m;
    m.versao = "3.0";
    // The surrounding spaces check that the generation text reaches geradoEm untrimmed.
    m.gerado_em = " 2026-12-01 ";
    m.arquivos.resize(4);
    m.nota = GetParam().nota_propria;
    m.notas = GetParam().notas;
    // Besides the notes, the summary is marked installed and carries the version, the generation
    // text and the count of files.
    const ResumoManifesto r = resumir_manifesto(m);
    EXPECT_TRUE(r.instalado);
    EXPECT_EQ(r.versao, "3.0");
    EXPECT_EQ(r.geradoEm, " 2026-12-01 ");
    EXPECT_EQ(r.arquivos, 4u);
    std::vector<std::pair<std::string, std::string>> obtido;
    for (const auto& n : r.notas) obtido.emplace_back(n.versao, n.nota);
    EXPECT_EQ(obtido, GetParam().esperado);
}

// The manifest's own note comes first under its version, text untouched, unless it is only
// whitespace or its trimmed text equals a listed note's trimmed text, whatever that note's
// version. Trimming covers spaces such as U+3000, U+2003, U+2029 and U+0085, but not the
// zero-width U+200B. Only the nota text is compared, never en, and case counts. Listed notes with
// blank text are dropped even when they have a translation.
INSTANTIATE_TEST_SUITE_P(
    Casos, Resumir,
    testing::Values(
        CasoResumo{"sem_notas", "", {}, {}},
        CasoResumo{"propria_vem_primeiro_intacta", "\u00a0 Novidades\n", {nota("2.0", "antiga")},
                   {{"3.0", "\u00a0 Novidades\n"}, {"2.0", "antiga"}}},
        CasoResumo{"propria_so_espacos", " \t\u3000", {nota("2.0", "antiga")}, {{"2.0", "antiga"}}},
        CasoResumo{"propria_ja_listada_apos_aparar", " Novidades ", {nota("3.0", "\u2003Novidades\u2029")},
                   {{"3.0", "\u2003Novidades\u2029"}}},
        CasoResumo{"mesma_nota_de_outra_versao_impede", "igual", {nota("1.0", "igual")}, {{"1.0", "igual"}}},
        CasoResumo{"so_a_nota_conta_nao_a_traducao", "x", {nota("1.0", "y", "x")}, {{"3.0", "x"}, {"1.0", "y"}}},
        CasoResumo{"caixa_diferente_nao_e_igual", "Igual", {nota("1.0", "igual")}, {{"3.0", "Igual"}, {"1.0", "igual"}}},
        CasoResumo{"vazias_saem_mesmo_com_traducao", "",
                   {nota("2.0", "", "english"), nota("1.5", "a"), nota("1.2", " \u0085 "), nota("1.0", "b")},
                   {{"1.5", "a"}, {"1.0", "b"}}},
        CasoResumo{"zwsp_nao_e_espaco", "\u200b", {}, {{"3.0", "\u200b"}}}),
    [](const auto& info) { return std::string(info.param.nome); });

} // namespace
} // namespace orvalda::nucleo
