#include "servidor_https.hpp"

#include "certificados.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <thread>

namespace orvalda::apoio {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Matches names case-insensitively and at equal length, returning the first match; an absent
// header and an empty value both give an empty string.
std::string Pedido::cabecalho(std::string_view nome) const {
    for (const auto& [n, v] : cabecalhos)
        if (n.size() == nome.size() && strncasecmp(n.data(), nome.data(), n.size()) == 0) return v;
    return {};
}

// Only a Location header is set and the body is empty, so a Content-Length of 0 is added when the
// answer is written.
Resposta Resposta::redirecionar(unsigned status, std::string destino) {
    Resposta r;
    r.status = status;
    r.cabecalhos.emplace_back("Location", std::move(destino));
    return r;
}

// The fields from `trava` down are shared between threads and read or changed only under `trava`;
// the ones above it are set up in the constructor before the accepting thread starts.
struct ServidorHttps::Estado {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor aceitador{io};
    Certificados certificados;
    std::uint16_t porta = 0;

    mutable std::mutex trava;
    std::condition_variable parar_cv;
    bool parando = false;
    struct Entrada {
        Roteiro roteiro;
        std::size_t pedidos = 0;
    };
    // std::less<> lets `achar` look up a string_view without building a string, and `mutable` lets
    // the const `achar` return a changeable entry.
    mutable std::map<std::string, Entrada, std::less<>> roteiros;
    std::vector<Pedido> historico;
    std::size_t aceitas = 0;
    std::set<int> abertos;  // descriptors of live connections, shut down on stop
    std::list<std::thread> conexoes;
    std::thread aceitando;

    // Sleeps, but wakes at once when the server stops. False when it stopped.
    bool esperar(std::chrono::milliseconds quanto) {
        std::unique_lock lock(trava);
        // wait_for with a predicate returns true once `parando` is set, so this returns true only
        // after the full wait.
        return !parar_cv.wait_for(lock, quanto, [&] { return parando; });
    }

    // Tries the exact target first, then the part before the first '?' or '#': "/a?x=1" falls back
    // to a route "/a" when no route "/a?x=1" exists. The caller must hold `trava`.
    Entrada* achar(std::string_view alvo) const {
        if (auto it = roteiros.find(alvo); it != roteiros.end()) return &it->second;
        auto corte = alvo.find_first_of("?#");
        if (corte != std::string_view::npos)
            if (auto it = roteiros.find(alvo.substr(0, corte)); it != roteiros.end()) return &it->second;
        return nullptr;
    }

    // The count and the route copy are taken under the lock, and every request, matched or not,
    // enters the history; the route itself runs outside the lock, so it may be slow or call back
    // into the server.
    Resposta roteirizar(Pedido& pedido) {
        Roteiro roteiro;
        {
            std::lock_guard lock(trava);
            Entrada* entrada = achar(pedido.alvo);
            if (entrada) {
                // `ordem` is the request's 1-based position among the requests to its route.
                pedido.ordem = ++entrada->pedidos;
                roteiro = entrada->roteiro;
            }
            historico.push_back(pedido);
        }
        if (!roteiro) return Resposta{.status = 404, .corpo = "not found"};
        return roteiro(pedido);
    }

    void aceitar() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            // The destructor's shutdown of the listening socket ends this blocking accept with an
            // error. The flag is checked under the lock before that error, and the lock stays held
            // while the descriptor is registered and the thread started, so a stop either comes
            // first or finds the connection in `abertos`.
            aceitador.accept(socket, ec);
            std::lock_guard lock(trava);
            if (parando) return;
            if (ec) continue;
            ++aceitas;
            // With Nagle's algorithm off, each small write, such as a drip chunk, goes out at
            // once.
            socket.set_option(tcp::no_delay(true), ec);
            int fd = socket.native_handle();
            abertos.insert(fd);
            conexoes.emplace_back([this, s = std::move(socket)]() mutable { atender(std::move(s)); });
        }
    }

    void atender(tcp::socket socket) {
        // The descriptor is read before the socket is moved into the TLS stream, for removal from
        // `abertos` later.
        int fd = socket.native_handle();
        {
            asio::ssl::stream<tcp::socket> fluxo(std::move(socket), tls);
            boost::system::error_code ec;
            fluxo.handshake(asio::ssl::stream_base::server, ec);
            boost::beast::flat_buffer buffer;
            while (!ec) {
                http::request<http::string_body> req;
                http::read(fluxo, buffer, req, ec);
                if (ec) break;
                Pedido pedido;
                pedido.metodo = std::string(req.method_string());
                pedido.alvo = std::string(req.target());
                for (const auto& campo : req)
                    pedido.cabecalhos.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
                // A HEAD request gets only the head; a failed or cut write, or a request without
                // keep-alive, ends the connection.
                if (!responder(fluxo, roteirizar(pedido), pedido.metodo == "HEAD") || !req.keep_alive()) break;
            }
            std::lock_guard lock(trava);
            abertos.erase(fd);
            // The stream closes its socket as it leaves this scope, under the lock, so a stop
            // never shuts down a descriptor number that was reused meanwhile.
            ::shutdown(fd, SHUT_RDWR);
            boost::system::error_code ignorado;
            fluxo.next_layer().close(ignorado);
        }
    }

    // Writes one answer. False when the connection must end (cut, stop, or a write error).
    bool responder(asio::ssl::stream<tcp::socket>& fluxo, const Resposta& r, bool sem_corpo) {
        // A stop during the pre-head delay ends the connection with nothing sent.
        if (r.espera_antes_da_cabeca.count() > 0 && !esperar(r.espera_antes_da_cabeca)) return false;
        std::string cabeca = "HTTP/1.1 " + std::to_string(r.status) + " " +
                             std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
        bool tem_tamanho = false;
        for (const auto& [n, v] : r.cabecalhos) {
            cabeca += n + ": " + v + "\r\n";
            if (strcasecmp(n.c_str(), "Content-Length") == 0) tem_tamanho = true;
        }
        // The length is the whole body's unless the route set one, even when the body is later cut
        // or not sent: a 100-byte body with `cortar_apos` 40 announces 100 and sends 40.
        if (!tem_tamanho) cabeca += "Content-Length: " + std::to_string(r.corpo.size()) + "\r\n";
        cabeca += "\r\n";
        boost::system::error_code ec;
        asio::write(fluxo, asio::buffer(cabeca), ec);
        if (ec) return false;
        if (sem_corpo) return true;

        // Never more than the body: `cortar_apos` past the body's size leaves `limite` at the
        // size.
        std::size_t limite = std::min(r.corpo.size(), r.cortar_apos.value_or(r.corpo.size()));
        std::size_t enviado = 0;
        while (enviado < limite) {
            std::size_t pedaco = limite - enviado;
            // Dripping sends at most `gota` bytes per chunk and waits `intervalo_gota` before each
            // chunk, the first included.
            if (r.gota > 0) {
                pedaco = std::min(pedaco, r.gota);
                if (!esperar(r.intervalo_gota)) return false;
            }
            // Splits the chunk so a write ends exactly at `parar_apos`, where one `parada` wait
            // follows. A 10-byte body with `gota` 4 and `parar_apos` 6 goes out as 4, 2, pause, 4.
            if (r.parar_apos && enviado < *r.parar_apos) pedaco = std::min(pedaco, *r.parar_apos - enviado);
            asio::write(fluxo, asio::buffer(r.corpo.data() + enviado, pedaco), ec);
            if (ec) return false;
            enviado += pedaco;
            if (r.parar_apos && enviado == *r.parar_apos && !esperar(r.parada)) return false;
        }
        // Any `cortar_apos` ends the connection after the body, even when the whole body was sent.
        return !r.cortar_apos;
    }
};

