// What the shell lets a page do under the generated context.
#include <gtest/gtest.h>

#include "configuracao/configuracao.hpp"
#include "plataforma/permissoes.hpp"

namespace {

using namespace orvalda;

TEST(Permissoes, PaginaLocal) {
    auto contexto = configuracao::contexto_gerado(configuracao::descritor_embutido());
    // An address is local only with the page scheme and exactly the page host, with no port and no
    // user info. The path and query may be present or absent. A longer host, another host, another
    // scheme and a non-hierarchical address are all refused.
    const std::pair<const char*, bool> casos[] = {
        {"orvalda://app.orvalda.localhost/launcher/index.html", true},
        {"orvalda://app.orvalda.localhost/", true},
        {"orvalda://app.orvalda.localhost", true},
        {"orvalda://app.orvalda.localhost?x=1", true},
        {"orvalda://app.orvalda.localhost.example/", false},
        {"orvalda://app.orvalda.localhost:8080/", false},
        {"orvalda://app.orvalda.localhost@outro/", false},
        {"orvalda://outro.localhost/", false},
        {"http://app.orvalda.localhost/", false},
        {"http://127.0.0.1:8170/entrar/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [endereco, local] : casos)
        EXPECT_EQ(plataforma::endereco_local(endereco, contexto.esquema_paginas, contexto.host_paginas), local)
            << endereco;
}

TEST(Permissoes, DecisoesDaJanela) {
    auto contexto = configuracao::contexto_gerado(configuracao::descritor_embutido());
    struct Caso {
        bool local;
        const char* janela;
        const char* modulo;
        const char* operacao;
        bool permitido;
    };
    // An operation passes only when the page is local, the window is "main", and the module and
    // operation pair is granted. Names match case-sensitively, so "SET_SIZE" fails, and an unknown
    // module fails.
    const Caso casos[] = {
        {true, "main", "window", "set_fullscreen", true},
        {true, "main", "window", "set_size", true},
        {true, "main", "window", "center", true},
        {true, "main", "window", "inner_size", true},
        {true, "main", "event", "listen", true},
        {false, "main", "window", "set_size", false},  // a page of another origin
        {false, "main", "event", "listen", false},
        {true, "outra", "window", "set_size", false},  // the set names the window "main" only
        {true, "main", "window", "close", false},      // never granted
        {true, "main", "window", "destroy", false},
        {true, "main", "janela", "set_size", false},
        {true, "main", "window", "SET_SIZE", false},
    };
    // recusa_operacao returns true when it refuses, so its result is negated to compare with
    // permitido.
    for (const auto& c : casos)
        EXPECT_EQ(!plataforma::recusa_operacao(contexto, {c.local, c.janela, c.modulo, c.operacao}),
                  c.permitido)
            << c.local << " " << c.janela << " " << c.modulo << ":" << c.operacao;
    // Here a command is refused exactly when the page is not local.
    EXPECT_FALSE(plataforma::recusa_comando(true, "versao_launcher"));
    EXPECT_TRUE(plataforma::recusa_comando(false, "versao_launcher"));
}

} // namespace
