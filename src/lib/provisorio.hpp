#pragma once
// A stand-in for the command router until it exists: it knows one command.
#include "plataforma/aplicativo.hpp"

namespace orvalda::lib {

bool despachar_provisorio(plataforma::ChamadaComando chamada);

} // namespace orvalda::lib
