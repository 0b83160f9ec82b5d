// The page protocol's look-up: which key answers a request path, and the policy header.
#include <gtest/gtest.h>

#include "configuracao/tabela_ativos.hpp"
#include "plataforma/busca_paginas.hpp"

namespace orvalda::configuracao {
const DescritorAtivos& descritor_amostra();
}

namespace {

using namespace orvalda;

// Pairs a request path with the table key that procurar_pagina is expected to choose.
struct Caso {
    const char* caminho;
    const char* chave;  // nullptr: not found
};

TEST(BuscaPaginas, CaminhoLevaAChave) {
    configuracao::FonteAtivos fonte(configuracao::descritor_amostra());
    // Rules shown by the table: the empty path and "/" map to the root page. A path may match
    // exactly, with ".html" added, or with "/index.html" added, after one trailing "/" is dropped;
    // for example "/launcher/sobre/" becomes "/launcher/sobre" and then "/launcher/sobre.html".
    // Percent escapes are decoded before the look-up, and a decoded ".." is matched literally.
    // Anything unmatched falls back to "/index.html".
    const Caso casos[] = {
        {"", "/index.html"},                              // the origin's root
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},                          // + ".html"
        {"/launcher", "/launcher/index.html"},              // + "/index.html"
        {"/launcher/", "/launcher/index.html"},             // one trailing "/" dropped
        {"/launcher/index.html", "/launcher/index.html"},
        {"/launcher/sobre", "/launcher/sobre.html"},
        {"/launcher/sobre/", "/launcher/sobre.html"},
        {"/launcher/a.js", "/launcher/a.js"},
        {"/launcher/Index.html", "/index.html"},            // case matters: falls back to the root page
        {"/LAUNCHER/", "/index.html"},
        {"/nada", "/index.html"},
        {"/launcher/nada.js", "/index.html"},
        {"/launcher//", "/index.html"},                     // only one "/" is dropped
        {"/launcher/%61.js", "/launcher/a.js"},             // percent-encoded like the plain form
        {"/launcher/%2e%2E/launcher/a.js", "/index.html"},  // decoded, never resolved as a path
        {"/launcher/Pasta/a%C3%A7%C3%A3o.txt", "/launcher/Pasta/ação.txt"},
        {"/launcher/Pasta/ação.txt", "/launcher/Pasta/ação.txt"},
        {"/launcher%2Fa.js", "/launcher/a.js"},
        {"launcher/a.js", "/launcher/a.js"},                 // without the leading "/"
    };
    for (const auto& c : casos) {
        auto achada = plataforma::procurar_pagina(fonte, c.caminho);
        // Every case yields a result because the sample table has a root page to fall back on.
        ASSERT_TRUE(achada.has_value()) << c.caminho;
        EXPECT_EQ(achada->chave, c.chave) << c.caminho;
        // The bytes returned must be exactly what the source holds for the chosen key.
        EXPECT_EQ(achada->bytes, fonte.procurar(c.chave)) << c.caminho;
    }
}

// A source without a root page has nothing to fall back on.
TEST(BuscaPaginas, SemPaginaRaizNadaResponde) {
    // A source with only "/a.js" and no "/index.html".
    struct SoScript final : plataforma::FontePaginas {
        std::optional<std::vector<std::uint8_t>> procurar(std::string_view chave) const override {
            if (chave == "/a.js") return std::vector<std::uint8_t>{'1'};
            return std::nullopt;
        }
        std::vector<std::string> digestos_da_pagina(std::string_view) const override { return {}; }
    } fonte;
    EXPECT_TRUE(plataforma::procurar_pagina(fonte, "/a.js"));
    // "/" maps to the root page, which is absent here.
    EXPECT_FALSE(plataforma::procurar_pagina(fonte, "/"));
    // An unknown path would fall back to the root page, and here there is none.
    EXPECT_FALSE(plataforma::procurar_pagina(fonte, "/b.js"));
}

TEST(BuscaPaginas, DecodificacaoPercentual) {
    // Hex digits may be either case. Invalid or truncated escapes stay as written ("%zz", "%4",
    // "fim%"). In "%%41" the first '%' is followed by "%4", which is no escape, so it stays, and
    // "%41" becomes 'A', giving "%A". "%00" yields a real NUL byte of length 1.
    const std::pair<const char*, std::string> casos[] = {
        {"a%20b", "a b"},       {"%41%62", "Ab"},        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"%zz", "%zz"},         {"%4", "%4"},            {"fim%", "fim%"},
        {"%%41", "%A"},         {"%00", std::string(1, '\0')}, {"sem", "sem"},
    };
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(plataforma::decodificar_percentual(entrada), esperado) << entrada;
}

// Directives are joined in the map's key order as "name value" separated by "; ". Digests are
// appended to script-src. When there is no script-src entry, one is made of the digests alone.
// Empty digests leave the policy unchanged.
TEST(BuscaPaginas, CabecalhoDaPoliticaComDigestos) {
    std::map<std::string, std::string> politica = {
        {"default-src", "'self'"}, {"script-src", "'self'"}, {"img-src", "'self' data:"}};
    std::vector<std::string> digestos = {"'sha256-A='", "'sha256-B='"};
    EXPECT_EQ(plataforma::cabecalho_politica(politica, digestos),
              "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-A=' 'sha256-B='");
    EXPECT_EQ(plataforma::cabecalho_politica(politica, {}),
              "default-src 'self'; img-src 'self' data:; script-src 'self'");
    EXPECT_EQ(plataforma::cabecalho_politica({{"default-src", "'self'"}}, digestos),
              "default-src 'self'; script-src 'sha256-A=' 'sha256-B='");
}

} // namespace
