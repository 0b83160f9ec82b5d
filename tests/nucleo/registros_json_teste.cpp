/*
 * Tests the JSON readers and writers for manifests, stamps and the pages' values by exact text.
 * Manifest reading is checked first by refusals, each pinned to the reader's full message and
 * position, then by acceptance: the object form and the positional array form must give equal
 * Manifesto values, and fields left out take defaults. Stamps (MapaCarimbos) must survive a round
 * trip through carimbos_para_json and carimbos_de_json. A repeated path keeps its last value, and
 * one bad stamp refuses the whole map. The writers for progress, summary and result are compared
 * with compact strings, which fixes their key order and what they omit.
 */
#include "nucleo/registros_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalda::nucleo {
namespace {

// Sixty-four 'a' characters, the length of a hex SHA-256 digest, shared by the manifest cases that
// need a filled sha256.
const std::string SHA(64, 'a');

// --- reading a manifest: the refusals, each with its exact message ---

struct CasoRecusa {
    // Becomes the gtest parameter name through the lambda at the end of the instantiation, so it
    // must contain only letters, digits and underscores.
    const char* nome;
    // Raw input handed to manifesto_de_json, possibly empty or holding several values.
    std::string texto;
    // Whole expected error text, including the "at line L column C" suffix, compared with
    // EXPECT_EQ and not as a substring.
    std::string mensagem;
};

class ManifestoRecusado : public testing::TestWithParam<CasoRecusa> {};

// Every case must be refused, and the error must match character for character, so any change to
// the reader's wording or column counting breaks these cases.
TEST_P(ManifestoRecusado, ComAMensagemDoLeitor) {
    const auto r = manifesto_de_json(GetParam().texto);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().mensagem);
}

// The value is spliced in unquoted, so the caller decides its JSON type. The text before it ends
// at column 58, so the value starts at column 59, and the expected messages name the column of its
// last character. For example, "-1" spans 59–60 and reports 60, "true" spans 59–62 and reports 62,
// and the twenty-digit 2^64 spans 59–78 and reports 78.
std::string com_tamanho(const std::string& tamanho) {
    return R"({"versao":"1","arquivos":[{"caminho":"entrar/a","tamanho":)" + tamanho + R"(,"sha256":"x"}]})";
}

