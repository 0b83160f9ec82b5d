// The local server under load, and against nginx serving the same folder on loopback.
//
// 1. Load: 64 keep-alive connections and 200 idle ones (connected, sending nothing); 100,000
//    requests of 4 KiB files in all, every body compared with the file; any error fails the run.
// 2. Throughput against nginx, on equal terms:
//    - Both servers run as processes of their own, started the same way, serving the same
//      folder on 127.0.0.1, and the CPU of each is read from /proc (user + system of the whole
//      process, nginx's master and workers summed) over each measured run.
//    - nginx runs as a static server is normally run (sendfile, tcp_nopush, tcp_nodelay, the
//      system's mime types, keep-alive), with our worker count (6) and also with
//      `worker_processes auto`. Its access log is off because ours keeps none, and keep-alive
//      has no request limit because ours has none, so both do the same work per request.
//      Every request carries the same cookie header to both.
//    - 4 KiB: wrk with as many threads as it needs not to be the bottleneck (its own CPU is
//      printed as a share of its threads' time), 8 and 64 connections. 256 MiB: our own client,
//      one thread per connection, that parses each answer's head and then drops the body in the
//      kernel (recv with MSG_TRUNC, no copy), so the client costs next to nothing and the figure
//      is the server's. The rate is the body bytes that arrived within the measured time; a wait
//      for bytes may last 60 s, longer than one answer takes. Ours answers six requests at a
//      time, bodies included, so at 64 connections the others wait their turn, where nginx
//      interleaves all 64.
//    - Five rounds; in every round each case runs once against each server, the order of the
//      servers turning from round to round. Each figure is min/median/max over the rounds, and
//      each `ratio:` line is the median of the per-round ratios (ours / nginx), with what it
//      means in words.
//
// Needs the `nginx` and `wrk` programs. Other work on the machine makes the figures noisy; the
// CPU per request is the steadier of the two.
#include "servidor_local/estado.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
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
constexpr int RODADAS = 5;
constexpr int SEGUNDOS_POR_MEDIDA = 3;

std::string conteudo_pequeno(int i) {
    std::string s(TAMANHO_PEQUENO, '\0');
    for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>('a' + (i * 7 + j * 13) % 26);
    return s;
}

int conectar(std::uint16_t porta, int segundos = 30) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval espera{segundos, 0};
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
    fmt::print("load: {} of {} requests answered, {} errors, {} idle connections held open, {:.0f} req/s, p99 {:.2f} ms\n",
               respondidos, PEDIDOS, erros.load() + (PEDIDOS - respondidos - erros.load()), abertas,
               respondidos / segundos, percentil(todas, 0.99));
    return erros == 0 && respondidos == PEDIDOS;
}

// ---------------------------------------------------------------------------------------------
// Processes and their CPU

