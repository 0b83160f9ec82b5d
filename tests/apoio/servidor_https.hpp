#pragma once
// A real HTTPS/1.1 server on 127.0.0.1 for tests, inside the test process.
//
// Each server makes its own certificate authority and a server certificate for "127.0.0.1" and
// "localhost" when it starts; hand `raizes_pem()` to the client as its only trusted root. It
// listens on a free port (or the one given), answers each connection on a thread of its own
// (keep-alive honoured), and stops and joins everything in its destructor, even while an answer
// is stalled.
//
// Answers are scripted per request target: `responder("/a.json", resposta)` for a fixed answer,
// or with a function of the request for answers that change between attempts. A target with a
// query ("/a.json?v=2") is looked up whole first, then by its path alone. Unscripted targets get
// 404. `pedidos("/a.json")` counts the requests that reached a target (looked up the same way),
// `conexoes()` the connections accepted.
//
//   apoio::ServidorHttps servidor;
//   servidor.responder("/m.json", {.corpo = "{}"});
//   servidor.responder("/velho", apoio::Resposta::redirecionar(302, "/m.json"));
//   servidor.responder("/lento", {.corpo = "abc", .espera_antes_da_cabeca = 2s});
//   servidor.responder("/cortado", {.corpo = std::string(1000, 'x'), .cortar_apos = 100});
//   servidor.responder("/vez", [](const apoio::Pedido& p) {
//       return p.ordem == 1 ? apoio::Resposta{.status = 500} : apoio::Resposta{.corpo = "ok"};
//   });
//   std::string base = servidor.base();   // "https://127.0.0.1:PORT/"
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalda::apoio {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Pedido {
    std::string metodo;
    std::string alvo;        // the request target as sent ("/a.json?v=2")
    Cabecalhos cabecalhos;
    std::size_t ordem = 0;   // 1 for the first request to this script entry, 2 for the next...
    std::string cabecalho(std::string_view nome) const;  // "" when absent; name without case
};

// One scripted answer. By default: 200, the body with a "Content-Length" of its full size.
struct Resposta {
    unsigned status = 200;
    Cabecalhos cabecalhos;                 // sent as given, after the status line
    std::string corpo;
    bool sem_content_length = false;       // send no length: the body ends when the connection closes
    std::chrono::milliseconds espera_antes_da_cabeca{0};  // stall before the status line
    std::optional<std::size_t> cortar_apos;  // send this many body bytes, then drop the connection
    std::optional<std::size_t> parar_apos;   // send this many body bytes, then stall for `parada`
    std::chrono::milliseconds parada{0};
    std::size_t gota = 0;                  // trickle: send the body `gota` bytes at a time...
    std::chrono::milliseconds intervalo_gota{0};  // ...waiting this long before each piece

    // A redirect to `destino` ("Location" as given, relative or absolute).
    static Resposta redirecionar(unsigned status, std::string destino);
};

using Roteiro = std::function<Resposta(const Pedido&)>;

class ServidorHttps {
public:
    explicit ServidorHttps(std::uint16_t porta = 0);
    ~ServidorHttps();
    ServidorHttps(const ServidorHttps&) = delete;
    ServidorHttps& operator=(const ServidorHttps&) = delete;

    std::uint16_t porta() const;
    std::string base() const;               // "https://127.0.0.1:PORT/"
    const std::string& raizes_pem() const;  // the test certificate authority, PEM

    void responder(std::string alvo, Resposta resposta);
    void responder(std::string alvo, Roteiro roteiro);
    std::size_t pedidos(std::string_view alvo) const;
    std::vector<Pedido> historico() const;  // every request received, in arrival order
    std::size_t conexoes() const;           // connections accepted so far

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// A port on 127.0.0.1 on which nothing listens (bound once by the system, then released).
std::uint16_t porta_sem_servidor();

} // namespace orvalda::apoio
