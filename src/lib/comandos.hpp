#pragma once
// The bodies of the commands that the router reaches and that live nowhere else: the three
// long-running ones (run by the router inside a task, on a worker thread, where they may wait
// for one blocking job each), the launcher's version and the restart. The other bodies are
// declared in "lib/dados.hpp" and "lib/comandos_pequenos.hpp".
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"
#include "plataforma/aplicativo.hpp"

#include <expected>
#include <string>

namespace orvalda::lib {

// Brings the local client up to date, sending "atualizacao" events through `aplicativo`.
std::expected<nucleo::ResultadoAtualizacao, MensagemErro> atualizar(plataforma::Aplicativo& aplicativo,
                                                                      const std::string& manifesto_url,
                                                                      const std::string& base_url);

// The published version and its release notes.
std::expected<nucleo::ResumoManifesto, MensagemErro> notas_servidor(const std::string& manifesto_url);

// Downloads, checks and starts the launcher's installer; the process ends shortly after.
std::expected<void, MensagemErro> atualizar_launcher(plataforma::Aplicativo& aplicativo, const std::string& url);

// The launcher's own version, "0.3.801". Never fails.
std::string versao_launcher();

// Starts the launcher again; returns only where the application cannot restart.
void reiniciar_launcher(plataforma::Aplicativo& aplicativo);

} // namespace orvalda::lib
