/*
 * Builds the application context by running the factory on a separate pthread with an 8 MiB stack.
 * The main thread joins that thread and, only then, reads the result or the captured exception
 * text from the shared Criacao. Any failure goes through falhar. A built context is moved into
 * plataforma::executar_janela together with the command handler, and the window's exit code is
 * returned.
 */
#include "lib/inicio.hpp"

#include "configuracao/configuracao.hpp"
#include "lib/roteador.hpp"
#include "plataforma/janela.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace orvalda::lib {
namespace {

constexpr std::size_t PILHA_CONTEXTO = 8 * 1024 * 1024;

// Filled only by the creation thread; the main thread reads it after pthread_join.
struct Criacao {
    FabricaContexto fabrica;
    std::optional<plataforma::ContextoAplicacao> contexto;
    std::string panico;
};

void* criar(void* dados) {
    auto& criacao = *static_cast<Criacao*>(dados);
    // "contexto-gerado" is 15 characters, within the 16-byte Linux limit that includes the NUL.
    pthread_setname_np(pthread_self(), "contexto-gerado");
    try {
        criacao.contexto = criacao.fabrica();
    } catch (const std::exception& e) {
        criacao.panico = e.what();
    } catch (...) {
        criacao.panico = "unknown exception";
    }
    return nullptr;
}

// Line breaks become spaces so the message stays one line. The stream is flushed first, because
// _Exit skips stdio flushing, atexit handlers and static destructors.
[[noreturn]] void falhar(const std::string& linha) {
    std::string uma_linha = linha;
    for (char& c : uma_linha)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", uma_linha.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace

plataforma::ContextoAplicacao criar_contexto(const configuracao::DescritorAtivos& descritor) {
    return configuracao::contexto_gerado(descritor);
}

int executar_aplicativo() {
    const configuracao::DescritorAtivos& descritor = configuracao::descritor_embutido();
    return executar_aplicativo_com([&descritor] { return criar_contexto(descritor); }, despachar_comando);
}

int executar_aplicativo_com(FabricaContexto fabrica, plataforma::ManipuladorComando manipulador) {
    Criacao criacao{std::move(fabrica), std::nullopt, {}};
    pthread_attr_t atributos;
    pthread_attr_init(&atributos);
    pthread_attr_setstacksize(&atributos, PILHA_CONTEXTO);
    pthread_t linha;
    const int erro = pthread_create(&linha, &atributos, criar, &criacao);
    pthread_attr_destroy(&atributos);
    if (erro != 0) falhar(std::string("orvalda shell: unable to create thread with 8MiB stack: ") + std::strerror(erro));
    pthread_join(linha, nullptr);
    // The context stays empty only when the factory threw, so panico holds the reason.
    if (!criacao.contexto)
        falhar("orvalda shell: the generated application context panicked during its creation: " + criacao.panico);

    auto execucao = plataforma::executar_janela(std::move(*criacao.contexto), std::move(manipulador));
    if (!execucao) falhar("orvalda shell: error while running the application: " + execucao.error());
    return *execucao;
}

} // namespace orvalda::lib
