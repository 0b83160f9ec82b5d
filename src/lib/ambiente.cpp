/*
 * Builds the product's network environment from the build's connection settings and key text plus
 * this user's temporary folder.
 */
#include "lib/ambiente.hpp"

#include "nucleo/ajustes.hpp"
#include "plataforma/pastas.hpp"

namespace orvalda::lib {

AmbienteRede ambiente_do_produto() {
    return {
        .conexao = nucleo::configuracao_do_produto(),
        .chave_publica = std::string(nucleo::texto_chave_publica_do_produto()),
        .pasta_temporaria = plataforma::pasta_temporaria_do_usuario(),
    };
}

} // namespace orvalda::lib
