#pragma once
// What the network commands are built from: the connection's settings, the launcher's public key
// text and the user's temporary folder. The product takes the build settings; tests give a
// loopback server, their own key and their own folders.
#include "nucleo/conexao.hpp"

#include <filesystem>
#include <string>

namespace orvalda::lib {

struct AmbienteRede {
    nucleo::ConfiguracaoConexao conexao;
    std::string chave_publica;               // Base64 text of the Ed25519 public key
    std::filesystem::path pasta_temporaria;  // where the installer is downloaded
};

// The build settings and this user's temporary folder.
AmbienteRede ambiente_do_produto();

} // namespace orvalda::lib
