#pragma once
// Test certificates made on the spot: a certificate authority and a server certificate it signs
// for 127.0.0.1 and localhost. Keys are P-256, valid from an hour ago for one day.
#include <string>

namespace orvalda::apoio {

struct Certificados {
    std::string autoridade_pem;   // the root to trust
    std::string servidor_pem;     // server certificate
    std::string chave_servidor_pem;
};

Certificados gerar_certificados();

} // namespace orvalda::apoio
