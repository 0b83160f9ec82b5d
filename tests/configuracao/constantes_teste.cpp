// The compiled-in configuration and the context built from it.
#include <set>

#include <gtest/gtest.h>

#include "configuracao/configuracao.hpp"

namespace {

using namespace orvalda::configuracao;

TEST(Configuracao, VersaoSemantica) {
    // The build's VERSAO must itself parse.
    EXPECT_EQ(ler_versao(VERSAO), (VersaoSemantica{0, 3, 801}));
    // Exactly three dot-separated decimal numbers are accepted. Rejected: two or four parts, a
    // leading zero ("03"), a suffix, an empty part, a "v" prefix, a sign, a value too large to
    // hold, and the empty string.
    const std::pair<const char*, std::optional<VersaoSemantica>> casos[] = {
        {"10.0.12", VersaoSemantica{10, 0, 12}}, {"0.3", std::nullopt}, {"0.3.801.0", std::nullopt},
        {"0.03.801", std::nullopt}, {"0.3.801-rc", std::nullopt}, {"0..1", std::nullopt},
        {"v0.3.801", std::nullopt}, {"0.3.-1", std::nullopt}, {"0.3.99999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(ler_versao(texto), esperado) << texto;
}

TEST(Configuracao, ArgumentosDoNavegador) {
    // Both the length and the text are pinned, so any edit to the arguments must update both.
    EXPECT_EQ(ARGUMENTOS_NAVEGADOR.size(), 226u);
    EXPECT_EQ(ARGUMENTOS_NAVEGADOR,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --ignore-gpu-blocklist"
              " --force_high_performance_gpu --disable-background-timer-throttling"
              " --disable-renderer-backgrounding --disable-backgrounding-occluded-windows");
}

// origem_https lowercases the scheme and host and drops the path, query and fragment. It removes
// the default port 443, keeps other ports, and keeps IPv6 brackets. It refuses http, an empty
// host, user info, a space in the host, a missing scheme and the empty string.
TEST(Configuracao, OrigemHttps) {
    const std::pair<const char*, const char*> casos[] = {
        {"https://jogo.orvalda.example/", "https://jogo.orvalda.example"},
        {"https://jogo.orvalda.example", "https://jogo.orvalda.example"},
        {"https://Jogo.Orvalda.Example/servidor/api?x#y", "https://jogo.orvalda.example"},
        {"HTTPS://jogo.example/", "https://jogo.example"},
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},  // a port other than 443 stays
        {"https://jogo.example:443/", "https://jogo.example"},
        {"https://[::1]:9000/a", "https://[::1]:9000"},
        {"http://jogo.example/", nullptr},
        {"https:///caminho", nullptr},
        {"https://usuario@jogo.example/", nullptr},
        {"https://:443/", nullptr},
        {"https://jogo example/", nullptr},
        {"jogo.example", nullptr},
        {"", nullptr},
    };
    for (const auto& [endereco, origem] : casos) {
        auto achada = origem_https(endereco);
        // An accepted address must give the exact origin, and a refused one must give nothing.
        if (origem) EXPECT_EQ(achada, origem) << endereco;
        else EXPECT_FALSE(achada) << endereco;
    }
}

TEST(Configuracao, PoliticaDeConteudo) {
    std::map<std::string, std::string> esperada = {
        {"base-uri", "'self'"},
        {"connect-src", "'self' orvalda://app.orvalda.localhost http://app.orvalda.localhost "
                        "https://127.0.0.1:8443"},
        {"default-src", "'self'"},
        {"font-src", "'self' https://fonts.gstatic.com"},
        {"form-action", "'none'"},
        {"frame-src", "'none'"},
        {"img-src", "'self' data:"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self' https://fonts.googleapis.com"},
    };
    EXPECT_EQ(politica_conteudo("https://127.0.0.1:8443/servidor/"), esperada);
    // A non-HTTPS base throws instead of producing a policy.
    EXPECT_THROW(politica_conteudo("http://127.0.0.1/"), std::invalid_argument);
}

TEST(Configuracao, PermissoesDaJanela) {
    auto concedidas = operacoes_concedidas();
    // The module counts below add up to it: 8+4+5+22+8+1+12+4+36 = 100.
    EXPECT_EQ(concedidas.size(), 100u);
    std::map<std::string, int> por_modulo;
    std::set<std::pair<std::string, std::string>> unicas;
    for (const auto& p : concedidas) {
        ++por_modulo[p.modulo];
        unicas.emplace(p.modulo, p.operacao);
    }
    // Equal sizes mean no module and operation pair is granted twice.
    EXPECT_EQ(unicas.size(), concedidas.size());
    EXPECT_EQ(por_modulo, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5},
                                                       {"menu", 22}, {"path", 8}, {"resources", 1},
                                                       {"tray", 12}, {"webview", 4}, {"window", 36}}));
    // Named one by one: the launcher's eight window operations, and six that the default sets
    // already hold, which add nothing.
    EXPECT_EQ(PERMISSOES_JANELA.nomeadas.size(), 14u);
    // The default sets hold 92 operations and 14 are named one by one. The 6 named ones already in
    // the sets add nothing, so 92 + 14 − 6 = 100.
    std::size_t nos_padrao = 0;
    for (const auto& c : PERMISSOES_JANELA.conjuntos) nos_padrao += c.operacoes.size();
    EXPECT_EQ(nos_padrao, 92u);
    // The window operations the launcher needs must be among the grants, whether they come from
    // the sets or are named.
    for (auto op : {"center", "maximize", "unmaximize", "set_fullscreen", "set_min_size",
                    "set_resizable", "set_size", "set_title", "inner_size", "is_fullscreen"})
        EXPECT_TRUE(unicas.contains({"window", op})) << op;
    EXPECT_TRUE(unicas.contains({"event", "listen"}));
    EXPECT_EQ(PERMISSOES_JANELA.janela, "main");
}

