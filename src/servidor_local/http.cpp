#include "servidor_local/http.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalda::servidor_local::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

bool eh_token(std::string_view nome) {
    if (nome.empty()) return false;
    return std::all_of(nome.begin(), nome.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool eh_valor_ascii(std::string_view valor) {
    return std::all_of(valor.begin(), valor.end(),
                       [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

void nomear_thread(const char* nome) { pthread_setname_np(pthread_self(), nome); }

// Waits until the socket can take bytes; false after `espera` without room, or on an error.
bool esperar_escrita(int socket, std::chrono::milliseconds espera) {
    pollfd p{socket, POLLOUT, 0};
    for (;;) {
        const int r = poll(&p, 1, static_cast<int>(espera.count()));
        if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// sendmsg of every byte of the two pieces, with MSG_NOSIGNAL so a gone peer is an error.
bool enviar_pedacos(int socket, std::string_view a, std::string_view b, bool mais,
                    std::chrono::milliseconds espera) {
    while (!a.empty() || !b.empty()) {
        iovec partes[2];
        int quantas = 0;
        if (!a.empty()) partes[quantas++] = {const_cast<char*>(a.data()), a.size()};
        if (!b.empty()) partes[quantas++] = {const_cast<char*>(b.data()), b.size()};
        msghdr msg{};
        msg.msg_iov = partes;
        msg.msg_iovlen = static_cast<std::size_t>(quantas);
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL | (mais ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && esperar_escrita(socket, espera)) continue;
            return false;
        }
        std::size_t feito = static_cast<std::size_t>(n);
        const std::size_t de_a = std::min(feito, a.size());
        a.remove_prefix(de_a);
        feito -= de_a;
        b.remove_prefix(std::min(feito, b.size()));
    }
    return true;
}

// sendfile of `n` bytes from the file's position. SIGPIPE is held back on this thread while it
// runs (sendfile has no MSG_NOSIGNAL) and a SIGPIPE that it raised is taken away again.
bool enviar_arquivo(int socket, int arquivo, std::uint64_t n, std::chrono::milliseconds espera) {
    sigset_t pipe, antes;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &antes);
    sigset_t pendentes;
    sigpending(&pendentes);
    const bool ja_pendente = sigismember(&pendentes, SIGPIPE) == 1;

    bool ok = true;
    while (n > 0) {
        const std::size_t pedaco = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30));
        const ssize_t r = sendfile(socket, arquivo, nullptr, pedaco);
        if (r > 0) {
            n -= static_cast<std::uint64_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && esperar_escrita(socket, espera)) continue;
        ok = false; // an error, a peer too slow, or a file shorter than declared
        break;
    }

    if (!ok && !ja_pendente) {
        const timespec zero{0, 0};
        sigpending(&pendentes);
        if (sigismember(&pendentes, SIGPIPE) == 1) sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    return ok;
}

// Bodies up to this size are read into memory and leave in one sendmsg with their head.
constexpr std::uint64_t CORPO_PEQUENO = 64 * 1024;

bool ler_tudo(int arquivo, char* destino, std::size_t n) {
    while (n > 0) {
        const ssize_t r = read(arquivo, destino, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        destino += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

bool escrever_no_socket(int socket, std::string_view cabeca, std::string_view corpo, int arquivo,
                        std::uint64_t n, std::chrono::milliseconds espera) {
    if (arquivo < 0 || n == 0) return enviar_pedacos(socket, cabeca, corpo, false, espera);
    if (corpo.empty() && n <= CORPO_PEQUENO) {
        thread_local std::array<char, CORPO_PEQUENO> memoria;
        if (!ler_tudo(arquivo, memoria.data(), static_cast<std::size_t>(n))) return false;
        return enviar_pedacos(socket, cabeca, {memoria.data(), static_cast<std::size_t>(n)}, false, espera);
    }
    return enviar_pedacos(socket, cabeca, corpo, true, espera) && enviar_arquivo(socket, arquivo, n, espera);
}

// ---------------------------------------------------------------------------------------------
// Requisicao

Requisicao::Requisicao(std::optional<asio::ip::address> par, std::string metodo, std::string alvo,
                       Cabecalhos cabecalhos, std::shared_ptr<Saida> saida, bool manter_conexao,
                       bool http10)
    : par_(std::move(par)), metodo_(std::move(metodo)), alvo_(std::move(alvo)),
      cabecalhos_(std::move(cabecalhos)), saida_(std::move(saida)), manter_(manter_conexao),
      http10_(http10) {}

Requisicao::Requisicao(Requisicao&&) noexcept = default;

Requisicao& Requisicao::operator=(Requisicao&& outra) noexcept {
    if (this != &outra) {
        if (saida_) saida_->concluir(false);
        par_ = std::move(outra.par_);
        metodo_ = std::move(outra.metodo_);
        alvo_ = std::move(outra.alvo_);
        cabecalhos_ = std::move(outra.cabecalhos_);
        saida_ = std::move(outra.saida_);
        manter_ = outra.manter_;
        http10_ = outra.http10_;
    }
    return *this;
}

Requisicao::~Requisicao() {
    if (saida_) saida_->concluir(false);
}

std::optional<std::string_view> Requisicao::cabecalho(std::string_view nome) const {
    for (const auto& [n, v] : cabecalhos_)
        if (iguais_sem_caixa(n, nome)) return std::string_view(v);
    return std::nullopt;
}

bool Requisicao::eh_head() const { return iguais_sem_caixa(metodo_, "HEAD"); }

bool Requisicao::responder(std::uint16_t status, const Cabecalhos& cabecalhos, std::string_view corpo) {
    return enviar(status, cabecalhos, corpo, -1, corpo.size());
}

bool Requisicao::responder_arquivo(std::uint16_t status, const Cabecalhos& cabecalhos, int arquivo,
                                   std::uint64_t n) {
    return enviar(status, cabecalhos, {}, arquivo, n);
}

bool Requisicao::responder_texto(std::uint16_t status, std::string_view texto) {
    return enviar(status, {{"Content-Type", "text/plain"}}, texto, -1, texto.size());
}

bool Requisicao::enviar(std::uint16_t status, const Cabecalhos& cabecalhos, std::string_view corpo,
                        int arquivo, std::uint64_t n) {
    if (!saida_) return false;
    const auto motivo = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
    // Built in this thread's own buffer, which keeps its room from one answer to the next.
    thread_local std::string cabeca;
    cabeca.clear();
    char numero[24];
    cabeca += "HTTP/1.1 ";
    cabeca.append(numero, std::to_chars(numero, numero + sizeof numero, status).ptr);
    cabeca += ' ';
    cabeca.append(motivo.data(), motivo.size());
    cabeca += "\r\n";
    for (const auto& [nome, valor] : cabecalhos) {
        if (!eh_token(nome) || !eh_valor_ascii(valor)) continue;
        cabeca += nome;
        cabeca += ": ";
        cabeca += valor;
        cabeca += "\r\n";
    }
    cabeca += "Content-Length: ";
    cabeca.append(numero, std::to_chars(numero, numero + sizeof numero, n).ptr);
    cabeca += "\r\n";
    if (!manter_) cabeca += "Connection: close\r\n";
    else if (http10_) cabeca += "Connection: keep-alive\r\n";
    cabeca += "\r\n";

    const bool head = eh_head();
    const bool ok = head ? saida_->escrever(cabeca, {}, -1, 0)
                         : saida_->escrever(cabeca, corpo, arquivo, arquivo < 0 ? 0 : n);
    auto saida = std::move(saida_);
    saida->concluir(ok && manter_);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// SaidaSocket

SaidaSocket::SaidaSocket(int socket, std::chrono::milliseconds espera) : socket_(socket), espera_(espera) {}

SaidaSocket::~SaidaSocket() {
    if (socket_ >= 0) close(socket_);
}

bool SaidaSocket::escrever(std::string_view cabeca, std::string_view corpo, int arquivo, std::uint64_t n) {
    return socket_ >= 0 && escrever_no_socket(socket_, cabeca, corpo, arquivo, n, espera_);
}

void SaidaSocket::concluir(bool) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

// ---------------------------------------------------------------------------------------------
// The server
//
// The accepting thread puts every new connection in one epoll set, armed for one readiness
// report at a time (EPOLLONESHOT). The threads in `proxima` wait on that set themselves: the
// kernel gives each report to one of them, which reads and parses what has arrived; a complete
// request goes straight to its answer on that thread, an incomplete one re-arms the connection.
// After the answer the answering thread re-arms it for the next request. So a request normally
// costs one wake-up of one thread, as in a server with an event loop per worker.

class Conexao;

struct ServidorHttp::Interno {
    OpcoesHttp opcoes;
    asio::io_context aceite{1};
    tcp::acceptor aceitador{aceite};
    asio::steady_timer pausa_aceite{aceite};
    asio::steady_timer varredura{aceite};
    std::thread thread_aceite;
    std::uint16_t porta = 0;

    int epoll = -1;
    // Counts waiting requests (and, on stopping, wakes every waiter): level-triggered in `epoll`.
    int aviso = -1;

    std::mutex mutex;
    std::deque<Requisicao> fila;
    bool parado = false;
    // What `proxima` looks at before taking the lock: most turns find the queue empty.
    std::atomic<std::size_t> na_fila{0};
    std::atomic<bool> parado_leitura{false};

    // Every open connection; a connection leaves when it is closed.
    std::mutex mutex_conexoes;
    std::unordered_map<Conexao*, std::shared_ptr<Conexao>> conexoes;

    ~Interno();
    void aceitar();
    void aceitar_prontas();
    void varrer();
    void enfileirar(Requisicao requisicao);
    void avisar(std::uint64_t quantos);
    void esquecer(Conexao* conexao);
};

// A connection is either armed (in the epoll set, touched by nobody but the sweep, which may
// only shut it down) or held: by the thread that took its readiness report, then by the thread
// answering its request. Its lock orders each hand-over, and keeps the sweep from shutting down
// a socket that is being closed.
class Conexao final : public Saida, public std::enable_shared_from_this<Conexao> {
public:
    Conexao(ServidorHttp::Interno& servidor, int socket, std::optional<asio::ip::address> par)
        : servidor_(servidor), socket_(socket), par_(std::move(par)) {}

    ~Conexao() override {
        if (socket_ >= 0) ::close(socket_);
    }

    // On the accepting thread, once the connection is in the server's list.
    bool registrar() {
        std::lock_guard trava(mutex_);
        prazo_ = std::chrono::steady_clock::now() + servidor_.opcoes.espera_ociosa;
        armada_ = true;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = this;
        if (epoll_ctl(servidor_.epoll, EPOLL_CTL_ADD, socket_, &ev) == 0) return true;
        armada_ = false;
        return false;
    }

    // The sweep: shuts down an armed connection whose request is overdue, or every armed one
    // when the server stops; the readiness that follows closes it.
    void conferir_prazo(std::chrono::steady_clock::time_point agora) {
        std::lock_guard trava(mutex_);
        if (armada_ && !vencida_ && socket_ >= 0 && (agora >= prazo_ || servidor_.parado_leitura)) {
            vencida_ = true;
            ::shutdown(socket_, SHUT_RDWR);
        }
    }

    // A readiness report taken by this thread: a complete request, or nothing (the connection
    // is then armed again or closed).
    std::optional<Requisicao> pronta() {
        bool vencida;
        {
            std::lock_guard trava(mutex_);
            armada_ = false;
            vencida = vencida_;
        }
        if (vencida || servidor_.parado_leitura) {
            fechar();
            return std::nullopt;
        }
        return avancar();
    }

    bool escrever(std::string_view cabeca, std::string_view corpo, int arquivo, std::uint64_t n) override {
        return escrever_no_socket(socket_, cabeca, corpo, arquivo, n, servidor_.opcoes.espera_envio);
    }

    // The answering thread hands the connection back for its next request. A request already
    // received whole behind this one (pipelining) is queued for the next free thread.
    void concluir(bool manter) override {
        if (!manter || servidor_.parado_leitura) {
            fechar();
            return;
        }
        {
            std::lock_guard trava(mutex_);
            prazo_ = std::chrono::steady_clock::now() + servidor_.opcoes.espera_ociosa;
        }
        if (buffer_.size() == 0) {
            if (!armar()) fechar();
            return;
        }
        if (auto seguinte = avancar()) servidor_.enfileirar(std::move(*seguinte));
    }

private:
    // Parses what is buffered and, while that is not a whole request, what the socket has
    // waiting; when it has nothing more the connection is armed again.
    std::optional<Requisicao> avancar() {
        namespace he = beast::http;
        if (!parser_) {
            parser_.emplace();
            parser_->header_limit(static_cast<std::uint32_t>(servidor_.opcoes.limite_cabecalho));
            parser_->body_limit(servidor_.opcoes.limite_corpo);
        }
        for (;;) {
            while (buffer_.size() > 0 && !parser_->is_done()) {
                boost::system::error_code ec;
                const std::size_t usados = parser_->put(buffer_.data(), ec);
                buffer_.consume(usados);
                if (ec == he::error::need_more) break;
                if (ec) {
                    recusar(ec);
                    fechar();
                    return std::nullopt;
                }
                if (usados == 0) break;
            }
            if (parser_->is_done()) return requisicao();

            const auto espaco = buffer_.prepare(16 * 1024);
            const ssize_t n = ::recv(socket_, espaco.data(), espaco.size(), 0);
            if (n > 0) {
                buffer_.commit(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && armar()) return std::nullopt;
            fechar(); // the peer closed (mid-request or between requests) or the socket failed
            return std::nullopt;
        }
    }

    Requisicao requisicao() {
        auto& mensagem = parser_->get();
        Cabecalhos cabecalhos;
        cabecalhos.reserve(static_cast<std::size_t>(std::distance(mensagem.begin(), mensagem.end())));
        for (const auto& campo : mensagem)
            cabecalhos.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
        Requisicao r(par_, std::string(mensagem.method_string()), std::string(mensagem.target()),
                     std::move(cabecalhos), shared_from_this(), mensagem.keep_alive(), mensagem.version() == 10);
        parser_.reset();
        return r;
    }

    // False when the set refuses it (short of memory); the caller then closes it.
    bool armar() {
        std::lock_guard trava(mutex_);
        armada_ = true;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = this;
        if (epoll_ctl(servidor_.epoll, EPOLL_CTL_MOD, socket_, &ev) == 0) return true;
        armada_ = false;
        return false;
    }

    // The server's own answer to a request it could not read, best effort, before closing.
    void recusar(boost::system::error_code ec) {
        namespace he = beast::http;
        if (ec.category() != he::make_error_code(he::error::bad_target).category()) return;
        if (ec == he::error::end_of_stream || ec == he::error::partial_message) return;
        std::string_view texto = "400 Bad Request";
        if (ec == he::error::header_limit) texto = "431 Request Header Fields Too Large";
        else if (ec == he::error::body_limit) texto = "413 Payload Too Large";
        const std::string resposta = fmt::format(
            "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\n{}",
            texto, texto.substr(0, 3));
        ::send(socket_, resposta.data(), resposta.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Closed by the thread that holds it; it then leaves the server's list (and so its last
    // owner lets it go once no request holds it).
    void fechar() {
        {
            std::lock_guard trava(mutex_);
            if (socket_ < 0) return;
            armada_ = false;
            ::epoll_ctl(servidor_.epoll, EPOLL_CTL_DEL, socket_, nullptr);
            ::shutdown(socket_, SHUT_RDWR);
            ::close(socket_);
            socket_ = -1;
        }
        servidor_.esquecer(this);
    }

    ServidorHttp::Interno& servidor_;
    int socket_;
    std::optional<asio::ip::address> par_;
    beast::flat_buffer buffer_;
    std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
    std::chrono::steady_clock::time_point prazo_{};
    std::mutex mutex_;
    bool armada_ = false;
    bool vencida_ = false;
};

std::optional<asio::ip::address> endereco_do_par(int socket) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&a), &n) != 0) return std::nullopt;
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        return asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
        return asio::ip::address_v6(bytes, v6.sin6_scope_id);
    }
    return std::nullopt;
}

ServidorHttp::Interno::~Interno() {
    // Connections still open are closed with the list; nothing waits on the set any more.
    conexoes.clear();
    if (epoll >= 0) ::close(epoll);
    if (aviso >= 0) ::close(aviso);
}

void ServidorHttp::Interno::aceitar() {
    aceitador.async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
        if (ec == asio::error::operation_aborted || !aceitador.is_open()) return;
        aceitar_prontas();
    });
}

void ServidorHttp::Interno::aceitar_prontas() {
    for (;;) {
        const int fd = ::accept4(aceitador.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                aceitar();
                return;
            }
            // Out of descriptors and the like: pause instead of spinning, then go on.
            pausa_aceite.expires_after(std::chrono::milliseconds(50));
            pausa_aceite.async_wait([this](boost::system::error_code e) {
                if (!e) aceitar();
            });
            return;
        }
        int um = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        auto conexao = std::make_shared<Conexao>(*this, fd, endereco_do_par(fd));
        {
            std::lock_guard trava(mutex_conexoes);
            conexoes.emplace(conexao.get(), conexao);
        }
        if (!conexao->registrar()) esquecer(conexao.get());
    }
}

void ServidorHttp::Interno::varrer() {
    const auto agora = std::chrono::steady_clock::now();
    {
        std::lock_guard trava(mutex_conexoes);
        for (const auto& [_, conexao] : conexoes) conexao->conferir_prazo(agora);
    }
    if (parado_leitura) return;
    const auto passo = std::clamp(opcoes.espera_ociosa / 4, std::chrono::milliseconds(10),
                                  std::chrono::milliseconds(1000));
    varredura.expires_after(passo);
    varredura.async_wait([this](boost::system::error_code ec) {
        if (!ec) varrer();
    });
}

void ServidorHttp::Interno::esquecer(Conexao* conexao) {
    std::shared_ptr<Conexao> ultima; // released outside the lock
    std::lock_guard trava(mutex_conexoes);
    if (const auto i = conexoes.find(conexao); i != conexoes.end()) {
        ultima = std::move(i->second);
        conexoes.erase(i);
    }
}

void ServidorHttp::Interno::avisar(std::uint64_t quantos) {
    while (::write(aviso, &quantos, sizeof quantos) < 0 && errno == EINTR) {
    }
}

void ServidorHttp::Interno::enfileirar(Requisicao requisicao) {
    {
        std::lock_guard trava(mutex);
        if (parado) return; // dropping it closes the connection
        fila.push_back(std::move(requisicao));
        na_fila.store(fila.size(), std::memory_order_release);
    }
    avisar(1);
}

std::expected<std::shared_ptr<ServidorHttp>, std::string>
ServidorHttp::escutar(std::string_view endereco, std::uint16_t porta, OpcoesHttp opcoes) {
    auto interno = std::make_unique<Interno>();
    interno->opcoes = opcoes;
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(std::string(endereco), ec);
    if (ec) return std::unexpected(ec.message());
    const tcp::endpoint ponta(ip, porta);
    auto& a = interno->aceitador;
    // Close-on-exec from the start: a restarted launcher or a started program must not hold the port.
    const int fd = ::socket(ponta.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    a.assign(ponta.protocol(), fd, ec);
    if (ec) ::close(fd);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(ponta, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) a.non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    interno->porta = a.local_endpoint(ec).port();

    interno->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (interno->epoll < 0) return std::unexpected(std::system_category().message(errno));
    interno->aviso = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (interno->aviso < 0) return std::unexpected(std::system_category().message(errno));
    epoll_event ev{};
    ev.events = EPOLLIN; // level-triggered: every count wakes a waiter
    ev.data.ptr = nullptr;
    if (::epoll_ctl(interno->epoll, EPOLL_CTL_ADD, interno->aviso, &ev) != 0)
        return std::unexpected(std::system_category().message(errno));

    Interno* i = interno.get();
    i->aceitar();
    asio::post(i->aceite, [i] { i->varrer(); });
    i->thread_aceite = std::thread([i] {
        nomear_thread("ov-aceite");
        i->aceite.run();
    });
    return std::shared_ptr<ServidorHttp>(new ServidorHttp(std::move(interno)));
}

ServidorHttp::ServidorHttp(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}

ServidorHttp::~ServidorHttp() { parar(); }

std::uint16_t ServidorHttp::porta() const { return interno_->porta; }

std::optional<Requisicao> ServidorHttp::proxima() {
    Interno& i = *interno_;
    for (;;) {
        if (i.na_fila.load(std::memory_order_acquire) > 0 || i.parado_leitura.load(std::memory_order_acquire)) {
            std::lock_guard trava(i.mutex);
            if (i.parado) return std::nullopt;
            if (!i.fila.empty()) {
                Requisicao requisicao = std::move(i.fila.front());
                i.fila.pop_front();
                i.na_fila.store(i.fila.size(), std::memory_order_release);
                return requisicao;
            }
        }
        // Nothing to answer: wait for a connection with bytes, or for a queued request.
        epoll_event ev{};
        const int n = ::epoll_wait(i.epoll, &ev, 1, -1);
        if (n < 0 && errno != EINTR) return std::nullopt;
        if (n <= 0) continue;
        if (ev.data.ptr == nullptr) {
            std::uint64_t um;
            if (::read(i.aviso, &um, sizeof um) < 0) {
                // another waiter took the count first
            }
            continue;
        }
        auto requisicao = static_cast<Conexao*>(ev.data.ptr)->pronta();
        if (!requisicao) continue;
        if (i.parado_leitura.load(std::memory_order_acquire)) return std::nullopt; // dropping it closes the connection
        return requisicao;
    }
}

void ServidorHttp::parar() {
    Interno& i = *interno_;
    std::deque<Requisicao> pendentes;
    {
        std::lock_guard trava(i.mutex);
        if (i.parado) return;
        i.parado = true;
        pendentes.swap(i.fila);
        i.na_fila.store(0, std::memory_order_release);
        i.parado_leitura = true;
    }
    pendentes.clear();

    asio::post(i.aceite, [&i] {
        boost::system::error_code ec;
        i.aceitador.close(ec);
        i.pausa_aceite.cancel();
        i.varredura.cancel();
    });
    i.thread_aceite.join();

    // Every thread waiting in `proxima` wakes and returns; the connections are closed with the
    // server.
    i.avisar(std::uint64_t{1} << 40);
}

} // namespace orvalda::servidor_local::http
