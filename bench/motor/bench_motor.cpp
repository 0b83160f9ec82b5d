// Benchmarks of the update engine's parallel phases, each against a baseline run in the same
// process tree on the same data, with the same number of threads as ours:
//
//   conferir  full check of 2,000 files (1 GiB, no stamps, warm cache) against a floor written
//             here: as many threads as the check starts, taking the files from one shared
//             atomic counter in runs as the check does, reading each through a 256 KiB buffer
//             into libcrypto's SHA-256 and comparing the digest. Same hash code, same read
//             size, same work distribution; the floor only leaves out what makes ours an update
//             step (path checks, the result channel, the slots, progress).
//   carimbos  check of 100,000 unchanged files whose stamps match, against a stat loop on the
//             same thread count sharing the files out the same way, over the same files. The loop
//             makes the very system calls our check makes: one fstatat per file, relative to
//             the client folder held open, not following a link in the name; a loop of lstat
//             on whole paths is timed beside it for reference. Both start from memory: ours from
//             the entries and the stamp map, the loop from the relative paths. So the ratio is
//             what our check adds to its lookups (path checks, the stamp map, the comparisons,
//             the result channel, the slots). Reading the stamp file comes before the check in an
//             update; it is timed on its own line and is not in the ratio. Counts the files
//             opened during our check (inotify), which must be none.
//   baixar    download of 500 files (200 MiB) from the loopback HTTPS test server, each file
//             written and hashed (only when built with the test fixtures), vs 8 curl processes
//             side by side, each fetching its share of the files over one kept-alive connection
//             into `openssl dgst -sha256`: the same bytes over the same number of connections,
//             hashed from the stream with the same parallelism; the baseline writes no file, so
//             it is if anything ahead. Timed alongside for reference: the same 8 streams through
//             `tee FILE` as well (8 files, not 500), and a bare `curl --parallel --parallel-max 8`
//             writing the 500 files without hashing (one curl thread for all 8 transfers).
//             Rounds interleave; min/median/max of 5 are printed
//
// conferir and carimbos run in rounds, ours and the baselines interleaved (the one that goes
// first rotates), each run in a child process of its own and timed inside it, so no side pays
// for the fork; they print min/median/max of every side and, as "ratio:", the median of the
// per-round ratios ours / baseline. Data lives under /tmp and is deleted at the end.
// Usage: bench_motor [conferir|carimbos|baixar]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "nucleo/conferencia.hpp"
#include "nucleo/hex.hpp"
#include "nucleo/registros_json.hpp"

#ifdef ORVALDA_BENCH_DOWNLOAD
#include "apoio/servidor_https.hpp"
#include "nucleo/download.hpp"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvalda::nucleo;

struct Medida {
    double segundos = 1e30;
    long pico_kib = 0;
};

// Runs `corpo` in a child process; its time (wall clock) and peak resident memory.
Medida em_filho(const std::function<int()>& corpo) {
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) _exit(corpo());
    int status = 0;
    rusage uso{};
    ::wait4(pid, &status, 0, &uso);
    const auto fim = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured run failed (status %d)\n", status);
        std::exit(1);
    }
    return {std::chrono::duration<double>(fim - inicio).count(), uso.ru_maxrss};
}

