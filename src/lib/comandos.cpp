/*
 * Router bodies for the launcher's version, copied from configuration, and for its restart through
 * the application.
 */
#include "lib/comandos.hpp"

#include "configuracao/configuracao.hpp"

namespace orvalda::lib {

std::string versao_launcher() { return std::string(configuracao::VERSAO); }

void reiniciar_launcher(plataforma::Aplicativo& aplicativo) { aplicativo.reiniciar(); }

} // namespace orvalda::lib
