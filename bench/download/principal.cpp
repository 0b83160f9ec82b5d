// One 256 MiB file from nginx over HTTPS on 127.0.0.1, fetched with `baixar_url` and, in the
// same run, with the curl command-line tool.
//
// Like for like: `baixar_url` computes the body's SHA-256 on the way, so the baseline is curl
// streaming the same body into `openssl dgst -sha256`, as a shell user checks a download: the
// same bytes over one TLS connection to the same nginx, hashed from the stream. The baseline
// writes no file while ours does, so it is if anything a little ahead. Three reference lines are
// timed alongside: curl into `tee FILE | openssl dgst -sha256`, which writes the file as well
// (GNU tee copies in 8 KiB pieces, so it is slower, and is not the ratio's baseline), a bare
// `curl -o FILE` that does not hash at all, and `curl -o /dev/null`, which only receives: the
// pace of the stream itself, which neither contender can beat by much. Every contender starts
// the same way, as a fresh process (ours is this program run again with `--um`), and opens its
// own connection.
//
// Nine rounds after a warm-up round; within a round every contender runs once, in an order that
// turns from round to round. Prints min/median/max of each, the peak memory of our download
// above the process's resident size just before it, and `ratio:`, the median over the rounds of
// our time divided by the baseline's time in the same round.
#include "apoio/certificados.hpp"
#include "nucleo/conexao.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace orvalda;
using Relogio = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr std::uint64_t TAMANHO = 256ull << 20;
constexpr int RODADAS = 9;

long kib_de(const char* campo) {
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind(campo, 0) == 0) return std::stol(linha.substr(std::string(campo).size()));
    return -1;
}

std::string ler(const fs::path& caminho) {
    std::stringstream s;
    s << std::ifstream(caminho, std::ios::binary).rdbuf();
    return s.str();
}