// Port 0 lets the system choose a free port, read back after `listen`; the accepting thread starts
// last and keeps a reference to the heap-held Estado.
ServidorHttps::ServidorHttps(std::uint16_t porta) : estado_(std::make_unique<Estado>()) {
    Estado& e = *estado_;
    e.certificados = gerar_certificados();
    e.tls.use_certificate_chain(asio::buffer(e.certificados.servidor_pem));
    e.tls.use_private_key(asio::buffer(e.certificados.chave_servidor_pem), asio::ssl::context::pem);
    tcp::endpoint ponto(asio::ip::make_address("127.0.0.1"), porta);
    e.aceitador.open(ponto.protocol());
    e.aceitador.set_option(tcp::acceptor::reuse_address(true));
    e.aceitador.bind(ponto);
    e.aceitador.listen();
    e.porta = e.aceitador.local_endpoint().port();
    e.aceitando = std::thread([&e] { e.aceitar(); });
}

ServidorHttps::~ServidorHttps() {
    Estado& e = *estado_;
    {
        // The flag and the shutdowns happen under the lock, so no connection can register or close
        // between them; the shutdowns wake blocking accepts and reads, and the notify below wakes
        // `esperar`.
        std::lock_guard lock(e.trava);
        e.parando = true;
        ::shutdown(e.aceitador.native_handle(), SHUT_RDWR);
        for (int fd : e.abertos) ::shutdown(fd, SHUT_RDWR);
    }
    e.parar_cv.notify_all();
    e.aceitando.join();
    // No new connection thread can start now; join those that exist.
    for (auto& t : e.conexoes) t.join();
}

std::uint16_t ServidorHttps::porta() const { return estado_->porta; }

std::string ServidorHttps::base() const { return "https://127.0.0.1:" + std::to_string(estado_->porta) + "/"; }

const std::string& ServidorHttps::raizes_pem() const { return estado_->certificados.autoridade_pem; }

// The fixed answer is stored once and copied for each request to that route.
void ServidorHttps::responder(std::string alvo, Resposta resposta) {
    responder(std::move(alvo), Roteiro([r = std::move(resposta)](const Pedido&) { return r; }));
}

// Replacing a route's handler keeps its request count.
void ServidorHttps::responder(std::string alvo, Roteiro roteiro) {
    std::lock_guard lock(estado_->trava);
    estado_->roteiros[std::move(alvo)].roteiro = std::move(roteiro);
}

// Uses the same lookup as incoming requests, so a target with a query falls back to its path's
// count.
std::size_t ServidorHttps::pedidos(std::string_view alvo) const {
    std::lock_guard lock(estado_->trava);
    auto* entrada = estado_->achar(alvo);
    return entrada ? entrada->pedidos : 0;
}

// Returns a copy taken under the lock, so the caller never reads the list while connection threads
// append.
std::vector<Pedido> ServidorHttps::historico() const {
    std::lock_guard lock(estado_->trava);
    return estado_->historico;
}

std::size_t ServidorHttps::conexoes() const {
    std::lock_guard lock(estado_->trava);
    return estado_->aceitas;
}

// Binds port 0 on loopback and returns the chosen port; the acceptor closes on return, so nothing
// listens there.
std::uint16_t porta_sem_servidor() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

} // namespace orvalda::apoio
