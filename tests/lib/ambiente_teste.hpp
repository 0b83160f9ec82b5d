#pragma once
// The network environment of a command under test: the loopback HTTPS fixture as the game site,
// a test key pair as the launcher's key, and a temporary folder of the test's own.
#include "apoio/chaves_teste.hpp"
#include "apoio/servidor_https.hpp"
#include "lib/ambiente.hpp"

#include <chrono>
#include <filesystem>

namespace orvalda::testes {

inline lib::AmbienteRede ambiente_de_teste(const apoio::ServidorHttps& servidor, const apoio::ParChaves& par,
                                           const std::filesystem::path& pasta_temporaria) {
    using namespace std::chrono_literals;
    return {
        .conexao = {.endereco_base = servidor.base(), .raizes_pem = servidor.raizes_pem(),
                    .limite_conexao = 5s, .limite_espera = 5s},
        .chave_publica = par.publica_base64(),
        .pasta_temporaria = pasta_temporaria,
    };
}

} // namespace orvalda::testes
