/*
 * Checks the page-origin and permission rules of the platform layer. endereco_local decides
 * whether an address belongs to the application's own scheme and host, recusa_operacao turns a
 * page's request into an optional refusal message using the context's window label and granted
 * module/operation pairs, and recusa_comando refuses commands from pages that are not local. Each
 * test runs a table of cases and compares every result.
 */
#include "plataforma/permissoes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvalda::plataforma;

// Every accepted case has the exact scheme and host followed by nothing, '/', '?' or '#'; a port,
// a user part or a longer host makes it a different origin.
TEST(EnderecoLocal, SoAOrigemExataDasPaginas) {
    struct Caso {
        const char* endereco;
        bool local;
    } casos[] = {
        {"orvalda://app.orvalda.localhost/launcher/index.html", true},
        {"orvalda://app.orvalda.localhost", true},
        {"orvalda://app.orvalda.localhost?x=1", true},
        {"orvalda://app.orvalda.localhost#topo", true},
        {"orvalda://app.orvalda.localhost.evil/", false},   // a longer host
        {"orvalda://app.orvalda.localhost:81/", false},     // a port makes another origin
        {"orvalda://x@app.orvalda.localhost/", false},      // user part
        {"orvalda://outro.localhost/", false},
        {"http://app.orvalda.localhost/", false},           // another scheme
        {"orvaldax://app.orvalda.localhost/", false},
        {"http://127.0.0.1:8170/entrar/index.html", false}, // the game client
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(endereco_local(c.endereco, "orvalda", "app.orvalda.localhost"), c.local) << c.endereco;
    // With an empty scheme and host given, even a well-formed address is refused.
    EXPECT_FALSE(endereco_local("orvalda://app/", "", "")) << "an empty origin admits nothing";
}

// A context whose window label is "main" and which grants three module/operation pairs; every
// refusal case below is judged against exactly this list.
ContextoAplicacao contexto() {
    ContextoAplicacao c;
    c.rotulo_permissoes = "main";
    c.permissoes = {{"window", "set_size"}, {"window", "set_fullscreen"}, {"event", "listen"}};
    return c;
}

TEST(RecusaOperacao, PaginaLocalJanelaMainOperacaoConcedida) {
    const auto c = contexto();
    struct Caso {
        PedidoOperacao pedido;
        std::optional<std::string> recusa;
    } casos[] = {
        {{true, "main", "window", "set_size"}, std::nullopt},
        {{true, "main", "event", "listen"}, std::nullopt},
        {{true, "main", "window", "maximize"}, "window.maximize not allowed on window main"},
        {{true, "main", "event", "set_size"}, "event.set_size not allowed on window main"},  // module counts
        {{true, "outra", "window", "set_size"}, "window.set_size not allowed on window outra"},
        {{false, "main", "window", "set_size"},
         "window.set_size not allowed: the calling page is not one of the application's own"},
    };
    // nullopt means allowed. A refusal names module.operation, and then either the window or, for
    // a page that is not local, the page itself, whatever has been granted.
    for (const auto& caso : casos)
        EXPECT_EQ(recusa_operacao(c, caso.pedido), caso.recusa) << caso.pedido.modulo << "." << caso.pedido.operacao;
}

TEST(RecusaComando, SoDePaginasLocais) {
    EXPECT_EQ(recusa_comando(true, "versao_launcher"), std::nullopt);
    EXPECT_EQ(recusa_comando(false, "versao_launcher"),
              "Command versao_launcher not allowed: the calling page is not one of the application's own");
}

} // namespace
