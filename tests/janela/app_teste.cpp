// A small application on the real window shell and start-up, with pages and commands of its own,
// for the window's end-to-end tests. "--contexto-falha" makes its context creation fail.
#include "lib/inicio.hpp"

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace orvalda;

// One inline script is admitted by its digest, the other is not.
constexpr const char* PAGINA_INICIAL = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>teste</title>
<script src="/app.js"></script>
<script>window.inlinePermitido = true;</script>
<script>window.inlineRecusado = true;</script>
</head><body><p id="texto">página do teste</p></body></html>
)";

class PaginasTeste final : public plataforma::FontePaginas {
public:
    std::optional<std::vector<std::uint8_t>> procurar(std::string_view chave) const override {
        static const std::map<std::string, std::string, std::less<>> arquivos{
            {"/index.html", PAGINA_INICIAL},
            {"/app.js", "window.appJs = true;"},
            {"/pasta/index.html", "<!doctype html><p>pasta</p>"},
            {"/avulsa.html", "<!doctype html><p>avulsa</p>"},
            {"/dados/ação.txt", "acentuado"},
        };
        const auto it = arquivos.find(chave);
        if (it == arquivos.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::string> digestos_da_pagina(std::string_view chave) const override {
        if (chave != "/index.html") return {};
        return {"'sha256-H3nz8BkmSmzTITEsLSfELJmsEN9fPkrLb7s2JpNcXD0='"};
    }
};

plataforma::ContextoAplicacao contexto_teste() {
    plataforma::ContextoAplicacao c;
    c.nome_produto = "Orvalda";
    c.versao = "0.3.801";
    c.identificador = "com.orvalda.teste";
    c.janela = {"main", "index.html", "Orvalda", 900, 560, true, false, ""};
    // Frames of the loopback address pass the policy: keeping them out is the shell's own refusal.
    c.politica_conteudo = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"frame-src", "'self' http://127.0.0.1:*"}};
    c.rotulo_permissoes = "main";
    for (const char* op : {"center", "set_fullscreen", "is_fullscreen", "set_size", "inner_size"})
        c.permissoes.push_back({"window", op});
    c.permissoes.push_back({"event", "listen"});
    c.icone_rgba_16.assign(16 * 16 * 4, 0xff);
    c.paginas = std::make_shared<PaginasTeste>();
    return c;
}

bool despachar_teste(plataforma::ChamadaComando chamada) {
    const auto& nome = chamada.nome;
    if (nome == "eco") {
        chamada.resposta->cumprir(chamada.argumentos);
    } else if (nome == "recusar") {
        chamada.resposta->rejeitar("\"recusado\"");
    } else if (nome == "emitir") {
        // The event and the answer both come from a worker thread.
        std::thread([chamada] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            chamada.aplicativo->emitir("atualizacao", chamada.argumentos);
            chamada.resposta->cumprir("null");
        }).detach();
    } else if (nome == "reiniciar") {
        chamada.resposta->cumprir("null");
        chamada.aplicativo->reiniciar();
    } else if (nome == "sair") {
        chamada.resposta->cumprir("null");
        chamada.aplicativo->sair(7);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool falhar = argc > 1 && std::strcmp(argv[1], "--contexto-falha") == 0;
    return lib::executar_aplicativo_com(
        [falhar]() -> plataforma::ContextoAplicacao {
            if (falhar) throw std::runtime_error("constante inválida");
            return contexto_teste();
        },
        despachar_teste);
}