pid_t iniciar(std::vector<std::string> argumentos, const char* saida = nullptr) {
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    if (saida) posix_spawn_file_actions_addopen(&acoes, 1, saida, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    return r == 0 ? pid : -1;
}

int esperar(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }

// `--um BASE CA DESTINO SAIDA`: one download with `baixar_url` in this fresh process; writes the
// digest and the peak memory above the resident size before it to SAIDA.
int um_download(const std::string& base, const fs::path& ca, const fs::path& destino, const fs::path& saida) {
    auto conexao = nucleo::preparar_conexao({base, ler(ca)});
    if (!conexao) {
        std::fprintf(stderr, "%s\n", conexao.error().c_str());
        return 1;
    }
    const long antes = kib_de("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count (VmHWM)
    auto r = nucleo::baixar_url(*conexao, base + "grande.bin", destino, {});
    const long pico = kib_de("VmHWM:") - antes;
    if (!r || r->bytes != TAMANHO) {
        std::fprintf(stderr, "download failed: %s\n", r ? "wrong size" : r.error().c_str());
        return 1;
    }
    std::ofstream(saida) << r->sha256 << ' ' << pico << '\n';
    return 0;
}

struct Concorrente {
    const char* nome;
    std::vector<double> tempos;
};

void imprimir(const Concorrente& c) {
    std::vector<double> t = c.tempos;
    std::sort(t.begin(), t.end());
    std::printf("%-44s min %.3f s  median %.3f s  max %.3f s  (median %.0f MiB/s)\n", c.nome, t.front(),
                t[t.size() / 2], t.back(), TAMANHO / 1048576.0 / t[t.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--um") == 0) return um_download(argv[2], argv[3], argv[4], argv[5]);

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
    const std::string base = fmt::format("https://127.0.0.1:{}/", porta);
    {
        auto conexao = nucleo::preparar_conexao({base, certificados.autoridade_pem});
        if (!conexao) {
            std::fprintf(stderr, "%s\n", conexao.error().c_str());
            return 1;
        }
        // Wait until nginx answers.
        for (int i = 0; i < 100 && !nucleo::buscar_se_existir(*conexao, base + "nada"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The expected digest, from the file itself.
    const fs::path resumo = pasta / "resumo.txt";
    if (esperar(iniciar({"/usr/bin/openssl", "dgst", "-sha256", "-r", (pasta / "www" / "grande.bin").string()},
                        resumo.c_str())) != 0)
        return 1;
    const std::string esperado = ler(resumo).substr(0, 64);

    const std::string ca = (pasta / "ca.pem").string();
    const std::string url = base + "grande.bin";
    const std::string arquivo = (pasta / "baixado.bin").string();
    const std::string saida = (pasta / "saida.txt").string();
    const std::string proprio = fs::read_symlink("/proc/self/exe").string();
    const std::string curl = "/usr/bin/curl -sS --cacert '" + ca + "' '" + url + "'";

    long pico_kib = 0;
    int falhas = 0;
    // Each contender: one timed run; false when its result is wrong.
    auto nosso = [&] {
        if (esperar(iniciar({proprio, "--um", base, ca, arquivo, saida})) != 0) return false;
        std::istringstream linha(ler(saida));
        std::string sha;
        long pico = 0;
        linha >> sha >> pico;
        pico_kib = std::max(pico_kib, pico);
        return sha == esperado;
    };
    auto shell = [&](const std::string& comando, bool confere) {
        if (esperar(iniciar({"/bin/bash", "-c", "set -o pipefail; " + comando}, saida.c_str())) != 0) return false;
        return !confere || ler(saida).find(esperado) != std::string::npos;
    };
    auto com_arquivo = [&] { return shell(curl + " | tee '" + arquivo + "' | /usr/bin/openssl dgst -sha256", true); };
    auto sem_arquivo = [&] { return shell(curl + " | /usr/bin/openssl dgst -sha256", true); };
    auto so_curl = [&] { return shell(curl + " -o '" + arquivo + "'", false); };
    auto so_receber = [&] { return shell(curl + " -o /dev/null", false); };

    std::vector<Concorrente> concorrentes = {{"ours: baixar_url (file + SHA-256)", {}},
                                             {"baseline: curl | openssl dgst -sha256", {}},
                                             {"reference: curl | tee file | openssl dgst", {}},
                                             {"reference: curl -o file (no hash)", {}},
                                             {"reference: curl -o /dev/null (receive only)", {}}};
    const std::function<bool()> corpos[] = {nosso, sem_arquivo, com_arquivo, so_curl, so_receber};
    const std::size_t n = std::size(corpos);
    for (int rodada = -1; rodada < RODADAS; ++rodada) {  // round -1 warms up and is not counted
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t qual = (k + static_cast<std::size_t>(rodada + 1)) % n;
            fs::remove(arquivo);
            const auto inicio = Relogio::now();
            const bool certo = corpos[qual]();
            const double t = segundos(Relogio::now() - inicio);
            if (!certo) {
                std::fprintf(stderr, "%s: wrong result\n", concorrentes[qual].nome);
                ++falhas;
            }
            if (rodada >= 0) concorrentes[qual].tempos.push_back(t);
        }
    }
    kill(nginx, SIGTERM);
    esperar(nginx);
    fs::remove_all(pasta);
    if (falhas) return 1;

    std::printf("256 MiB over loopback HTTPS from nginx, %d interleaved rounds\n", RODADAS);
    for (const auto& c : concorrentes) imprimir(c);
    std::vector<double> razoes;
    for (int r = 0; r < RODADAS; ++r) razoes.push_back(concorrentes[0].tempos[r] / concorrentes[1].tempos[r]);
    std::sort(razoes.begin(), razoes.end());
    std::printf("peak memory of our download above its process's size before it: %.2f MiB (target < 4)\n",
                pico_kib / 1024.0);
    std::printf("per-round time ratio ours / baseline: min %.3f  median %.3f  max %.3f\n", razoes.front(),
                razoes[razoes.size() / 2], razoes.back());
    std::printf("ratio: %.3f (our time / curl | openssl dgst time, median of the rounds; below 1 ours is "
                "faster, goal at most 1.05)\n",
                razoes[razoes.size() / 2]);
    return 0;
}
