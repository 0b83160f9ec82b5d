#pragma once
// The jobs of the two commands that work against the server manifest: reading the published
// release notes, and bringing the client folder up to date with its progress sent to the pages
// as "atualizacao" events. Each job makes its own connection and key; nothing is shared or
// cached between calls.
#include "lib/ambiente.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"
#include "plataforma/aplicativo.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace orvalda::lib {

// The notes job: the verified server manifest's summary. Sends no event.
std::expected<nucleo::ResumoManifesto, MensagemErro> buscar_notas(const std::string& manifesto_url,
                                                                  const AmbienteRede& ambiente);

// The update job. Every event of the run, "erro" included, is sent before it returns; none is
// sent when the connection or the key cannot be made.
std::expected<nucleo::ResultadoAtualizacao, MensagemErro> executar_atualizacao(
    plataforma::Aplicativo& aplicativo, const std::filesystem::path& pasta_cliente,
    const std::string& manifesto_url, const std::string& base_url, const AmbienteRede& ambiente);

// The three long-running commands over a given network environment; the router's forms (in
// "lib/comandos.hpp") pass the build settings. Each waits for one job on the blocking pool; a
// lost job is reported with the command's own sentence and the runner's description.
std::expected<nucleo::ResultadoAtualizacao, MensagemErro> atualizar(plataforma::Aplicativo& aplicativo,
                                                                      const std::string& manifesto_url,
                                                                      const std::string& base_url,
                                                                      const AmbienteRede& ambiente);
std::expected<nucleo::ResumoManifesto, MensagemErro> notas_servidor(const std::string& manifesto_url,
                                                                    const AmbienteRede& ambiente);
// Checks the address, downloads and verifies the installer, starts it, and arms the exit 1.2 s
// later; answers only once the installer runs.
std::expected<void, MensagemErro> atualizar_launcher(plataforma::Aplicativo& aplicativo, const std::string& url,
                                                     const AmbienteRede& ambiente);

// Sends one progress value to every page as "atualizacao"; a failed emission is dropped.
void emitir_atualizacao(plataforma::Aplicativo& aplicativo, const nucleo::ProgressoAtualizacao& progresso);

} // namespace orvalda::lib
