/*
 * Runs the three long commands. Each router form fills in the product environment, and each
 * environment form hands one job to the global blocking pool and waits for it. Each job builds its
 * own connection and public key, then fetches verified notes, updates the client folder with
 * progress events, or downloads the installer. A job that bloquear reports as lost is wrapped in
 * the command's own sentence, while the job's own failure passes through unchanged.
 * atualizar_launcher starts the installer before it arms the delayed exit.
 */
#include "lib/comandos_longos.hpp"

#include "lib/autoatualizacao.hpp"
#include "lib/comandos.hpp"
#include "lib/dados.hpp"
#include "plataforma/tarefas.hpp"

#include "nucleo/assinatura.hpp"
#include "nucleo/atualizacao.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/manifesto_remoto.hpp"
#include "nucleo/registros_json.hpp"

#include <fmt/format.h>

#include <thread>

namespace orvalda::lib {

std::expected<nucleo::ResumoManifesto, MensagemErro> buscar_notas(const std::string& manifesto_url,
                                                                  const AmbienteRede& ambiente) {
    // The connection is prepared before the key is loaded, so when both would fail, the
    // connection's error is the one reported.
    auto conexao = nucleo::preparar_conexao(ambiente.conexao);
    if (!conexao) return std::unexpected(conexao.error());
    auto chave = nucleo::carregar_chave_publica(ambiente.chave_publica);
    if (!chave) return std::unexpected(chave.error());
    return nucleo::resumo_do_servidor(*conexao, manifesto_url, *chave);
}

std::expected<nucleo::ResultadoAtualizacao, MensagemErro> executar_atualizacao(
    plataforma::Aplicativo& aplicativo, const std::filesystem::path& pasta_cliente,
    const std::string& manifesto_url, const std::string& base_url, const AmbienteRede& ambiente) {
    auto conexao = nucleo::preparar_conexao(ambiente.conexao);
    if (!conexao) return std::unexpected(conexao.error());
    auto chave = nucleo::carregar_chave_publica(ambiente.chave_publica);
    if (!chave) return std::unexpected(chave.error());
    // The callback holds aplicativo by reference and emits from the job's thread while the caller
    // waits.
    return nucleo::atualizar_cliente(pasta_cliente, manifesto_url, base_url, *conexao, *chave,
                                     [&aplicativo](nucleo::ProgressoAtualizacao progresso) {
                                         emitir_atualizacao(aplicativo, progresso);
                                     });
}

void emitir_atualizacao(plataforma::Aplicativo& aplicativo, const nucleo::ProgressoAtualizacao& progresso) {
    // Catching everything keeps a throwing emitter from ending the update half-way.
    try {
        aplicativo.emitir("atualizacao", nucleo::progresso_para_json(progresso));
    } catch (...) {
        // The page misses this value; the update goes on.
    }
}


std::expected<nucleo::ResultadoAtualizacao, MensagemErro> atualizar(plataforma::Aplicativo& aplicativo,
                                                                      const std::string& manifesto_url,
                                                                      const std::string& base_url,
                                                                      const AmbienteRede& ambiente) {
    // The folder is resolved on the calling thread; if that fails, no job is queued and no event
    // is sent.
    auto pasta = resolver_pasta_cliente();
    if (!pasta) return std::unexpected(pasta.error());
    auto job = plataforma::Tarefas::global().bloquear(
        [&] { return executar_atualizacao(aplicativo, *pasta, manifesto_url, base_url, ambiente); });
    if (!job) return std::unexpected(fmt::format("a atualização foi interrompida: {}", job.error()));
    // *job is itself the job's expected result, so its success or failure is returned as it is.
    return *job;
}

std::expected<nucleo::ResumoManifesto, MensagemErro> notas_servidor(const std::string& manifesto_url,
                                                                    const AmbienteRede& ambiente) {
    auto job = plataforma::Tarefas::global().bloquear([&] { return buscar_notas(manifesto_url, ambiente); });
    if (!job) return std::unexpected(fmt::format("a leitura das notas foi interrompida: {}", job.error()));
    return *job;
}

std::expected<void, MensagemErro> atualizar_launcher(plataforma::Aplicativo& aplicativo, const std::string& url,
                                                     const AmbienteRede& ambiente) {
    // The address is checked before any job is queued, so a refused URL never reaches the network.
    if (auto aceito = conferir_url_instalador(url, ambiente.conexao.endereco_base); !aceito) {
        return std::unexpected(aceito.error());
    }
    auto job = plataforma::Tarefas::global().bloquear([&] { return baixar_instalador(aplicativo, url, ambiente); });
    if (!job) return std::unexpected(fmt::format("a atualização do launcher foi interrompida: {}", job.error()));
    if (!*job) return std::unexpected(job->error());
    // **job is the InstaladorVerificado kept inside job, so its descriptor and lock stay held
    // while the installer is started and are released when this function returns.
    if (auto iniciado = iniciar_instalador(**job); !iniciado) return std::unexpected(iniciado.error());
    // The installer runs now; nothing stops the exit after this point.
    std::thread([&aplicativo] { sair_com_atraso(aplicativo); }).detach();
    return {};
}

std::expected<nucleo::ResultadoAtualizacao, MensagemErro> atualizar(plataforma::Aplicativo& aplicativo,
                                                                      const std::string& manifesto_url,
                                                                      const std::string& base_url) {
    // Each call builds the product environment anew.
    return atualizar(aplicativo, manifesto_url, base_url, ambiente_do_produto());
}

std::expected<nucleo::ResumoManifesto, MensagemErro> notas_servidor(const std::string& manifesto_url) {
    return notas_servidor(manifesto_url, ambiente_do_produto());
}

std::expected<void, MensagemErro> atualizar_launcher(plataforma::Aplicativo& aplicativo, const std::string& url) {
    return atualizar_launcher(aplicativo, url, ambiente_do_produto());
}


} // namespace orvalda::lib
