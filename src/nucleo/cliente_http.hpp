#pragma once
// The HTTP client inside a `Conexao`, on libcurl: HTTPS only, HTTP/1.1, the compiled-in roots
// given in memory, no proxy, no cookies, no decoding of the body. Redirects are not followed by
// curl; each one is judged by `politica_redirecionamento` and then requested afresh.
//
// Threads: a `LigacaoHttp` belongs to the thread that made it and keeps, in its own easy handle,
// the open connection and TLS session of its requests from one to the next; nothing of TLS is
// ever handed from one thread to another. `ClienteHttp::pedir` may run on several threads at
// once, each call on an easy handle of its own that ends with it. Only the name cache is shared
// by every request of one client, behind a lock.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/conexao.hpp"
#include "nucleo/url.hpp"

namespace orvalda::nucleo {

// Receives the final answer of a request.
class ReceptorCorpo {
public:
    virtual ~ReceptorCorpo() = default;
    // Called once the final head arrived: true to read the body, false to end the request there.
    virtual bool ler_corpo(long status) = 0;
    // One piece of the body; false stops the request (the receiver keeps its own error).
    virtual bool receber(const char* dados, std::size_t n) = 0;
    // True: the wait limit applies to each wait for data; false: to the whole body.
    virtual bool limite_por_leitura() const = 0;
};

// How one request ended.
struct Envio {
    long status = 0;                          // of the final head; meaningful without `falha_envio`
    std::optional<FalhaEnvio> falha_envio;    // no final head
    std::optional<std::string> falha_corpo;   // the body broke off (the cause), or a receiver stopped it
};

class ClienteHttp {
public:
    static std::expected<std::unique_ptr<ClienteHttp>, std::string> criar(const Url& raiz,
                                                                          const ConfiguracaoConexao& configuracao);
    ~ClienteHttp();

    // GET `url` (the fragment is not sent) with the extra header lines given, on a connection of
    // its own that closes when the request ends.
    Envio pedir(const Url& url, const std::vector<std::string>& cabecalhos, ReceptorCorpo& corpo) const;

    struct Partilha;

private:
    friend class LigacaoHttp;
    ClienteHttp() = default;
    Url raiz_;
    std::string raizes_pem_;
    std::chrono::milliseconds limite_conexao_{}, limite_espera_{};
    std::unique_ptr<Partilha> partilha_;
};

// The requests of one thread, one after another, on one easy handle: libcurl keeps the handle's
// open connection and TLS session between them, so a run of requests to the same server connects
// once. Used only by the thread that made it; it must not outlive its client.
class LigacaoHttp {
public:
    explicit LigacaoHttp(const ClienteHttp& cliente);
    ~LigacaoHttp();
    LigacaoHttp(const LigacaoHttp&) = delete;
    LigacaoHttp& operator=(const LigacaoHttp&) = delete;

    // As `ClienteHttp::pedir`, on this handle's connection (opened again only when the server or
    // a failed request closed it).
    Envio pedir(const Url& url, const std::vector<std::string>& cabecalhos, ReceptorCorpo& corpo);

private:
    const ClienteHttp& cliente_;
    void* curl_;  // CURL*
};

} // namespace orvalda::nucleo
