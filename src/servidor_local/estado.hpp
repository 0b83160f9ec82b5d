#pragma once
// The process-wide state of the local client server: started by the first successful
// `garantir_servidor` and afterwards only reported, never stopped while the process lives.
//
// One lock is held for the whole first start (folder, both secrets, the ports, the six workers),
// so concurrent callers start one server and all receive the same pair.
#include "nucleo/mensagem_erro.hpp"
#include "servidor_local/http.hpp"
#include "servidor_local/resposta.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalda::servidor_local {

inline constexpr std::string_view ENDERECO_ESCUTA = "127.0.0.1";
inline constexpr std::uint16_t PRIMEIRA_PORTA = 8177;
inline constexpr std::uint16_t ULTIMA_PORTA = 8187;
inline constexpr int TRABALHADORES = 6;

// What the server needs of the application, handed in by the command layer.
struct DependenciasServidor {
    // The client folder; called on every `garantir_servidor`, its failure passed on unchanged.
    std::function<std::expected<std::filesystem::path, MensagemErro>()> resolver_pasta_cliente;
    // The language file writer of the "/__idioma" route (called from the workers).
    GravarIdioma gravar_idioma;
    // Asks the shell to exit with code 0; called by a worker after answering "/__fechar".
    AcaoFechar acao_fechar;
};

// The running server as the pages learn it.
struct ServidorLocal {
    std::string url;   // "http://127.0.0.1:{port}/"
    std::string chave; // the key the window presents once
};

// Where a server listens. The product uses the defaults; tests give ports of their own.
struct ConfiguracaoEscuta {
    std::uint16_t primeira_porta = PRIMEIRA_PORTA;
    std::uint16_t ultima_porta = ULTIMA_PORTA;
    http::OpcoesHttp opcoes{};
};

// What each worker thread owns.
struct ContextoTrabalhador {
    std::shared_ptr<http::ServidorHttp> servidor;
    std::filesystem::path pasta_cliente;
    std::shared_ptr<const SegredosServidor> segredos;
    std::shared_ptr<const AcaoFechar> acao_fechar;
    GravarIdioma gravar_idioma;
};

// The body of each worker: answers requests one at a time until waiting for one fails.
void atender_requisicoes(ContextoTrabalhador contexto);

class EstadoServidorLocal {
public:
    explicit EstadoServidorLocal(ConfiguracaoEscuta configuracao = {});
    // Stops the server and joins its workers. Only tests destroy a state; the product's lives
    // as long as the process.
    ~EstadoServidorLocal();
    EstadoServidorLocal(const EstadoServidorLocal&) = delete;
    EstadoServidorLocal& operator=(const EstadoServidorLocal&) = delete;

    std::expected<ServidorLocal, MensagemErro> garantir(const DependenciasServidor& dependencias);

private:
    std::expected<ServidorLocal, MensagemErro> iniciar(const std::filesystem::path& pasta,
                                                       const DependenciasServidor& dependencias);

    const ConfiguracaoEscuta configuracao_;
    std::mutex mutex_;
    bool inconsistente_ = false;
    std::optional<ServidorLocal> servidor_local_;
    std::shared_ptr<http::ServidorHttp> servidor_;
    std::vector<std::thread> trabalhadores_;
};

// The process's one local server: the body of the commands `servir_cliente` and `chave_cliente`.
std::expected<ServidorLocal, MensagemErro> garantir_servidor(const DependenciasServidor& dependencias);

} // namespace orvalda::servidor_local
