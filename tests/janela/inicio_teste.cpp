// The start-up's context-creation thread, seen from inside the builder: a builder that fails
// reports what thread it ran on, and the start-up ends the process with 101 and that one line.
#include "lib/inicio.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

namespace {

using namespace orvalda;

std::string descrever_linha() {
    char nome[16] = {};
    pthread_getname_np(pthread_self(), nome, sizeof nome);
    pthread_attr_t atributos;
    pthread_getattr_np(pthread_self(), &atributos);
    std::size_t pilha = 0;
    pthread_attr_getstacksize(&atributos, &pilha);
    pthread_attr_destroy(&atributos);
    return std::string("linha ") + nome + " pilha " + std::to_string(pilha);
}

TEST(Inicio, ContextoQueFalhaTerminaCom101NumaLinhaSemChamarComandos) {
    EXPECT_EXIT(lib::executar_aplicativo_com(
                    []() -> plataforma::ContextoAplicacao { throw std::runtime_error(descrever_linha() + "\nfim"); },
                    [](plataforma::ChamadaComando) -> bool { std::abort(); }),
                testing::ExitedWithCode(101),
                "^orvalda shell: the generated application context panicked during its creation: "
                "linha contexto-gerado pilha 8388608 fim\n$");
}

TEST(Inicio, ExcecaoQueNaoEStdExceptionTambemConta) {
    EXPECT_EXIT(lib::executar_aplicativo_com([]() -> plataforma::ContextoAplicacao { throw 42; }, nullptr),
                testing::ExitedWithCode(101), "panicked during its creation: unknown exception\n$");
}

} // namespace
