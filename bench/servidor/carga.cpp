// The local server under load, and against nginx serving the same folder on loopback.
//
// 1. Load: 64 keep-alive connections and 200 idle ones (connected, sending nothing); 100,000
//    requests of 4 KiB files in all, every body compared with the file; any error fails the run.
// 2. Throughput, measured in this run with wrk against our server and against nginx (one worker
//    process, loopback, same folder): requests/s for a 4 KiB file and MB/s for a 256 MiB file,
//    best of three alternating rounds each, with the latency p99 of the best rounds.
//
// Prints one `ratio:` line per comparison (ours / nginx). Needs the `nginx` and `wrk` programs.
#include "servidor_local/estado.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvalda::servidor_local;
using Relogio = std::chrono::steady_clock;

constexpr int ARQUIVOS_PEQUENOS = 64;
constexpr std::size_t TAMANHO_PEQUENO = 4096;
constexpr std::uint64_t TAMANHO_GRANDE = 256ull * 1024 * 1024;
constexpr int CONEXOES_ATIVAS = 64;
constexpr int CONEXOES_OCIOSAS = 200;
constexpr int PEDIDOS = 100000;

std::string conteudo_pequeno(int i) {
    std::string s(TAMANHO_PEQUENO, '\0');
    for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>('a' + (i * 7 + j * 13) % 26);
    return s;
}