TEST(Configuracao, Icone) {
    // A 16×16 RGBA image takes 16·16·4 = 1024 bytes.
    ASSERT_EQ(ICONE_RGBA_16.size(), 1024u);
    int opacos = 0, transparentes = 0;
    // Starting at index 3 and stepping by 4 visits the alpha byte of each pixel.
    for (std::size_t i = 3; i < ICONE_RGBA_16.size(); i += 4) {
        opacos += ICONE_RGBA_16[i] == 255;
        transparentes += ICONE_RGBA_16[i] == 0;
    }
    EXPECT_GT(opacos, 40);
    EXPECT_GT(transparentes, 60);
    // Pixels 0, 15, 240 and 255 are the four corners of the 16×16 grid, so all four must be fully
    // transparent.
    for (std::size_t canto : {0u, 15u, 240u, 255u}) EXPECT_EQ(ICONE_RGBA_16[canto * 4 + 3], 0) << canto;
}

TEST(Configuracao, ContextoGerado) {
    auto contexto = contexto_gerado(descritor_embutido());
    EXPECT_EQ(contexto.nome_produto, "Orvalda");
    EXPECT_EQ(contexto.versao, "0.3.801");
    EXPECT_EQ(contexto.identificador, "com.orvalda.jogo");
    EXPECT_EQ(contexto.descricao, "Launcher do Orvalda");
    EXPECT_EQ(contexto.nome_pacote, "app");
    EXPECT_EQ(contexto.janela.rotulo, "main");
    // The window's page has no leading "/", unlike the asset table's keys.
    EXPECT_EQ(contexto.janela.pagina, "launcher/index.html");
    EXPECT_EQ(contexto.janela.titulo, "Orvalda");
    EXPECT_EQ(contexto.janela.largura, 900);
    EXPECT_EQ(contexto.janela.altura, 560);
    EXPECT_TRUE(contexto.janela.centralizada);
    EXPECT_FALSE(contexto.janela.redimensionavel);
    EXPECT_EQ(contexto.janela.argumentos_navegador, ARGUMENTOS_NAVEGADOR);
    // The policy is the one built from ENDERECO_BASE.
    EXPECT_EQ(contexto.politica_conteudo, politica_conteudo(ENDERECO_BASE));
    EXPECT_EQ(contexto.rotulo_permissoes, "main");
    EXPECT_EQ(contexto.permissoes.size(), 100u);
    EXPECT_EQ(contexto.icone_rgba_16.size(), 1024u);
    EXPECT_EQ(contexto.esquema_paginas, "orvalda");
    EXPECT_EQ(contexto.host_paginas, "app.orvalda.localhost");
    // The page source must be set, and it must find the launcher page.
    ASSERT_TRUE(contexto.paginas);
    EXPECT_TRUE(contexto.paginas->procurar("/launcher/index.html"));
}

} // namespace
