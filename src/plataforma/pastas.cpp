/*
 * Finds the user's data, configuration and runtime folders from the XDG variables. When a variable
 * is unset, relative or empty, it falls back to paths under HOME, or to the system's temporary
 * folder for the runtime folder.
 */
#include "plataforma/pastas.hpp"

#include <cstdlib>
#include <system_error>

namespace orvalda::plataforma {
namespace {

std::expected<std::filesystem::path, std::string> pasta_xdg(const char* variavel,
                                                            const char* sob_home) {
    // Only an absolute value counts: XDG_DATA_HOME="data" or "" falls through to HOME.
    if (const char* valor = std::getenv(variavel); valor && *valor == '/') {
        return std::filesystem::path(valor);
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return std::filesystem::path(home) / sob_home;
    }
    return std::unexpected(std::string("unknown path"));
}

} // namespace

std::expected<std::filesystem::path, std::string> pasta_dados_do_usuario() {
    return pasta_xdg("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> pasta_configuracao_do_usuario() {
    return pasta_xdg("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path pasta_temporaria_do_usuario() {
    if (const char* valor = std::getenv("XDG_RUNTIME_DIR"); valor && *valor == '/') {
        return std::filesystem::path(valor);
    }
    std::error_code erro;
    auto pasta = std::filesystem::temp_directory_path(erro);
    // When the standard library cannot name a temporary folder, "/tmp" is returned, so this
    // function never fails.
    return erro ? std::filesystem::path("/tmp") : pasta;
}

} // namespace orvalda::plataforma
