#pragma once
// The user's folders, as this platform names them. Nothing here creates a folder.
#include <expected>
#include <filesystem>
#include <string>

namespace orvalda::plataforma {

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when $HOME is absolute. Neither gives the cause "unknown path".
std::expected<std::filesystem::path, std::string> pasta_dados_do_usuario();

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config; same rules.
std::expected<std::filesystem::path, std::string> pasta_configuracao_do_usuario();

// A folder for files this user will run: $XDG_RUNTIME_DIR when it is an absolute path (a
// folder of this user's alone), else the system's temporary folder.
std::filesystem::path pasta_temporaria_do_usuario();

} // namespace orvalda::plataforma