int executar(const std::string& comando) {
    const char* argv[] = {"sh", "-c", comando.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 127;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct PastaBench {
    fs::path caminho;
    PastaBench() {
        std::string modelo = "/tmp/orvalda-bench-XXXXXX";
        if (::mkdtemp(modelo.data()) == nullptr) std::exit(1);
        caminho = modelo;
    }
    ~PastaBench() { fs::remove_all(caminho); }
};

// Deterministic bytes, fast to make.
void encher(std::string& bytes, std::uint64_t semente) {
    std::uint64_t x = semente * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
}

std::string sha256_hex_de(std::string_view bytes) {
    unsigned char resumo[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), resumo, &n, EVP_sha256(), nullptr);
    return para_hex(std::span<const unsigned char>(resumo, n));
}

// Writes `quantos` files totalling about `total` bytes under pasta/entrar and lists them.
std::vector<Entrada> gerar_cliente(const fs::path& pasta, std::size_t quantos, std::uint64_t total) {
    std::vector<Entrada> entradas;
    const std::uint64_t medio = total / quantos;
    std::string bytes;
    for (std::size_t i = 0; i < quantos; ++i) {
        // Sizes from half to one and a half times the mean, same total.
        const std::uint64_t tamanho = medio / 2 + (medio * ((i * 7919) % 1000)) / 1000;
        bytes.assign(tamanho, '\0');
        encher(bytes, i);
        const std::string caminho = "entrar/d" + std::to_string(i % 50) + "/arquivo-" + std::to_string(i) + ".bin";
        fs::create_directories((pasta / caminho).parent_path());
        std::ofstream(pasta / caminho, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        entradas.push_back({caminho, tamanho, sha256_hex_de(bytes)});
    }
    return entradas;
}

int conferir_tudo(const fs::path& pasta, const std::vector<Entrada>& entradas, const MapaCarimbos& carimbos,
                  bool esperado_precisa_baixar) {
    VagasConferencia vagas(entradas.size());
    auto r = conferir_em_paralelo(entradas, carimbos, pasta, vagas, [](ProgressoAtualizacao) {});
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    for (std::size_t i = 0; i < vagas.size(); ++i)
        if (const auto v = vagas[i]; !v || v->precisa_baixar != esperado_precisa_baixar) return 2;
    return 0;
}

// One run in a child process of its own: the time that `corpo` takes, measured inside the child
// (the fork and the exit are left out), and the child's peak resident memory.
Medida rodar_em_filho(const std::function<int()>& corpo) {
    int canal[2];
    if (::pipe(canal) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(canal[0]);
        const auto inicio = std::chrono::steady_clock::now();
        const int codigo = corpo();
        const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        (void)!::write(canal[1], &segundos, sizeof segundos);
        _exit(codigo);
    }
    ::close(canal[1]);
    double segundos = -1;
    const bool leu = ::read(canal[0], &segundos, sizeof segundos) == static_cast<ssize_t>(sizeof segundos);
    ::close(canal[0]);
    int status = 0;
    rusage uso{};
    ::wait4(pid, &status, 0, &uso);
    if (!leu || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured run failed (status %d)\n", status);
        std::exit(1);
    }
    return {segundos, uso.ru_maxrss};
}

// One side of a comparison: what it runs and the time of each round.
struct Lado {
    const char* nome;
    std::function<int()> corpo;
    std::vector<double> tempos{};
    long pico_kib = 0;
};

// `quantas` rounds of one run of every side; the side that goes first rotates from round to round.
void intercalar(int quantas, std::vector<Lado>& lados) {
    for (int i = 0; i < quantas; ++i)
        for (std::size_t k = 0; k < lados.size(); ++k) {
            Lado& lado = lados[(k + static_cast<std::size_t>(i)) % lados.size()];
            const Medida m = rodar_em_filho(lado.corpo);
            lado.tempos.push_back(m.segundos);
            lado.pico_kib = std::max(lado.pico_kib, m.pico_kib);
        }
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void imprimir_linha(const char* nome, const std::vector<double>& tempos, long pico_kib) {
    std::printf("  %-30s min %8.2f  median %8.2f  max %8.2f ms", nome,
                *std::min_element(tempos.begin(), tempos.end()) * 1e3, mediana(tempos) * 1e3,
                *std::max_element(tempos.begin(), tempos.end()) * 1e3);
    if (pico_kib > 0) std::printf("  (peak %ld KiB)", pico_kib);
    std::printf("\n");
}

// Every side's figures; the ratio compares the first side (ours) with the second (the baseline),
// round by round, and gives the median of those ratios. Further sides are for reference.
void imprimir_rodadas(const std::vector<Lado>& lados) {
    std::printf("  %zu interleaved rounds\n", lados[0].tempos.size());
    for (const auto& lado : lados) imprimir_linha(lado.nome, lado.tempos, lado.pico_kib);
    auto razoes = [&](const Lado& outro) {
        std::vector<double> r;
        for (std::size_t i = 0; i < lados[0].tempos.size(); ++i) r.push_back(lados[0].tempos[i] / outro.tempos[i]);
        return r;
    };
    for (std::size_t k = 2; k < lados.size(); ++k)
        std::printf("  ours / %s: median %.3f\n", lados[k].nome, mediana(razoes(lados[k])));
    const auto r = razoes(lados[1]);
    std::printf("  per-round ratio min %.3f, max %.3f\n", *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
    std::printf("ratio: %.3f (ours / baseline time, median of the rounds, lower is better)\n", mediana(r));
}

// The threads that our check starts for n files on this machine; the baselines use as many.
unsigned nossos_trabalhadores(std::size_t n) { return trabalhadores_conferencia(n, std::thread::hardware_concurrency()); }

// Runs `corpo(i)` for i = 0 .. n-1 on w threads that share the indices out as the check's
// workers do: each takes a run of consecutive indices from one shared counter, as long as the
// check's own rule makes it. Returns the number of calls that returned false.
template <class Corpo>
int em_paralelo(std::size_t n, unsigned w, Corpo corpo) {
    alignas(64) std::atomic<std::size_t> proximo{0};
    std::atomic<int> ruins{0};
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < w; ++k)
        threads.emplace_back([&] {
            int meus = 0;
            for (;;) {
                const std::size_t restantes = n - std::min(n, proximo.load(std::memory_order_relaxed));
                const std::size_t tamanho = tamanho_da_corrida(restantes, w);
                const std::size_t inicio = proximo.fetch_add(tamanho, std::memory_order_relaxed);
                if (inicio >= n) break;
                for (std::size_t i = inicio; i < std::min(n, inicio + tamanho); ++i) meus += !corpo(i);
            }
            ruins.fetch_add(meus);
        });
    for (auto& t : threads) t.join();
    return ruins.load();
}

// The floor of a full check: open, read through one 256 KiB buffer into SHA-256, compare.
bool resumo_confere(const std::string& caminho, const std::string& esperado, unsigned char* buffer) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (ssize_t lidos; (lidos = ::read(fd, buffer, 262144)) > 0;)
        EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(lidos));
    unsigned char resumo[32];
    unsigned int tamanho = 0;
    EVP_DigestFinal_ex(ctx, resumo, &tamanho);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return para_hex(std::span<const unsigned char>(resumo, tamanho)) == esperado;
}

void bench_conferir() {
    PastaBench pasta;
    std::printf("== full check of 2000 files, 1 GiB, no stamps\n");
    const auto entradas = gerar_cliente(pasta.caminho, 2000, 1ull << 30);
    std::vector<std::string> caminhos;
    for (const auto& e : entradas) caminhos.push_back((pasta.caminho / e.caminho).string());
    const unsigned w = nossos_trabalhadores(entradas.size());
    auto piso = [&] {
        return em_paralelo(caminhos.size(), w, [&](std::size_t i) {
            thread_local const auto buffer = std::make_unique<unsigned char[]>(262144);
            return resumo_confere(caminhos[i], entradas[i].sha256, buffer.get());
        });
    };
    rodar_em_filho(piso);  // warm the cache
    std::vector<Lado> lados{{"ours", [&] { return conferir_tudo(pasta.caminho, entradas, {}, false); }},
                            {"baseline: SHA-256 floor", piso}};
    intercalar(7, lados);
    std::printf("conferir (%u threads each):\n", w);
    imprimir_rodadas(lados);

    // Peak memory must not follow the size of the files: 8 files of 128 MiB, same total.
    PastaBench grandes;
    const auto poucas = gerar_cliente(grandes.caminho, 8, 1ull << 30);
    long pico_grandes = 0;
    for (int i = 0; i < 3; ++i)
        pico_grandes = std::max(
            pico_grandes, rodar_em_filho([&] { return conferir_tudo(grandes.caminho, poucas, {}, false); }).pico_kib);
    std::printf("peak memory: %ld KiB over files of ~512 KiB, %ld KiB over files of ~128 MiB\n", lados[0].pico_kib,
                pico_grandes);
}

void bench_carimbos() {
    PastaBench pasta;
    std::printf("== check of 100000 unchanged files with valid stamps\n");
    std::vector<Entrada> entradas;
    MapaCarimbos carimbos;
    std::vector<std::string> caminhos;
    for (std::size_t i = 0; i < 100'000; ++i) {
        const std::string caminho = "prototipo/d" + std::to_string(i % 200) + "/f" + std::to_string(i);
        const fs::path completo = pasta.caminho / caminho;
        if (i < 200) fs::create_directories(completo.parent_path());
        const std::string conteudo = std::to_string(i);
        std::ofstream(completo, std::ios::binary) << conteudo;
        struct stat info {};
        ::lstat(completo.c_str(), &info);
        const std::string sha = std::string(64, 'a');  // the stamp vouches for it; it is never read
        entradas.push_back({caminho, conteudo.size(), sha});
        carimbos[caminho] = {conteudo.size(), nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), sha};
        caminhos.push_back(completo.string());
    }
    const unsigned w = nossos_trabalhadores(entradas.size());
    // The baseline makes the very calls ours makes: one lookup per file relative to the client
    // folder, held open, not following a link in the name.
    auto laco_fstatat = [&] {
        const int raiz = ::open(pasta.caminho.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int ruins = em_paralelo(entradas.size(), w, [&](std::size_t i) {
            struct stat info {};
            return ::fstatat(raiz, entradas[i].caminho.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        });
        ::close(raiz);
        return ruins;
    };
    // For reference: the same loop with whole paths, as a plain shell-style stat loop does it.
    auto laco_lstat = [&] {
        return em_paralelo(caminhos.size(), w, [&](std::size_t i) {
            struct stat info {};
            return ::lstat(caminhos[i].c_str(), &info) == 0;
        });
    };

    // Every open of a file in these folders is seen by inotify.
    const int vigia = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (std::size_t d = 0; d < 200; ++d)
        inotify_add_watch(vigia, (pasta.caminho / ("prototipo/d" + std::to_string(d))).c_str(), IN_OPEN);
    std::vector<Lado> lados{{"ours", [&] { return conferir_tudo(pasta.caminho, entradas, carimbos, false); }},
                            {"baseline: fstatat loop", laco_fstatat},
                            {"reference: lstat loop", laco_lstat}};
    intercalar(15, lados);
    std::size_t abertos = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(vigia, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            ++abertos;
    ::close(vigia);
    std::printf("carimbos (%u threads each):\n", w);
    imprimir_rodadas(lados);
    std::printf("files opened during the stamp check: %zu\n", abertos);

    // Reading the stamp file comes before the check in an update; timed here apart, not in the ratio.
    const std::string json = carimbos_para_json(carimbos);
    std::vector<double> leituras;
    for (int i = 0; i < 5; ++i)
        leituras.push_back(rodar_em_filho([&] {
                               auto lidos = carimbos_de_json(json);
                               return lidos && lidos->size() == carimbos.size() ? 0 : 1;
                           }).segundos);
    std::printf("reading the stamp file (%.1f MB, not in the ratio):\n", json.size() / 1e6);
    imprimir_linha("carimbos_de_json", leituras, 0);
}

#ifdef ORVALDA_BENCH_DOWNLOAD
// min, median and max of the times, in seconds.
std::string resumo_tempos(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    char texto[96];
    std::snprintf(texto, sizeof texto, "min %.3f s, median %.3f s, max %.3f s", t.front(), t[t.size() / 2], t.back());
    return texto;
}

void bench_baixar() {
    PastaBench pasta;
    constexpr int RODADAS_BAIXAR = 5;
    constexpr std::size_t FLUXOS = 8;
    std::printf("== download of 500 files, 200 MiB, loopback HTTPS\n");
    // The server lives in a child of its own, started before this process has any thread.
    int canal[2];
    if (::pipe(canal) != 0) std::exit(1);
    std::vector<Entrada> entradas;
    std::vector<std::string> corpos;
    for (std::size_t i = 0; i < 500; ++i) {
        const std::uint64_t tamanho = (200ull << 20) / 500 / 2 + ((200ull << 20) / 500 * ((i * 7919) % 1000)) / 1000;
        std::string corpo(tamanho, '\0');
        encher(corpo, i + 77);
        entradas.push_back({"entrar/p" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin", tamanho,
                            sha256_hex_de(corpo)});
        corpos.push_back(std::move(corpo));
    }
    const pid_t servidor = ::fork();
    if (servidor == 0) {
        ::close(canal[0]);
        orvalda::apoio::ServidorHttps https;
        for (std::size_t i = 0; i < entradas.size(); ++i)
            https.responder("/cliente/" + entradas[i].caminho, orvalda::apoio::Resposta{.corpo = std::move(corpos[i])});
        const std::string aviso = std::to_string(https.porta()) + "\n" + https.raizes_pem();
        (void)!::write(canal[1], aviso.data(), aviso.size());
        ::close(canal[1]);
        for (;;) ::pause();
    }
    ::close(canal[1]);

    // The baseline's share of each stream: largest files first, each to the lightest stream;
    // the digest each stream must give is that of its files' bytes in order.
    std::vector<std::vector<std::size_t>> partes(FLUXOS);
    {
        std::vector<std::size_t> ordem(entradas.size());
        for (std::size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
        std::sort(ordem.begin(), ordem.end(),
                  [&](std::size_t a, std::size_t b) { return entradas[a].tamanho > entradas[b].tamanho; });
        std::vector<std::uint64_t> carga(FLUXOS, 0);
        for (std::size_t i : ordem) {
            const auto leve = static_cast<std::size_t>(std::min_element(carga.begin(), carga.end()) - carga.begin());
            partes[leve].push_back(i);
            carga[leve] += entradas[i].tamanho;
        }
    }
    std::vector<std::string> resumos_fluxo;
    for (const auto& parte : partes) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (std::size_t i : parte) EVP_DigestUpdate(ctx, corpos[i].data(), corpos[i].size());
        unsigned char resumo[32];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, resumo, &n);
        EVP_MD_CTX_free(ctx);
        resumos_fluxo.push_back(para_hex(std::span<const unsigned char>(resumo, n)));
    }
    corpos.clear();

    std::string aviso;
    char bloco[4096];
    for (ssize_t n; (n = ::read(canal[0], bloco, sizeof bloco)) > 0;) aviso.append(bloco, static_cast<std::size_t>(n));
    ::close(canal[0]);
    const std::string porta = aviso.substr(0, aviso.find('\n'));
    const std::string raizes = aviso.substr(aviso.find('\n') + 1);
    const std::string base = "https://127.0.0.1:" + porta + "/cliente/";
    const std::string ca = (pasta.caminho / "ca.pem").string();
    std::ofstream(ca) << raizes;

    const fs::path destino = pasta.caminho / "destino";
    {
        std::ofstream config(pasta.caminho / "curl.cfg");
        for (const auto& e : entradas)
            config << "url = \"" << base << e.caminho << "\"\noutput = \"" << (destino / e.caminho).string() << "\"\n";
    }
    const std::string curl_paralelo = "curl -s --no-progress-meter -f --create-dirs --parallel --parallel-max 8 --cacert " +
                                      ca + " -K " + (pasta.caminho / "curl.cfg").string();
    // The 8 streams as one shell script, with or without `tee` into a file per stream.
    auto script_fluxos = [&](bool com_arquivo) {
        std::string fluxos = "set -o pipefail; mkdir -p " + destino.string() + "; pids=\"\"\n";
        for (std::size_t k = 0; k < FLUXOS; ++k) {
            const fs::path cfg = pasta.caminho / ("fluxo" + std::to_string(k) + ".cfg");
            std::ofstream config(cfg);
            for (std::size_t i : partes[k]) config << "url = \"" << base << entradas[i].caminho << "\"\n";
            fluxos += "(curl -sS -f --cacert " + ca + " -K " + cfg.string() + " | " +
                      (com_arquivo ? "tee " + (destino / ("fluxo" + std::to_string(k))).string() + " | " : "") +
                      "openssl dgst -sha256 -r > " + (pasta.caminho / ("resumo" + std::to_string(k))).string() +
                      ") & pids=\"$pids $!\"\n";
        }
        fluxos += "rc=0; for p in $pids; do wait $p || rc=1; done; exit $rc\n";
        const fs::path script = pasta.caminho / (com_arquivo ? "fluxos_tee.sh" : "fluxos.sh");
        std::ofstream(script) << fluxos;
        return "bash " + script.string();
    };
    const std::string so_resumo = script_fluxos(false), com_tee = script_fluxos(true);

    std::vector<const Entrada*> lista;
    for (const auto& e : entradas) lista.push_back(&e);
    auto nosso = [&] {
        return em_filho([&] {
            auto conexao = preparar_conexao(ConfiguracaoConexao{.endereco_base = base, .raizes_pem = raizes});
            if (!conexao) return 1;
            MapaCarimbos novos;
            std::uint64_t bytes = 0;
            auto r = baixar_em_paralelo(lista, *conexao, destino, base, novos, 200ull << 20,
                                        [](ProgressoAtualizacao) {}, bytes);
            if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
            return r && novos.size() == lista.size() ? 0 : 1;
        });
    };
    auto base_resumo = [&](const std::string& comando) {
        const Medida m = em_filho([&] { return executar(comando); });
        for (std::size_t k = 0; k < FLUXOS; ++k) {
            std::ifstream arquivo(pasta.caminho / ("resumo" + std::to_string(k)));
            std::string resumo;
            arquivo >> resumo;
            if (resumo != resumos_fluxo[k]) {
                std::fprintf(stderr, "baseline stream %zu: wrong digest\n", k);
                std::exit(1);
            }
        }
        return m;
    };
    auto base_crua = [&] { return em_filho([&] { return executar(curl_paralelo); }); };

    const char* nomes[] = {"ours", "8 x curl | openssl dgst", "reference: 8 x curl | tee | openssl dgst",
                           "reference: curl --parallel-max 8, no hash"};
    constexpr int N = 4;
    std::vector<double> tempos[N], razoes;
    long pico_kib = 0;
    for (int rodada = -1; rodada < RODADAS_BAIXAR; ++rodada) {  // round -1 warms up and is not counted
        Medida m[N];
        for (int k = 0; k < N; ++k) {
            const int qual = (k + rodada + 1) % N;
            fs::remove_all(destino);
            m[qual] = qual == 0 ? nosso() : qual == 1 ? base_resumo(so_resumo) : qual == 2 ? base_resumo(com_tee) : base_crua();
        }
        if (rodada < 0) continue;
        for (int k = 0; k < N; ++k) tempos[k].push_back(m[k].segundos);
        razoes.push_back(m[0].segundos / m[1].segundos);
        pico_kib = std::max(pico_kib, m[0].pico_kib);
    }
    fs::remove_all(destino);
    ::kill(servidor, SIGKILL);
    ::waitpid(servidor, nullptr, 0);
    for (int k = 0; k < N; ++k) std::printf("baixar: %s: %s\n", nomes[k], resumo_tempos(tempos[k]).c_str());
    std::printf("baixar: peak memory of ours %ld KiB\n", pico_kib);
    std::sort(razoes.begin(), razoes.end());
    std::printf("ratio: %.3f (our time / the 8 hashed curl streams' time, median of %d rounds, min %.3f, max %.3f; "
                "below 1 ours is faster)\n",
                razoes[razoes.size() / 2], RODADAS_BAIXAR, razoes.front(), razoes.back());
}
#endif

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pedidos(argv + 1, argv + argc);
    auto pedido = [&](const char* nome) {
        return pedidos.empty() || std::find(pedidos.begin(), pedidos.end(), nome) != pedidos.end();
    };
    if (pedido("conferir")) bench_conferir();
    if (pedido("carimbos")) bench_carimbos();
#ifdef ORVALDA_BENCH_DOWNLOAD
    if (pedido("baixar")) bench_baixar();
#endif
    return 0;
}