// The cases cover wrong top-level types, missing and duplicated keys (names are case-sensitive),
// the array form being too short or too long, nulls where a string or sequence is required, and
// integers outside u32 or u64. The reader also parses unknown keys fully, so a malformed or overly
// deep unknown value still refuses the manifest. In the deep case the text before the value is 32
// columns long, so the error at column 159 falls on the 127th '['.
INSTANTIATE_TEST_SUITE_P(
    Casos, ManifestoRecusado,
    testing::Values(
        CasoRecusa{"nulo", "null", "invalid type: null, expected struct Manifesto at line 1 column 4"},
        CasoRecusa{"texto", R"("m")", R"(invalid type: string "m", expected struct Manifesto at line 1 column 3)"},
        CasoRecusa{"numero", " 12", "invalid type: integer `12`, expected struct Manifesto at line 1 column 3"},
        CasoRecusa{"vazio", "", "EOF while parsing a value at line 1 column 0"},
        CasoRecusa{"objeto_vazio", "{}", "missing field `versao` at line 1 column 1"},
        CasoRecusa{"sem_arquivos", R"({"versao":"1"})", "missing field `arquivos` at line 1 column 13"},
        CasoRecusa{"versao_em_maiusculas", R"({"Versao":"1","arquivos":[]})", "missing field `versao` at line 1 column 27"},
        CasoRecusa{"versao_duas_vezes", R"({"versao":"1","versao":"2","arquivos":[]})",
                   "duplicate field `versao` at line 1 column 22"},
        CasoRecusa{"lista_vazia", "[]", "invalid length 1, expected struct Manifesto with 8 elements at line 1 column 1"},
        CasoRecusa{"lista_para_em_versao", R"([1,"v"])",
                   "invalid length 4, expected struct Manifesto with 8 elements at line 1 column 6"},
        CasoRecusa{"lista_longa_demais", R"([1,"v","",[],[],0,"",[],5])", "trailing characters at line 1 column 25"},
        CasoRecusa{"lista_com_virgula_final", R"([1,"v","",[],[],0,"",[],])", "trailing comma at line 1 column 25"},
        CasoRecusa{"gerado_em_nulo", R"({"versao":"1","arquivos":[],"gerado_em":null})",
                   "invalid type: null, expected a string at line 1 column 44"},
        CasoRecusa{"pastas_nulo", R"({"versao":"1","arquivos":[],"pastas":null})",
                   "invalid type: null, expected a sequence at line 1 column 41"},
        CasoRecusa{"pastas_objeto", R"({"versao":"1","arquivos":[],"pastas":{}})",
                   "invalid type: map, expected a sequence at line 1 column 37"},
        CasoRecusa{"versao_numero", R"({"versao":1,"arquivos":[]})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        CasoRecusa{"formato_2_32", R"({"formato":4294967296,"versao":"1","arquivos":[]})",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        CasoRecusa{"formato_negativo", R"({"formato":-1,"versao":"1","arquivos":[]})",
                   "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        CasoRecusa{"tamanho_negativo", com_tamanho("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 60"},
        CasoRecusa{"tamanho_com_fracao", com_tamanho("1.0"), "invalid type: floating point `1.0`, expected u64 at line 1 column 61"},
        CasoRecusa{"tamanho_com_expoente", com_tamanho("1e3"),
                   "invalid type: floating point `1000.0`, expected u64 at line 1 column 61"},
        CasoRecusa{"tamanho_2_64", com_tamanho("18446744073709551616"),
                   "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 78"},
        CasoRecusa{"tamanho_entre_aspas", com_tamanho(R"("5")"), R"(invalid type: string "5", expected u64 at line 1 column 61)"},
        CasoRecusa{"tamanho_booleano", com_tamanho("true"), "invalid type: boolean `true`, expected u64 at line 1 column 62"},
        CasoRecusa{"tamanho_nulo", com_tamanho("null"), "invalid type: null, expected u64 at line 1 column 62"},
        CasoRecusa{"entrada_texto", R"({"versao":"1","arquivos":["a"]})",
                   R"(invalid type: string "a", expected struct Entrada at line 1 column 29)"},
        CasoRecusa{"entrada_lista_curta", R"({"versao":"1","arquivos":[["entrar/a",1]]})",
                   "invalid length 2, expected struct Entrada with 3 elements at line 1 column 39"},
        CasoRecusa{"nota_sem_versao", R"({"versao":"1","arquivos":[],"notas":[{"nota":"x"}]})",
                   "missing field `versao` at line 1 column 48"},
        CasoRecusa{"nota_lista_vazia", R"({"versao":"1","arquivos":[],"notas":[[]]})",
                   "invalid length 0, expected struct NotaVersao with 6 elements at line 1 column 38"},
        CasoRecusa{"segundo_valor", R"({"versao":"1","arquivos":[]} {})", "trailing characters at line 1 column 30"},
        CasoRecusa{"lixo_depois", "{\"versao\":\"1\",\"arquivos\":[]}\n x", "trailing characters at line 2 column 2"},
        CasoRecusa{"desconhecida_mal_formada", R"({"versao":"1","arquivos":[],"x":[1,]})", "trailing comma at line 1 column 36"},
        CasoRecusa{"desconhecida_funda_demais",
                   R"({"versao":"1","arquivos":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
                   "recursion limit exceeded at line 1 column 159"},
        CasoRecusa{"bom_no_comeco", "\xEF\xBB\xBF{\"versao\":\"1\",\"arquivos\":[]}", "expected value at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.nome); });

// --- reading a manifest: what is accepted ---

TEST(ManifestoLido, SoVersaoEArquivosDaOsPadroes) {
    // Only versao and arquivos are required. Everything else falls back to formato 1, empty
    // strings, empty lists and a total of zero.
    const auto r = manifesto_de_json(R"({"versao":"1.2","arquivos":[]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->formato, 1u);
    EXPECT_EQ(r->versao, "1.2");
    EXPECT_EQ(r->gerado_em, "");
    EXPECT_TRUE(r->pastas.empty());
    EXPECT_TRUE(r->arquivos.empty());
    EXPECT_EQ(r->total_bytes, 0u);
    EXPECT_EQ(r->nota, "");
    EXPECT_TRUE(r->notas.empty());
}

// Compares every field of the manifest, its entries and its notes one by one. The four-iterator
// std::equal makes lists of different lengths compare unequal instead of reading past the shorter
// one.
bool mesmo_manifesto(const Manifesto& a, const Manifesto& b) {
    const auto entradas_iguais = [](const Entrada& x, const Entrada& y) {
        return x.caminho == y.caminho && x.tamanho == y.tamanho && x.sha256 == y.sha256;
    };
    const auto notas_iguais = [](const NotaVersao& x, const NotaVersao& y) {
        return x.versao == y.versao && x.data == y.data && x.nota == y.nota && x.en == y.en && x.es == y.es && x.ru == y.ru;
    };
    // pastas is compared with ==, so order and duplicates both count.
    return a.formato == b.formato && a.versao == b.versao && a.gerado_em == b.gerado_em && a.pastas == b.pastas &&
           std::equal(a.arquivos.begin(), a.arquivos.end(), b.arquivos.begin(), b.arquivos.end(), entradas_iguais) &&
           a.total_bytes == b.total_bytes && a.nota == b.nota &&
           std::equal(a.notas.begin(), a.notas.end(), b.notas.begin(), b.notas.end(), notas_iguais);
}

TEST(ManifestoLido, FormasDeObjetoEDeListaDaoOMesmo) {
    const std::string objeto = R"({
        "notas": [{"versao": "0.9", "ru": "р", "data": "ontem", "nota": "n\u00e3o", "en": "no", "es": "sí"}],
        "formato": 4294967295, "versao": "v\/1", "gerado_em": "2026-01-01",
        "desconhecida": {"qualquer": [1, -2.5e-3, null, true, {"a": "b"}]},
        "pastas": ["entrar", "entrar"],
        "arquivos": [{"sha256": ")" + SHA + R"(", "tamanho": 18446744073709551615, "caminho": "entrar/a b", "extra": null},
                     ["entrar/c", 0, ")" + SHA + R"("]],
        "total_bytes": 7, "nota": " oi "
    })";
    const std::string lista = R"([4294967295, "v/1", "2026-01-01", ["entrar", "entrar"],
        [["entrar/a b", 18446744073709551615, ")" + SHA + R"("], {"caminho": "entrar/c", "tamanho": 0, "sha256": ")" + SHA + R"("}],
        7, " oi ", [["0.9", "ontem", "não", "no", "sí", "р"]]])";
    const auto a = manifesto_de_json(objeto);
    const auto b = manifesto_de_json(lista);
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_TRUE(mesmo_manifesto(*a, *b));
    EXPECT_EQ(a->formato, 4294967295u);
    EXPECT_EQ(a->versao, "v/1");
    ASSERT_EQ(a->arquivos.size(), 2u);
    EXPECT_EQ(a->arquivos[0].tamanho, 18446744073709551615ull);
    EXPECT_EQ(a->arquivos[1].caminho, "entrar/c");
    ASSERT_EQ(a->notas.size(), 1u);
    EXPECT_EQ(a->notas[0].nota, "não");
    EXPECT_EQ(a->notas[0].ru, "р");

    // A short array form takes the defaults for what it leaves out.
    const auto curta = manifesto_de_json(R"([2,"v","g",[],[]])");
    ASSERT_TRUE(curta.has_value()) << curta.error();
    // In [2,"v","g",[],[]] the five values fill formato through arquivos, so total_bytes, nota and
    // notas keep their defaults.
    EXPECT_EQ(curta->formato, 2u);
    EXPECT_EQ(curta->gerado_em, "g");
    EXPECT_EQ(curta->total_bytes, 0u);
}

// --- stamps ---

TEST(Carimbos, LeituraEEscritaSeCorrespondem) {
    // The keys hold a quote, a non-ASCII letter and a raw newline, so the writer's escaping gets
    // exercised. The sha256 "XYZ" shows that the stamp code does not check the digest's shape.
    MapaCarimbos mapa{{"entrar/a\"b", {1, 2, SHA}}, {"prototipo/ç\n", {18446744073709551615ull, 0, "XYZ"}}};
    const std::string texto = carimbos_para_json(mapa);
    // Output is compact: no spaces, and no raw newline even though one key contains one, so that
    // newline must leave the writer escaped.
    EXPECT_EQ(texto.find_first_of(" \n"), std::string::npos);
    const auto de_volta = carimbos_de_json(texto);
    ASSERT_TRUE(de_volta.has_value()) << de_volta.error();
    ASSERT_EQ(de_volta->size(), 2u);
    for (const auto& [caminho, c] : mapa) {
        ASSERT_TRUE(de_volta->contains(caminho)) << caminho;
        EXPECT_EQ(de_volta->at(caminho).tamanho, c.tamanho);
        EXPECT_EQ(de_volta->at(caminho).mtime, c.mtime);
        EXPECT_EQ(de_volta->at(caminho).sha256, c.sha256);
    }
    // Fixes the key order of each stamp as tamanho, mtime, sha256.
    EXPECT_EQ(carimbos_para_json({{"a", {3, 4, "ff"}}}), R"({"a":{"tamanho":3,"mtime":4,"sha256":"ff"}})");
    // An empty map is written as "{}", never as an empty string.
    EXPECT_EQ(carimbos_para_json({}), "{}");
}

TEST(Carimbos, CaminhoRepetidoFicaComOUltimo) {
    // Stamps also accept the positional form [tamanho, mtime, sha256], so "b" gets mtime 6. The
    // second "a" replaces the first instead of being refused, unlike the manifest's duplicate
    // versao.
    const auto r = carimbos_de_json(R"({"a":{"tamanho":1,"mtime":1,"sha256":"x"},"b":[5,6,"y"],"a":{"sha256":"z","mtime":3,"tamanho":2}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->at("a").tamanho, 2u);
    EXPECT_EQ(r->at("a").sha256, "z");
    EXPECT_EQ(r->at("b").mtime, 6u);
    // Whitespace around the top-level object is accepted.
    EXPECT_TRUE(carimbos_de_json(" {} ")->empty());
}

TEST(Carimbos, UmCarimboRuimRecusaOArquivoInteiro) {
    // A map with one good and one bad stamp is still refused as a whole. A top-level array is also
    // refused, which means stamps accept the array form only per entry.
    struct Caso { const char* texto; const char* mensagem; } casos[] = {
        {R"({"a":{"tamanho":1,"mtime":1,"sha256":"x"},"b":{"tamanho":1,"sha256":"x"}})",
         "missing field `mtime` at line 1 column 71"},
        {R"([])", "invalid type: sequence, expected a map at line 1 column 0"},
        {R"({"a":null})", "invalid type: null, expected struct Carimbo at line 1 column 9"},
        {R"({"a":{"tamanho":1,"mtime":-5,"sha256":"x"}})", "invalid value: integer `-5`, expected u64 at line 1 column 28"},
        {R"({"a":{"tamanho":1,"mtime":1,"sha256":7}})", "invalid type: integer `7`, expected a string at line 1 column 38"},
    };
    for (const auto& c : casos) {
        const auto r = carimbos_de_json(c.texto);
        ASSERT_FALSE(r.has_value()) << c.texto;
        EXPECT_EQ(r.error(), c.mensagem);
    }
}

// --- the pages' values ---

TEST(Escrita, ProgressoTrazAFaseEOsCamposNaOrdem) {
    // Every variant writes "fase" first, then its fields in construction order under camelCase
    // names (bytesTotal, bytesFeitos, bytesBaixados). The maximum u64 is written in full, and
    // backslashes, quotes and newlines in strings are escaped.
    struct Caso { ProgressoAtualizacao p; const char* json; } casos[] = {
        {progresso::Manifesto{}, R"({"fase":"manifesto"})"},
        {progresso::Conferindo{10, 3}, R"({"fase":"conferindo","total":10,"feitos":3})"},
        {progresso::Baixando{4, 1, "entrar/a\\b", 100, 18446744073709551615ull},
         R"({"fase":"baixando","total":4,"feitos":1,"arquivo":"entrar/a\\b","bytesTotal":100,"bytesFeitos":18446744073709551615})"},
        {progresso::Limpando{2}, R"({"fase":"limpando","removidos":2})"},
        {progresso::Pronto{"1.0", 5, 6}, R"({"fase":"pronto","versao":"1.0","baixados":5,"bytesBaixados":6})"},
        {progresso::Erro{"falhou: \"x\"\n"}, R"({"fase":"erro","mensagem":"falhou: \"x\"\n"})"},
    };
    for (const auto& c : casos) EXPECT_EQ(progresso_para_json(c.p), c.json);
}

TEST(Escrita, ResumoOmiteTraducoesVaziasMasNaoEspacos) {
    // The fields are given by position: instalado, versao, gerado_em, number of files, notes. In
    // each note, versao, data and nota are always written even when empty. en, es and ru are
    // dropped only when empty, so the single space in the first note's es is kept.
    ResumoManifesto r{true, "2.0", "hoje", 3,
                      {NotaVersao{"2.0", "", "nova", "", " ", ""}, NotaVersao{"1.0", "d", "", "en", "es", "ру"}}};
    EXPECT_EQ(resumo_para_json(r),
              R"({"instalado":true,"versao":"2.0","geradoEm":"hoje","arquivos":3,"notas":[)"
              R"({"versao":"2.0","data":"","nota":"nova","es":" "},)"
              R"({"versao":"1.0","data":"d","nota":"","en":"en","es":"es","ru":"ру"}]})");
    // A default summary still writes every key, with false, empty strings, zero and an empty notas
    // list.
    EXPECT_EQ(resumo_para_json(ResumoManifesto{}),
              R"({"instalado":false,"versao":"","geradoEm":"","arquivos":0,"notas":[]})");
}

TEST(Escrita, Resultado) {
    // The positional fields map to versao, arquivos, baixados, bytesBaixados and removidos, in
    // that order.
    EXPECT_EQ(resultado_para_json(ResultadoAtualizacao{"3", 10, 2, 2048, 1}),
              R"({"versao":"3","arquivos":10,"baixados":2,"bytesBaixados":2048,"removidos":1})");
}

// Field names are matched exactly. "nota" and "notas" are distinct, there is no trimming or case
// folding, and '-' is not taken for '_'.
TEST(CampoManifesto, SoAChaveExata) {
    EXPECT_EQ(campo_manifesto("total_bytes"), CampoManifesto::total_bytes);
    EXPECT_EQ(campo_manifesto("notas"), CampoManifesto::notas);
    EXPECT_EQ(campo_manifesto("nota"), CampoManifesto::nota);
    for (const char* outra : {"", "Versao", "versao ", "notass", "pasta", "total-bytes"})
        EXPECT_FALSE(campo_manifesto(outra).has_value()) << outra;
}

} // namespace
} // namespace orvalda::nucleo
