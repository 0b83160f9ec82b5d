// Commands whose bodies this version does not have yet: each call is refused with a sentence
// the page shows as it would any other failure.
#include "lib/comandos.hpp"

#include <fmt/format.h>

namespace orvalda::lib {

namespace {
std::unexpected<MensagemErro> indisponivel(std::string_view comando) {
    return std::unexpected(fmt::format("o comando {} ainda não está disponível nesta versão", comando));
}
} // namespace

std::expected<nucleo::ResultadoAtualizacao, MensagemErro> atualizar(plataforma::Aplicativo&, const std::string&,
                                                                      const std::string&) {
    return indisponivel("atualizar");
}

std::expected<nucleo::ResumoManifesto, MensagemErro> notas_servidor(const std::string&) {
    return indisponivel("notas_servidor");
}

std::expected<void, MensagemErro> atualizar_launcher(plataforma::Aplicativo&, const std::string&) {
    return indisponivel("atualizar_launcher");
}

} // namespace orvalda::lib
