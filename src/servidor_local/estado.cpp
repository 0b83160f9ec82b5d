/*
 * Starts the process's one local server on first demand and afterwards only reports it. `garantir`
 * resolves the client folder outside the lock, then, under `mutex_`, returns the recorded pair or
 * calls `iniciar`. `iniciar` creates the folder, draws both secrets, listens on the first port of
 * the configured range that accepts, and starts `TRABALHADORES` threads, each looping in
 * `atender_requisicoes`. The server, secrets and close action are shared through shared pointers,
 * so they stay alive while any worker holds them.
 */
#include "servidor_local/estado.hpp"

#include "servidor_local/segredo.hpp"

#include <fmt/format.h>

#include <pthread.h>

namespace orvalda::servidor_local {

void atender_requisicoes(ContextoTrabalhador contexto) {
    for (;;) {
        auto requisicao = contexto.servidor->proxima();
        // An empty result means the server stopped or waiting failed; the thread then ends, which
        // the destructor's joins rely on.
        if (!requisicao) return;
        responder_requisicao(contexto.pasta_cliente, *contexto.segredos, *contexto.acao_fechar,
                             contexto.gravar_idioma, std::move(*requisicao));
    }
}

EstadoServidorLocal::EstadoServidorLocal(ConfiguracaoEscuta configuracao) : configuracao_(configuracao) {}

EstadoServidorLocal::~EstadoServidorLocal() {
    // Stopping first wakes every worker out of `proxima`; joining before that could wait forever.
    if (servidor_) servidor_->parar();
    for (auto& t : trabalhadores_) t.join();
}

std::expected<ServidorLocal, MensagemErro> EstadoServidorLocal::garantir(const DependenciasServidor& dependencias) {
    // Resolved before the lock, so a slow resolver holds no other caller up.
    auto pasta = dependencias.resolver_pasta_cliente();
    if (!pasta) return std::unexpected(pasta.error());

    std::lock_guard trava(mutex_);
    if (inconsistente_) return std::unexpected(MensagemErro("o estado do servidor local ficou inconsistente"));
    // A failed start records nothing, so the next call tries again.
    if (servidor_local_) return *servidor_local_;
    try {
        return iniciar(*pasta, dependencias);
    } catch (...) {
        // A thread that could not be created, or the like, in the middle of a start.
        inconsistente_ = true;
        // Once a start has thrown, every later call returns the inconsistent-state error instead
        // of starting again.
        throw;
    }
}

std::expected<ServidorLocal, MensagemErro> EstadoServidorLocal::iniciar(const std::filesystem::path& pasta,
                                                                        const DependenciasServidor& dependencias) {
    std::error_code ec;
    std::filesystem::create_directories(pasta, ec);
    if (ec) return std::unexpected(fmt::format("não consegui criar a pasta do cliente {}: {}", pasta.string(), ec.message()));

    auto acao_fechar = std::make_shared<const AcaoFechar>(dependencias.acao_fechar);
    auto segredos = std::make_shared<SegredosServidor>();
    segredos->chave = sortear_segredo(ROTULO_CHAVE);
    segredos->tranca = sortear_segredo(ROTULO_TRANCA);

    std::shared_ptr<http::ServidorHttp> servidor;
    std::string falha;
    // An unsigned counter, so a range ending at 65535 still ends; a uint16_t would wrap to 0 and
    // loop forever. Only the last port's error reaches the message.
    for (unsigned porta = configuracao_.primeira_porta; porta <= configuracao_.ultima_porta; ++porta) {
        auto tentativa = http::ServidorHttp::escutar(ENDERECO_ESCUTA, static_cast<std::uint16_t>(porta),
                                                     configuracao_.opcoes);
        if (tentativa) {
            servidor = std::move(*tentativa);
            break;
        }
        falha = std::move(tentativa.error());
    }
    if (!servidor)
        return std::unexpected(fmt::format("não consegui abrir nenhuma porta entre {} e {} em 127.0.0.1: {}",
                                           configuracao_.primeira_porta, configuracao_.ultima_porta, falha));

    // Recorded before any thread starts, so the destructor can still stop the server if creating a
    // worker throws.
    servidor_ = servidor;
    for (int i = 0; i < TRABALHADORES; ++i) {
        ContextoTrabalhador contexto{servidor, pasta, segredos, acao_fechar, dependencias.gravar_idioma};
        trabalhadores_.emplace_back([contexto = std::move(contexto)]() mutable {
            pthread_setname_np(pthread_self(), "ov-atender");
            atender_requisicoes(std::move(contexto));
        });
    }

    servidor_local_ = ServidorLocal{fmt::format("http://127.0.0.1:{}/", servidor->porta()), segredos->chave};
    return *servidor_local_;
}

std::expected<ServidorLocal, MensagemErro> garantir_servidor(const DependenciasServidor& dependencias) {
    // Never destroyed: the workers answer until the process ends.
    static EstadoServidorLocal* const estado = new EstadoServidorLocal();
    return estado->garantir(dependencias);
}

} // namespace orvalda::servidor_local
