// Reads and checks generated manifests of 10,000 and 100,000 entries with `interpretar`, against
// node's JSON.parse of the very same bytes, in the same run.
//
// Like for like: both sides start from the document already in memory (our std::string, node's
// string read once from the same file) and time one whole parse per round; node runs as one
// long-lived process that parses on request, so its start-up and its JIT's warm-up stay out and
// its rounds interleave with ours (the side that goes first alternates). Ours is timed up to the
// release of the manifest it built; node keeps its last result until the next round, so its
// collector's work lands in later rounds as it does for node's own users. JSON.parse only parses:
// ours also checks every field, path and digest, so the baseline does less work than we do.
// Prints min/median/max of each side at each size and, for the large size,
// "ratio: X (ours / node time, ...)", the median of the per-round ratios.
#include "nucleo/manifesto.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string gerar(std::size_t entradas) {
    std::mt19937_64 sorteio(42);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s = R"({"formato":1,"versao":"0.9.12","gerado_em":"2026-12-16T03:00:00Z","pastas":["prototipo","entrar"],"arquivos":[)";
    for (std::size_t i = 0; i < entradas; ++i) {
        if (i) s += ',';
        s += R"({"caminho":")";
        s += i % 5 == 0 ? "entrar/" : "prototipo/";
        s += "recursos/pasta" + std::to_string(i % 97) + "/arquivo_" + std::to_string(i) + ".bin";
        s += R"(","tamanho":)" + std::to_string(sorteio() % 5'000'000) + R"(,"sha256":")";
        for (int k = 0; k < 64; ++k) s += HEX[sorteio() % 16];
        s += "\"}";
    }
    s += R"(],"total_bytes":123456789,"nota":"Nova vers\u00e3o","notas":[{"versao":"0.9.12","data":"hoje","nota":"Corre\u00e7\u00f5es","en":"Fixes"}]})";
    return s;
}

// One round of ours, in nanoseconds.
double nosso(const std::string& texto, std::size_t entradas) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        const auto m = orvalda::nucleo::interpretar(texto);
        if (!m || m->arquivos.size() != entradas) {
            std::fprintf(stderr, "manifesto recusado: %s\n", m ? "contagem errada" : m.error().c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// A node process that, for every file path written to it on a line, parses that file's text
// (read once) with JSON.parse and answers the time of the parse alone in nanoseconds.
class Node {
public:
    Node() {
        static const char* script =
            "const fs=require('fs');const textos=new Map();let guarda;"
            "require('readline').createInterface({input:process.stdin}).on('line',(p)=>{"
            "let t=textos.get(p);if(t===undefined){t=fs.readFileSync(p,'utf8');textos.set(p,t);}"
            "const a=process.hrtime.bigint();const v=JSON.parse(t);const b=process.hrtime.bigint();"
            "if(!v.arquivos.length)process.exit(1);guarda=v;process.stdout.write(String(b-a)+'\\n');});";
        int para_node[2], de_node[2];
        if (::pipe(para_node) != 0 || ::pipe(de_node) != 0) std::exit(1);
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, para_node[0], 0);
        posix_spawn_file_actions_adddup2(&acoes, de_node[1], 1);
        for (int fd : {para_node[0], para_node[1], de_node[0], de_node[1]}) posix_spawn_file_actions_addclose(&acoes, fd);
        const char* argv[] = {"node", "-e", script, nullptr};
        if (posix_spawnp(&pid_, "node", &acoes, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&acoes);
        ::close(para_node[0]);
        ::close(de_node[1]);
        escrita_ = ::fdopen(para_node[1], "w");
        leitura_ = ::fdopen(de_node[0], "r");
    }
    ~Node() {
        std::fclose(escrita_);  // node ends at the end of its input
        std::fclose(leitura_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // One round, in nanoseconds; below 0 when node did not answer.
    double parse(const std::filesystem::path& arquivo) {
        if (pid_ <= 0) return -1;
        std::fprintf(escrita_, "%s\n", arquivo.c_str());
        std::fflush(escrita_);
        char linha[64] = {};
        if (std::fgets(linha, sizeof linha, leitura_) == nullptr) return -1;
        return std::atof(linha);
    }

private:
    pid_t pid_ = -1;
    FILE* escrita_ = nullptr;
    FILE* leitura_ = nullptr;
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void imprimir_linha(const char* nome, const std::vector<double>& ns, std::size_t entradas) {
    std::printf("  %-14s min %7.1f  median %7.1f  max %7.1f ns/entry\n", nome,
                *std::min_element(ns.begin(), ns.end()) / entradas, mediana(ns) / entradas,
                *std::max_element(ns.begin(), ns.end()) / entradas);
}

} // namespace

int main() {
    const auto pasta = std::filesystem::temp_directory_path() / ("orvalda_bench_manifesto_" + std::to_string(getpid()));
    std::filesystem::create_directories(pasta);
    Node node;
    double razao = -1;
    for (const std::size_t entradas : {10'000u, 100'000u}) {
        const std::string texto = gerar(entradas);
        const auto arquivo = pasta / ("manifesto_" + std::to_string(entradas) + ".json");
        std::ofstream(arquivo, std::ios::binary) << texto;
        // One untimed round each: node reads the file, both sides warm their heaps.
        (void)nosso(texto, entradas);
        if (node.parse(arquivo) < 0) {
            std::fprintf(stderr, "node não respondeu\n");
            std::filesystem::remove_all(pasta);
            return 1;
        }
        const int rodadas = entradas > 50'000 ? 15 : 41;
        std::vector<double> ns_nosso, ns_node, razoes;
        for (int i = 0; i < rodadas; ++i) {
            double n = 0, b = 0;
            if (i % 2 == 0) {
                n = nosso(texto, entradas);
                b = node.parse(arquivo);
            } else {
                b = node.parse(arquivo);
                n = nosso(texto, entradas);
            }
            if (b <= 0) {
                std::fprintf(stderr, "node não respondeu\n");
                std::filesystem::remove_all(pasta);
                return 1;
            }
            ns_nosso.push_back(n);
            ns_node.push_back(b);
            razoes.push_back(n / b);
        }
        std::printf("%zu entries (%.1f MB), %d interleaved rounds:\n", entradas, texto.size() / 1e6, rodadas);
        imprimir_linha("interpretar", ns_nosso, entradas);
        imprimir_linha("JSON.parse", ns_node, entradas);
        std::printf("  ours / node time: median %.3f (per-round min %.3f, max %.3f)\n", mediana(razoes),
                    *std::min_element(razoes.begin(), razoes.end()), *std::max_element(razoes.begin(), razoes.end()));
        razao = mediana(razoes);
    }
    std::filesystem::remove_all(pasta);
    std::printf("ratio: %.3f (ours / node time at 100000 entries, median of the rounds, lower is better)\n", razao);
    return 0;
}