// Fields of /proc/<pid>/stat after the command name: state is field 3, ppid 4, utime 14, stime 15.
std::vector<std::string> campos_stat(const fs::path& arquivo) {
    std::ifstream f(arquivo);
    std::string texto((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::string> campos;
    const auto fim = texto.rfind(')');
    if (fim == std::string::npos) return campos;
    std::istringstream resto(texto.substr(fim + 2));
    campos.resize(3); // fields 0 to 2 (pid, comm) are not kept
    for (std::string c; resto >> c;) campos.push_back(c);
    return campos;
}

// CPU seconds (user + system, every thread) used so far by a process and its child processes
// that are still running (nginx's workers).
double cpu_servidor(pid_t pid) {
    auto cpu = [](const std::vector<std::string>& c) {
        if (c.size() <= 15) return 0.0;
        return (std::stod(c[14]) + std::stod(c[15])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    double total = cpu(campos_stat(fmt::format("/proc/{}/stat", pid)));
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto c = campos_stat(e.path() / "stat");
        if (c.size() > 15 && std::stoi(c[4]) == pid) total += cpu(c);
    }
    return total;
}

// Starts a program with its standard output on a pipe; `saida` gets the read end.
pid_t iniciar(const std::vector<std::string>& argumentos, int* saida) {
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&acoes);
    close(tubo[1]);
    if (saida) *saida = tubo[0];
    else close(tubo[0]);
    return pid;
}

// Runs a program to its end: its standard output, and the CPU seconds it used.
std::pair<std::string, double> executar(const std::vector<std::string>& argumentos) {
    int saida = -1;
    const pid_t pid = iniciar(argumentos, &saida);
    std::string texto;
    char bloco[4096];
    for (ssize_t n; saida >= 0 && (n = read(saida, bloco, sizeof bloco)) > 0;) texto.append(bloco, static_cast<std::size_t>(n));
    if (saida >= 0) close(saida);
    rusage uso{};
    int status = 0;
    if (pid > 0) wait4(pid, &status, 0, &uso);
    const double cpu = static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
                       static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
    return {texto, cpu};
}

// ---------------------------------------------------------------------------------------------
// The servers

struct Servidor {
    std::string nome;
    pid_t pid = -1;
    std::uint16_t porta = 0;
};

void parar(Servidor& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }
    s.pid = -1;
}

bool esperar_porta(std::uint16_t porta) {
    for (int i = 0; i < 200; ++i) {
        const int fd = conectar(porta);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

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

std::optional<Servidor> iniciar_nginx(const fs::path& raiz, const fs::path& pasta, const std::string& trabalhadores) {
    const fs::path prefixo = raiz / fmt::format("nginx-{}", trabalhadores);
    fs::create_directories(prefixo / "logs");
    fs::create_directories(prefixo / "tmp");
    const std::uint16_t porta = porta_livre();
    const fs::path conf = prefixo / "nginx.conf";
    const bool tipos = fs::exists("/etc/nginx/mime.types");
    std::ofstream(conf) << fmt::format(R"(daemon off;
master_process on;
worker_processes {3};
user root root;
pid {0}/nginx.pid;
error_log {0}/logs/error.log error;
events {{ worker_connections 4096; }}
http {{
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  {4}
  default_type application/octet-stream;
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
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
)", prefixo.string(), porta, pasta.string(), trabalhadores, tipos ? "include /etc/nginx/mime.types;" : "");
    Servidor s{fmt::format("nginx {}", trabalhadores), -1, porta};
    s.pid = iniciar({"nginx", "-p", prefixo.string(), "-c", conf.string()}, nullptr);
    if (s.pid <= 0 || !esperar_porta(porta)) {
        parar(s);
        return std::nullopt;
    }
    return s;
}

// Ours, in a process of its own like nginx: this program again with `--servir`. Gives the
// server and the cookie its window would get.
std::optional<std::pair<Servidor, std::string>> iniciar_nosso(const fs::path& pasta) {
    int saida = -1;
    Servidor s{"ours", -1, 0};
    s.pid = iniciar({"/proc/self/exe", "--servir", pasta.string()}, &saida);
    if (s.pid <= 0) return std::nullopt;
    std::string linha;
    char c;
    while (read(saida, &c, 1) == 1 && c != '\n') linha += c;
    close(saida);
    const auto espaco = linha.find(' ');
    if (espaco == std::string::npos) {
        parar(s);
        return std::nullopt;
    }
    s.porta = static_cast<std::uint16_t>(std::stoi(linha.substr(0, espaco)));
    const std::string chave = linha.substr(espaco + 1);

    const int fd = conectar(s.porta);
    const std::string pedido = fmt::format("GET /?ov_chave={} HTTP/1.1\r\nHost: x\r\n\r\n", chave);
    send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
    char bloco[4096];
    const ssize_t n = recv(fd, bloco, sizeof bloco, 0);
    close(fd);
    const std::string resposta(bloco, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto i = resposta.find("ov_tranca=");
    if (i == std::string::npos) {
        parar(s);
        return std::nullopt;
    }
    return std::pair{s, resposta.substr(i, resposta.find(';', i) - i)};
}

// The body of `--servir`: the server of the product on any free port, its port and key on one
// line, then it answers until it is ended.
int servir(const fs::path& pasta) {
    DependenciasServidor deps;
    deps.resolver_pasta_cliente = [&] { return std::expected<fs::path, orvalda::MensagemErro>(pasta); };
    deps.acao_fechar = [] {};
    deps.gravar_idioma = [](const fs::path&, std::string_view) -> std::expected<void, orvalda::MensagemErro> { return {}; };
    static EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0});
    const auto servidor = estado.garantir(deps);
    if (!servidor) {
        fmt::print(stderr, "{}\n", servidor.error());
        return 1;
    }
    fmt::print("{} {}\n", servidor->url.substr(17, servidor->url.size() - 18), servidor->chave);
    std::fflush(stdout);
    for (;;) pause();
}

// ---------------------------------------------------------------------------------------------
// Measures

struct Medida {
    double taxa = 0;         // requests/s (4 KiB) or MiB/s (256 MiB)
    double cpu_servidor = 0; // server CPU µs per request (4 KiB) or ms per GiB (256 MiB)
    double cpu_cliente = 0;  // the client's CPU as a share of its threads' time
};

int threads_wrk(int conexoes) { return std::min(conexoes, 4); }

std::optional<Medida> medir_pequeno(const Servidor& s, const std::string& cookie, int conexoes) {
    const int threads = threads_wrk(conexoes);
    const double antes = cpu_servidor(s.pid);
    const auto [saida, cpu_wrk] =
        executar({"wrk", fmt::format("-t{}", threads), fmt::format("-c{}", conexoes), fmt::format("-d{}s", SEGUNDOS_POR_MEDIDA),
                  "--timeout", "30s", "-H", fmt::format("Cookie: {}", cookie),
                  fmt::format("http://127.0.0.1:{}/p000.bin", s.porta)});
    const double cpu = cpu_servidor(s.pid) - antes;
    std::smatch m;
    if (!std::regex_search(saida, m, std::regex(R"(([0-9]+) requests in ([0-9.]+)(ms|s|m)\b)"))) {
        fmt::print(stderr, "wrk gave no result:\n{}\n", saida);
        return std::nullopt;
    }
    const double pedidos = std::stod(m[1]);
    const double segundos = std::stod(m[2]) * (m[3] == "m" ? 60 : m[3] == "ms" ? 0.001 : 1);
    if (std::regex_search(saida, m, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))")) ||
        std::regex_search(saida, m, std::regex(R"(Socket errors:[^\n]*)"))) {
        fmt::print(stderr, "wrk error against {}: {}\n", s.nome, m[0].str());
        return std::nullopt;
    }
    if (pedidos <= 0) return std::nullopt;
    return Medida{pedidos / segundos, cpu * 1e6 / pedidos, cpu_wrk / (threads * segundos)};
}

// Asks for the big file again and again on each connection, reading every head and dropping
// every body in the kernel; counts the body bytes that arrived within the measured time.
std::optional<Medida> medir_grande(const Servidor& s, const std::string& cookie, int conexoes) {
    const std::string pedido =
        fmt::format("GET /grande.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {}\r\n\r\n", cookie);
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> falhou{false};
    const double antes = cpu_servidor(s.pid);
    rusage uso_antes{};
    getrusage(RUSAGE_SELF, &uso_antes);
    const auto inicio = Relogio::now();
    const auto fim = inicio + std::chrono::seconds(SEGUNDOS_POR_MEDIDA);
    std::vector<std::thread> threads;
    for (int t = 0; t < conexoes; ++t)
        threads.emplace_back([&] {
            const int fd = conectar(s.porta, 60);
            if (fd < 0) {
                falhou = true;
                return;
            }
            // The body is dropped without a copy, but the buffer is as long as what is asked for.
            std::vector<char> cabeca(1 << 20);
            std::uint64_t meus = 0;
            while (Relogio::now() < fim && !falhou) {
                if (send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size())) {
                    falhou = true;
                    break;
                }
                // The head: peeked, then taken up to its end so the body stays in the kernel.
                std::size_t tamanho_cabeca = 0;
                std::uint64_t declarado = 0;
                bool a_tempo = true;
                for (;;) {
                    // A connection still waiting for its turn when the time is up just stops.
                    pollfd p{fd, POLLIN, 0};
                    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
                    if (resta.count() <= 0 || poll(&p, 1, static_cast<int>(resta.count()) + 1) == 0) {
                        a_tempo = false;
                        break;
                    }
                    const ssize_t n = recv(fd, cabeca.data(), 16384, MSG_PEEK);
                    if (n <= 0) {
                        falhou = true;
                        break;
                    }
                    const std::string_view visto(cabeca.data(), static_cast<std::size_t>(n));
                    const auto f = visto.find("\r\n\r\n");
                    if (f == std::string_view::npos) {
                        std::this_thread::yield();
                        continue;
                    }
                    const auto cl = visto.find("Content-Length: ");
                    if (!visto.starts_with("HTTP/1.1 200") || cl == std::string_view::npos || cl > f) {
                        falhou = true;
                        break;
                    }
                    declarado = std::strtoull(cabeca.data() + cl + 16, nullptr, 10);
                    tamanho_cabeca = f + 4;
                    break;
                }
                if (falhou || !a_tempo) break;
                recv(fd, cabeca.data(), tamanho_cabeca, MSG_WAITALL);
                if (declarado != TAMANHO_GRANDE) {
                    falhou = true;
                    break;
                }
                for (std::uint64_t falta = declarado; falta > 0 && Relogio::now() < fim;) {
                    const ssize_t n = recv(fd, cabeca.data(), std::min<std::uint64_t>(falta, 1 << 20), MSG_TRUNC);
                    if (n <= 0) {
                        falhou = true;
                        break;
                    }
                    falta -= static_cast<std::uint64_t>(n);
                    meus += static_cast<std::uint64_t>(n);
                }
            }
            close(fd);
            bytes += meus;
        });
    for (auto& t : threads) t.join();
    // Bytes count only while the time runs, so the rate is over exactly that time.
    const double segundos = SEGUNDOS_POR_MEDIDA;
    const double cpu = cpu_servidor(s.pid) - antes;
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    const auto em_s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    const double cpu_cliente = em_s(uso.ru_utime) + em_s(uso.ru_stime) - em_s(uso_antes.ru_utime) - em_s(uso_antes.ru_stime);
    if (falhou || bytes == 0) {
        fmt::print(stderr, "the large-file client failed against {}\n", s.nome);
        return std::nullopt;
    }
    const double gib = static_cast<double>(bytes.load()) / (1024.0 * 1024 * 1024);
    return Medida{gib * 1024 / segundos, cpu * 1e3 / gib, cpu_cliente / (conexoes * segundos)};
}

struct Resumo {
    double minimo, mediana, maximo;
};

Resumo resumir(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

std::string faixa(const std::vector<double>& v, int casas) {
    const auto r = resumir(v);
    return fmt::format("{:.{}f}/{:.{}f}/{:.{}f}", r.minimo, casas, r.mediana, casas, r.maximo, casas);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string_view(argv[1]) == "--servir") return servir(argv[2]);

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
    std::vector<Servidor> servidores;
    std::string cookie;
    auto nosso = iniciar_nosso(pasta);
    auto nginx_6 = iniciar_nginx(raiz, pasta, std::to_string(TRABALHADORES));
    auto nginx_auto = iniciar_nginx(raiz, pasta, "auto");
    if (!nosso || !nginx_6 || !nginx_auto) {
        fmt::print(stderr, "one of the servers did not start\n");
        codigo = 1;
    } else {
        cookie = nosso->second;
        servidores = {nosso->first, *nginx_6, *nginx_auto};
        if (!carga(servidores[0].porta, cookie)) codigo = 1;
    }

    struct Caso {
        std::string nome;
        bool grande;
        int conexoes;
        // [server][round]
        std::vector<std::vector<Medida>> medidas;
    };
    std::vector<Caso> casos = {{"4 KiB", false, 8, {}}, {"4 KiB", false, 64, {}},
                               {"256 MiB", true, 8, {}}, {"256 MiB", true, 64, {}}};
    for (auto& c : casos) c.medidas.resize(servidores.size());

    for (int rodada = 0; rodada < RODADAS && codigo == 0; ++rodada) {
        for (auto& caso : casos) {
            for (std::size_t k = 0; k < servidores.size() && codigo == 0; ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(rodada)) % servidores.size();
                const auto m = caso.grande ? medir_grande(servidores[i], cookie, caso.conexoes)
                                           : medir_pequeno(servidores[i], cookie, caso.conexoes);
                if (!m) codigo = 1;
                else caso.medidas[i].push_back(*m);
            }
        }
    }

    if (codigo == 0) {
        fmt::print("{} interleaved rounds of {} s per server and case; min/median/max\n", RODADAS, SEGUNDOS_POR_MEDIDA);
        for (const auto& caso : casos) {
            const char* unidade = caso.grande ? "MiB/s" : "req/s";
            const char* unidade_cpu = caso.grande ? "ms of CPU per GiB" : "us of CPU per request";
            for (std::size_t i = 0; i < servidores.size(); ++i) {
                std::vector<double> taxa, cpu, cliente;
                for (const auto& m : caso.medidas[i]) {
                    taxa.push_back(m.taxa);
                    cpu.push_back(m.cpu_servidor);
                    cliente.push_back(m.cpu_cliente * 100);
                }
                fmt::print("{} at {} connections, {:>12}: {} {}, {} {}, client busy {}%\n", caso.nome, caso.conexoes,
                           servidores[i].nome, faixa(taxa, 0), unidade, faixa(cpu, caso.grande ? 0 : 1), unidade_cpu,
                           faixa(cliente, 0));
            }
            for (std::size_t i = 1; i < servidores.size(); ++i) {
                std::vector<double> razao, razao_cpu;
                for (int r = 0; r < RODADAS; ++r) {
                    razao.push_back(caso.medidas[0][r].taxa / caso.medidas[i][r].taxa);
                    razao_cpu.push_back(caso.medidas[0][r].cpu_servidor / caso.medidas[i][r].cpu_servidor);
                }
                const auto r = resumir(razao);
                const auto rc = resumir(razao_cpu);
                fmt::print("ratio: {:.3f}  ({} at {} connections, {} ours / {}; above 1 ours is faster{}; "
                           "per round {:.3f}/{:.3f}/{:.3f}; CPU ours / {}: {:.2f}, below 1 ours spends less)\n",
                           r.mediana, caso.nome, caso.conexoes, unidade, servidores[i].nome,
                           !caso.grande && i == 1 ? "; goal >= 0.8" : "", r.minimo, r.mediana, r.maximo,
                           servidores[i].nome, rc.mediana);
            }
        }
    }

    for (auto& s : servidores) parar(s);
    if (servidores.empty()) {
        if (nosso) parar(nosso->first);
        if (nginx_6) parar(*nginx_6);
        if (nginx_auto) parar(*nginx_auto);
    }
    std::error_code ec;
    fs::remove_all(raiz, ec);
    return codigo;
}
