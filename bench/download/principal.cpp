// Downloads one 256 MiB file from nginx over HTTPS on 127.0.0.1 with `baixar_url` (SHA-256
// included) and, in the same run, with the curl command-line tool writing to a file. Prints the
// best time of each, `ratio:` (ours / curl), and the peak memory of our download above the
// process's resident size just before it.
#include "apoio/certificados.hpp"
#include "nucleo/conexao.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace orvalda;
using Relogio = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr std::uint64_t TAMANHO = 256ull << 20;
constexpr int RODADAS = 3;

long kib_de(const char* campo) {
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind(campo, 0) == 0) return std::stol(linha.substr(std::string(campo).size()));
    return -1;
}

pid_t iniciar(std::vector<std::string> argumentos) {
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int esperar(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main() {
    char modelo[] = "/tmp/orvalda-bench-XXXXXX";
    fs::path pasta = mkdtemp(modelo);
    fs::create_directories(pasta / "www");
    {
        std::ofstream arquivo(pasta / "www" / "grande.bin", std::ios::binary);
        std::string bloco(1 << 20, '\0');
        for (std::size_t i = 0; i < bloco.size(); ++i) bloco[i] = static_cast<char>(i * 2654435761u >> 24);
        for (std::uint64_t feito = 0; feito < TAMANHO; feito += bloco.size()) arquivo.write(bloco.data(), bloco.size());
    }
    auto certificados = apoio::gerar_certificados();
    std::ofstream(pasta / "ca.pem") << certificados.autoridade_pem;
    std::ofstream(pasta / "srv.pem") << certificados.servidor_pem;
    std::ofstream(pasta / "srv.key") << certificados.chave_servidor_pem;

    int porta = 20000 + getpid() % 20000;
    std::ofstream(pasta / "nginx.conf") << fmt::format(
        "daemon off; master_process off; worker_processes 1; pid {0}/nginx.pid; error_log {0}/erro.log;\n"
        "events {{ worker_connections 64; }}\n"
        "http {{ access_log off; client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0};\n"
        "  uwsgi_temp_path {0}; scgi_temp_path {0};\n"
        "  server {{ listen 127.0.0.1:{1} ssl; ssl_certificate {0}/srv.pem; ssl_certificate_key {0}/srv.key;\n"
        "    root {0}/www; }} }}\n",
        pasta.string(), porta);
    pid_t nginx = iniciar({"/usr/sbin/nginx", "-q", "-p", pasta.string(), "-c", (pasta / "nginx.conf").string()});
    if (nginx < 0) {
        std::fprintf(stderr, "cannot start nginx\n");
        return 1;
    }
    std::string base = fmt::format("https://127.0.0.1:{}/", porta);
    auto conexao = nucleo::preparar_conexao({base, certificados.autoridade_pem});
    if (!conexao) {
        std::fprintf(stderr, "%s\n", conexao.error().c_str());
        return 1;
    }
    // Wait until nginx answers.
    for (int i = 0; i < 100 && !nucleo::buscar_se_existir(*conexao, base + "nada"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    double nosso = 1e9, curl = 1e9;
    long pico_kib = 0;
    int falhas = 0;
    for (int rodada = 0; rodada < RODADAS; ++rodada) {
        fs::path destino = pasta / "nosso.bin";
        long antes = kib_de("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count (VmHWM)
        auto inicio = Relogio::now();
        auto r = nucleo::baixar_url(*conexao, base + "grande.bin", destino, {});
        nosso = std::min(nosso, segundos(Relogio::now() - inicio));
        pico_kib = std::max(pico_kib, kib_de("VmHWM:") - antes);
        if (!r || r->bytes != TAMANHO) {
            std::fprintf(stderr, "download failed: %s\n", r ? "wrong size" : r.error().c_str());
            ++falhas;
        }
        fs::remove(destino);

        inicio = Relogio::now();
        pid_t p = iniciar({"/usr/bin/curl", "-sS", "--cacert", (pasta / "ca.pem").string(), "-o",
                           (pasta / "curl.bin").string(), base + "grande.bin"});
        if (esperar(p) != 0) ++falhas;
        curl = std::min(curl, segundos(Relogio::now() - inicio));
        fs::remove(pasta / "curl.bin");
    }
    kill(nginx, SIGTERM);
    esperar(nginx);
    fs::remove_all(pasta);
    if (falhas) return 1;

    std::printf("baixar_url (with SHA-256): %.3f s, %.0f MiB/s\n", nosso, TAMANHO / 1048576.0 / nosso);
    std::printf("curl command line:         %.3f s, %.0f MiB/s\n", curl, TAMANHO / 1048576.0 / curl);
    std::printf("peak memory above baseline: %.2f MiB (target < 4)\n", pico_kib / 1024.0);
    std::printf("ratio: %.3f\n", nosso / curl);
    return 0;
}
