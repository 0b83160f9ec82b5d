/*
 * Answers only "versao_launcher", with configuracao::VERSAO in double quotes; returns false for
 * any other name.
 */
#include "lib/provisorio.hpp"

#include "configuracao/configuracao.hpp"
#include <string>

namespace orvalda::lib {

bool despachar_provisorio(plataforma::ChamadaComando chamada) {
    if (chamada.nome != "versao_launcher") return false;
    chamada.resposta->cumprir("\"" + std::string(configuracao::VERSAO) + "\"");
    return true;
}

} // namespace orvalda::lib
