// Reads and checks generated manifests of 10,000 and 100,000 entries with `interpretar`, and times
// node's JSON.parse on the very same bytes in the same run (node's start-up left out: it times
// its own loop). Prints the cost per entry of both at each size and, for the large one,
// "ratio: X" = node's time / ours, so above 1 means that reading and checking beats a bare parse.
#include "nucleo/manifesto.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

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

// Best of `vezes` runs, in nanoseconds.
template <class F>
double melhor(int vezes, F&& f) {
    double menor = 1e300;
    for (int i = 0; i < vezes; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        menor = std::min(menor, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return menor;
}

double nosso(const std::string& texto, std::size_t entradas, int vezes) {
    return melhor(vezes, [&] {
        const auto m = orvalda::nucleo::interpretar(texto);
        if (!m || m->arquivos.size() != entradas) {
            std::fprintf(stderr, "manifesto recusado: %s\n", m ? "contagem errada" : m.error().c_str());
            std::exit(1);
        }
    });
}

double do_node(const std::filesystem::path& arquivo, int vezes) {
    const std::string comando =
        "node -e 'const fs=require(\"fs\");const t=fs.readFileSync(process.argv[1],\"utf8\");let m=1e300;"
        "for(let i=0;i<" + std::to_string(vezes) + ";i++){const a=process.hrtime.bigint();const v=JSON.parse(t);"
        "const b=process.hrtime.bigint();if(!v.arquivos.length)process.exit(1);m=Math.min(m,Number(b-a));}"
        "console.log(m)' '" + arquivo.string() + "'";
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return -1;
    char linha[128] = {};
    const bool leu = std::fgets(linha, sizeof linha, p) != nullptr;
    if (pclose(p) != 0 || !leu) return -1;
    return std::atof(linha);
}

} // namespace

int main() {
    const auto pasta = std::filesystem::temp_directory_path() / ("orvalda_bench_manifesto_" + std::to_string(getpid()));
    std::filesystem::create_directories(pasta);
    // Node's best run comes from a warm heap and a warm JIT; ours gets one untimed round too, so
    // both sides are measured in their steady state.
    (void)orvalda::nucleo::interpretar(gerar(100'000));
    double razao = 0;
    for (const std::size_t entradas : {10'000u, 100'000u}) {
        const std::string texto = gerar(entradas);
        const auto arquivo = pasta / ("manifesto_" + std::to_string(entradas) + ".json");
        std::ofstream(arquivo, std::ios::binary) << texto;
        const int vezes = entradas > 50'000 ? 15 : 60;
        const double ns_nosso = nosso(texto, entradas, vezes);
        const double ns_node = do_node(arquivo, vezes);
        if (ns_node <= 0) {
            std::fprintf(stderr, "node não respondeu\n");
            std::filesystem::remove_all(pasta);
            return 1;
        }
        std::printf("%zu entradas (%.1f MB): interpretar %.1f ns/entrada (%.1f MB/s), JSON.parse %.1f ns/entrada\n",
                    entradas, texto.size() / 1e6, ns_nosso / entradas, texto.size() / ns_nosso * 1e3, ns_node / entradas);
        razao = ns_node / ns_nosso;
    }
    std::filesystem::remove_all(pasta);
    std::printf("ratio: %.2f\n", razao);
    return 0;
}