int conectar(std::uint16_t porta) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval espera{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
    int um = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One keep-alive connection that reads answers framed by Content-Length.
class Cliente {
public:
    explicit Cliente(std::uint16_t porta) : fd_(conectar(porta)) {}
    ~Cliente() {
        if (fd_ >= 0) close(fd_);
    }
    bool pedir(const std::string& pedido, int& status, std::string& corpo) {
        if (fd_ < 0 || send(fd_, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size()))
            return false;
        std::size_t fim;
        while ((fim = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!receber()) return false;
        const std::string_view cabeca(buffer_.data(), fim);
        if (!cabeca.starts_with("HTTP/1.1 ")) return false;
        status = std::atoi(buffer_.c_str() + 9);
        const auto cl = cabeca.find("Content-Length: ");
        if (cl == std::string_view::npos) return false;
        const std::size_t tamanho = std::strtoull(buffer_.c_str() + cl + 16, nullptr, 10);
        buffer_.erase(0, fim + 4);
        while (buffer_.size() < tamanho)
            if (!receber()) return false;
        corpo.assign(buffer_, 0, tamanho);
        buffer_.erase(0, tamanho);
        return true;
    }

private:
    bool receber() {
        char bloco[16384];
        const ssize_t n = recv(fd_, bloco, sizeof bloco, 0);
        if (n <= 0) return false;
        buffer_.append(bloco, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
};

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

bool carga(std::uint16_t porta, const std::string& cookie) {
    std::vector<int> ociosas;
    for (int i = 0; i < CONEXOES_OCIOSAS; ++i) ociosas.push_back(conectar(porta));
    std::vector<std::string> esperados;
    for (int i = 0; i < ARQUIVOS_PEQUENOS; ++i) esperados.push_back(conteudo_pequeno(i));

    std::atomic<int> proximo{0}, erros{0};
    std::vector<std::vector<double>> latencias(CONEXOES_ATIVAS);
    const auto inicio = Relogio::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < CONEXOES_ATIVAS; ++t)
        threads.emplace_back([&, t] {
            Cliente c(porta);
            std::string corpo;
            for (int n; (n = proximo++) < PEDIDOS;) {
                const int i = n % ARQUIVOS_PEQUENOS;
                const std::string pedido =
                    fmt::format("GET /p{:03}.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {}\r\n\r\n", i, cookie);
                int status = 0;
                const auto antes = Relogio::now();
                if (!c.pedir(pedido, status, corpo) || status != 200 || corpo != esperados[i]) {
                    erros++;
                    return; // a broken connection ends this client; its requests count as errors below
                }
                latencias[t].push_back(std::chrono::duration<double, std::milli>(Relogio::now() - antes).count());
            }
        });
    for (auto& t : threads) t.join();
    const double segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    std::vector<double> todas;
    for (auto& l : latencias) todas.insert(todas.end(), l.begin(), l.end());
    const int abertas = static_cast<int>(std::count_if(ociosas.begin(), ociosas.end(), [](int fd) { return fd >= 0; }));
    for (int fd : ociosas)
        if (fd >= 0) close(fd);
    const int respondidos = static_cast<int>(todas.size());
    fmt::print("carga: {} pedidos respondidos de {}, {} erros, {} conexões ociosas abertas, {:.0f} pedidos/s, p99 {:.2f} ms\n",
               respondidos, PEDIDOS, erros.load() + (PEDIDOS - respondidos - erros.load()), abertas,
               respondidos / segundos, percentil(todas, 0.99));
    return erros == 0 && respondidos == PEDIDOS;
}

// ---------------------------------------------------------------------------------------------

struct Medida {
    double pedidos_s = 0;
    double mb_s = 0;
    double p99_ms = 0;
    double cpu_us_por_pedido = 0;
};

// CPU seconds (user + system) used so far by a process, or by this one when `pid` is 0.
double cpu_de(pid_t pid) {
    std::ifstream f(pid == 0 ? std::string("/proc/self/stat") : fmt::format("/proc/{}/stat", pid));
    std::string texto((std::istreambuf_iterator<char>(f)), {});
    const auto fim = texto.rfind(')');
    if (fim == std::string::npos) return 0;
    std::istringstream resto(texto.substr(fim + 2));
    std::string campo;
    double utime = 0, stime = 0;
    for (int i = 3; resto >> campo; ++i) {
        if (i == 14) utime = std::stod(campo);
        if (i == 15) {
            stime = std::stod(campo);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU of a server: this process, or nginx's master and its workers.
double cpu_servidor(pid_t mestre) {
    if (mestre == 0) return cpu_de(0);
    double total = cpu_de(mestre);
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string texto((std::istreambuf_iterator<char>(f)), {});
        const auto fim = texto.rfind(')');
        if (fim == std::string::npos) continue;
        std::istringstream resto(texto.substr(fim + 2));
        std::string estado;
        pid_t pai = 0;
        resto >> estado >> pai;
        if (pai == mestre) total += cpu_de(std::stoi(nome));
    }
    return total;
}

double em_ms(const std::string& numero, const std::string& unidade) {
    const double v = std::stod(numero);
    if (unidade == "us") return v / 1000;
    if (unidade == "s") return v * 1000;
    if (unidade == "m") return v * 60000;
    return v;
}

double em_mb(const std::string& numero, const std::string& unidade) {
    const double v = std::stod(numero);
    if (unidade == "B") return v / (1024.0 * 1024);
    if (unidade == "KB") return v / 1024;
    if (unidade == "GB") return v * 1024;
    return v;
}

std::optional<Medida> wrk(const std::string& url, const std::string& cookie, int threads, int conexoes, int segundos,
                          pid_t servidor) {
    const double cpu_antes = cpu_servidor(servidor);
    const std::string comando = fmt::format("wrk -t{} -c{} -d{}s --latency -H 'Cookie: {}' '{}' 2>&1", threads,
                                            conexoes, segundos, cookie, url);
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return std::nullopt;
    std::string saida;
    char bloco[4096];
    while (const std::size_t n = fread(bloco, 1, sizeof bloco, p)) saida.append(bloco, n);
    pclose(p);
    const double cpu = cpu_servidor(servidor) - cpu_antes;
    std::smatch m;
    Medida medida;
    if (!std::regex_search(saida, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
        fmt::print(stderr, "wrk sem resultado:\n{}\n", saida);
        return std::nullopt;
    }
    medida.pedidos_s = std::stod(m[1]);
    if (medida.pedidos_s > 0) medida.cpu_us_por_pedido = cpu * 1e6 / (medida.pedidos_s * segundos);
    if (std::regex_search(saida, m, std::regex(R"(Transfer/sec:\s+([0-9.]+)([KMG]?B))"))) medida.mb_s = em_mb(m[1], m[2]);
    if (std::regex_search(saida, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m)\b)"))) medida.p99_ms = em_ms(m[1], m[2]);
    if (std::regex_search(saida, m, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))")) ||
        std::regex_search(saida, m, std::regex(R"(Socket errors:[^\n]*)")))
        fmt::print("  aviso do wrk em {}: {}\n", url, m[0].str());
    return medida;
}

class Nginx {
public:
    Nginx(const fs::path& raiz, const fs::path& pasta, std::uint16_t porta) : prefixo_(raiz / "nginx") {
        fs::create_directories(prefixo_ / "logs");
        const fs::path conf = prefixo_ / "nginx.conf";
        std::ofstream(conf) << fmt::format(R"(daemon off;
master_process on;
worker_processes 1;
user root root;
pid {0}/nginx.pid;
error_log {0}/logs/error.log error;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  types {{ application/octet-stream bin; }}
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  server {{
    listen 127.0.0.1:{1};
    root {2};
    add_header Cache-Control no-store;
  }}
}}
)", prefixo_.string(), porta, pasta.string());
        const std::string p = prefixo_.string(), c = conf.string();
        const char* argv[] = {"nginx", "-p", p.c_str(), "-c", c.c_str(), nullptr};
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            const int fd = conectar(porta);
            if (fd >= 0) {
                close(fd);
                pronto_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool pronto() const { return pronto_; }
    pid_t pid() const { return pid_; }

private:
    fs::path prefixo_;
    pid_t pid_ = -1;
    bool pronto_ = false;
};

std::uint16_t porta_livre() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    char modelo[] = "/tmp/ov-bench-servidor-XXXXXX";
    const fs::path raiz = mkdtemp(modelo);
    chmod(raiz.c_str(), 0755);
    const fs::path pasta = raiz / "cliente";
    fs::create_directories(pasta);
    for (int i = 0; i < ARQUIVOS_PEQUENOS; ++i)
        std::ofstream(pasta / fmt::format("p{:03}.bin", i), std::ios::binary) << conteudo_pequeno(i);
    {
        std::ofstream grande(pasta / "grande.bin", std::ios::binary);
        std::string bloco(1 << 20, 'g');
        for (std::uint64_t i = 0; i < TAMANHO_GRANDE / bloco.size(); ++i) grande << bloco;
    }

    int codigo = 0;
    {
        DependenciasServidor deps;
        deps.resolver_pasta_cliente = [&] { return std::expected<fs::path, orvalda::MensagemErro>(pasta); };
        deps.acao_fechar = [] {};
        deps.gravar_idioma = [](const fs::path&, std::string_view) -> std::expected<void, orvalda::MensagemErro> { return {}; };
        EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0});
        const auto servidor = estado.garantir(deps);
        if (!servidor) {
            fmt::print(stderr, "{}\n", servidor.error());
            return 1;
        }
        const auto porta = static_cast<std::uint16_t>(std::stoi(servidor->url.substr(17)));

        // The cookie, as the window gets it.
        std::string cookie;
        {
            const int fd = conectar(porta);
            const std::string pedido = fmt::format("GET /?ov_chave={} HTTP/1.1\r\nHost: x\r\n\r\n", servidor->chave);
            send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
            char bloco[4096];
            const ssize_t n = recv(fd, bloco, sizeof bloco, 0);
            close(fd);
            const std::string resposta(bloco, n > 0 ? static_cast<std::size_t>(n) : 0);
            const auto i = resposta.find("ov_tranca=");
            if (i == std::string::npos) return 1;
            cookie = resposta.substr(i, resposta.find(';', i) - i);
        }

        if (!carga(porta, cookie)) codigo = 1;

        const std::uint16_t porta_nginx = porta_livre();
        Nginx nginx(raiz, pasta, porta_nginx);
        if (!nginx.pronto()) {
            fmt::print(stderr, "nginx não subiu\n");
            return 1;
        }
        const auto nosso = fmt::format("http://127.0.0.1:{}/", porta);
        const auto deles = fmt::format("http://127.0.0.1:{}/", porta_nginx);

        auto melhor = [](std::optional<Medida>& a, const std::optional<Medida>& b, bool por_mb) {
            if (b && (!a || (por_mb ? b->mb_s > a->mb_s : b->pedidos_s > a->pedidos_s))) a = b;
        };
        std::optional<Medida> p_nosso, p_nginx, g_nosso, g_nginx;
        for (int rodada = 0; rodada < 3; ++rodada) {
            melhor(p_nosso, wrk(nosso + "p000.bin", cookie, 2, 64, 4, 0), false);
            melhor(p_nginx, wrk(deles + "p000.bin", cookie, 2, 64, 4, nginx.pid()), false);
        }
        for (int rodada = 0; rodada < 3; ++rodada) {
            melhor(g_nosso, wrk(nosso + "grande.bin", cookie, 1, 2, 5, 0), true);
            melhor(g_nginx, wrk(deles + "grande.bin", cookie, 1, 2, 5, nginx.pid()), true);
        }
        if (!p_nosso || !p_nginx || !g_nosso || !g_nginx) return 1;
        fmt::print("4 KiB: nosso {:.0f} pedidos/s (p99 {:.2f} ms, {:.1f} us de CPU por pedido), "
                   "nginx {:.0f} pedidos/s (p99 {:.2f} ms, {:.1f} us de CPU por pedido)\n",
                   p_nosso->pedidos_s, p_nosso->p99_ms, p_nosso->cpu_us_por_pedido, p_nginx->pedidos_s,
                   p_nginx->p99_ms, p_nginx->cpu_us_por_pedido);
        fmt::print("ratio: {:.3f}  (arquivo de 4 KiB, pedidos/s, nosso / nginx; meta >= 0.8)\n",
                   p_nosso->pedidos_s / p_nginx->pedidos_s);
        fmt::print("256 MiB: nosso {:.0f} MB/s (p99 {:.0f} ms), nginx {:.0f} MB/s (p99 {:.0f} ms)\n", g_nosso->mb_s,
                   g_nosso->p99_ms, g_nginx->mb_s, g_nginx->p99_ms);
        fmt::print("ratio: {:.3f}  (arquivo de 256 MiB, MB/s, nosso / nginx; meta >= 0.9)\n", g_nosso->mb_s / g_nginx->mb_s);
    }
    std::error_code ec;
    fs::remove_all(raiz, ec);
    return codigo;
}
