#pragma once
// Stand-ins that let the window run until the generated configuration and the command router
// exist: a context with one page and a router that knows one command.
#include "plataforma/aplicativo.hpp"

namespace orvalda::lib {

plataforma::ContextoAplicacao contexto_provisorio();
bool despachar_provisorio(plataforma::ChamadaComando chamada);

} // namespace orvalda::lib
