#pragma once
// The embedded HTTP/1.1 server of the local client server: Boost.Beast's parser over an epoll
// set of our own, Asio for listening.
//
// One accepting thread takes connections. The threads that answer requests wait for them in
// `proxima`, and while they wait they are the connection readers: the kernel hands each
// connection that has bytes to one of them, which parses what arrived; each request is taken by
// exactly one of them. A connection has at most one request in hand at a time: it is read again
// only after its answer has gone out, so an idle or slow-to-send connection costs a socket,
// never an answering thread. Requests are answered in the order they arrived on a connection
// (pipelining included: a request already received behind the one answered goes to the queue
// that every waiting thread takes from). A thread whose own reading completed a request answers
// it itself, so a request goes from the socket to its answer without a hand-off between threads.
//
// The answering thread writes the answer itself, body included (small files leave with their
// head in one write, larger ones by sendfile). A peer that takes no bytes for `espera_envio` is
// dropped, so a slow reader cannot keep a worker.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalda::servidor_local::http {

// Header (name, value) pairs in order.
using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// Where the bytes of one answer go. The server's connections are one kind; a test or a fuzz
// target can give its own.
class Saida {
public:
    virtual ~Saida() = default;
    // Writes `cabeca`, then `corpo`, then `n` bytes read from the open file `arquivo` from its
    // current position (none when `arquivo` < 0). False when the peer is gone or stopped reading.
    virtual bool escrever(std::string_view cabeca, std::string_view corpo, int arquivo,
                          std::uint64_t n) = 0;
    // Called once, after the answer: keep the connection for its next request, or close it.
    virtual void concluir(bool manter) = 0;
};

// One request as it arrived, with its one-time answer channel. Moving only. A request that is
// destroyed unanswered closes its connection. A request taken from a `ServidorHttp` must not
// outlive that server.
class Requisicao {
public:
    Requisicao(std::optional<boost::asio::ip::address> par, std::string metodo, std::string alvo,
               Cabecalhos cabecalhos, std::shared_ptr<Saida> saida, bool manter_conexao = true,
               bool http10 = false);
    Requisicao(Requisicao&&) noexcept;
    Requisicao& operator=(Requisicao&&) noexcept;
    Requisicao(const Requisicao&) = delete;
    Requisicao& operator=(const Requisicao&) = delete;
    ~Requisicao();

    // The peer's address; none when the connection could not tell it.
    const std::optional<boost::asio::ip::address>& par() const { return par_; }
    // The method as sent (letter case kept).
    const std::string& metodo() const { return metodo_; }
    // The request target exactly as sent: path, optional '?' and query, even a '#'.
    const std::string& alvo() const { return alvo_; }
    const Cabecalhos& cabecalhos() const { return cabecalhos_; }
    // The value of the first header of that name, names compared without regard to ASCII case.
    std::optional<std::string_view> cabecalho(std::string_view nome) const;
    // True for HEAD in any letter case: answers then carry their declared length and no body.
    bool eh_head() const;

    // Each request is answered once, by one of these. Headers whose name is not an HTTP token
    // or whose value is not printable ASCII are left out. The result is false when sending
    // failed (the connection is then closed); a second answer is refused with false.
    bool responder(std::uint16_t status, const Cabecalhos& cabecalhos, std::string_view corpo);
    // The body is `n` bytes read from the open file `arquivo` from its current position; the
    // caller keeps and closes the file.
    bool responder_arquivo(std::uint16_t status, const Cabecalhos& cabecalhos, int arquivo,
                           std::uint64_t n);
    // The server's own short plain-text answer.
    bool responder_texto(std::uint16_t status, std::string_view texto);

private:
    bool enviar(std::uint16_t status, const Cabecalhos& cabecalhos, std::string_view corpo,
                int arquivo, std::uint64_t n);

    std::optional<boost::asio::ip::address> par_;
    std::string metodo_;
    std::string alvo_;
    Cabecalhos cabecalhos_;
    std::shared_ptr<Saida> saida_;
    bool manter_ = true;
    bool http10_ = false;
};

struct OpcoesHttp {
    // A connection that sends no complete request for this long is closed.
    std::chrono::milliseconds espera_ociosa{std::chrono::seconds(120)};
    // A peer that takes no bytes of an answer for this long is dropped.
    std::chrono::milliseconds espera_envio{std::chrono::seconds(30)};
    // The request line and headers together; more gets 431 and the connection is closed.
    std::size_t limite_cabecalho = 32 * 1024;
    // A request body (read and discarded); more gets 413 and the connection is closed.
    std::size_t limite_corpo = 1024 * 1024;
};

class ServidorHttp {
public:
    // Listens on `endereco` (an IP address text) and `porta` (0: any free port), or gives the
    // failure's text.
    static std::expected<std::shared_ptr<ServidorHttp>, std::string>
    escutar(std::string_view endereco, std::uint16_t porta, OpcoesHttp opcoes = {});

    ~ServidorHttp();
    ServidorHttp(const ServidorHttp&) = delete;
    ServidorHttp& operator=(const ServidorHttp&) = delete;

    // Waits for the next complete request; each request goes to exactly one caller. Safe from
    // any number of threads. Nothing once the server has stopped.
    std::optional<Requisicao> proxima();

    std::uint16_t porta() const;

    // Stops accepting and reading and wakes every waiting `proxima`. Idempotent. The product
    // never stops its server; tests do.
    void parar();

    struct Interno;

private:
    explicit ServidorHttp(std::unique_ptr<Interno> interno);
    std::unique_ptr<Interno> interno_;
};

// Writes an answer to a connected socket as the server's connections do (partial writes, a
// peer that stops reading for `espera`, a file body by sendfile). Used by `SaidaSocket` too.
bool escrever_no_socket(int socket, std::string_view cabeca, std::string_view corpo, int arquivo,
                        std::uint64_t n, std::chrono::milliseconds espera);

// A `Saida` over a connected socket that it owns: closed by `concluir` whatever it is told.
class SaidaSocket final : public Saida {
public:
    explicit SaidaSocket(int socket, std::chrono::milliseconds espera = std::chrono::seconds(30));
    ~SaidaSocket() override;
    bool escrever(std::string_view cabeca, std::string_view corpo, int arquivo,
                  std::uint64_t n) override;
    void concluir(bool manter) override;

private:
    int socket_;
    std::chrono::milliseconds espera_;
};

} // namespace orvalda::servidor_local::http
