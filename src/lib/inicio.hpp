#pragma once
// The program's start-up: the application context is built on a thread of its own with an 8 MiB
// stack while the main thread waits, then handed to the window shell, whose event loop owns the
// main thread from then on. Every start-up failure writes one line to standard error and ends
// the process with exit code 101 before any window is shown.
#include "configuracao/tabela_ativos.hpp"
#include "plataforma/aplicativo.hpp"

#include <functional>

namespace orvalda::lib {

// Builds the application context around the page table; the body of the context-creation
// thread. An exception that leaves it counts as a failed creation.
plataforma::ContextoAplicacao criar_contexto(const configuracao::DescritorAtivos& descritor);

// The whole start-up with the product's context and command router. Returns the exit code once
// the window's event loop has ended; does not return after a start-up failure.
int executar_aplicativo();

// The same start-up with the context built by `fabrica` and calls going to `manipulador`.
using FabricaContexto = std::function<plataforma::ContextoAplicacao()>;
int executar_aplicativo_com(FabricaContexto fabrica, plataforma::ManipuladorComando manipulador);

} // namespace orvalda::lib
