// A client update in a process of its own, for the test that kills an update half-way.
//   auxiliar_atualizacao PASTA SITE MANIFESTO BASE RAIZES_PEM CHAVE_BASE64
// SITE is the root address the connection is fenced to; BASE that of the client files.
// Writes each progress value as one JSON line on standard output; exits 0 after a successful run.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "nucleo/atualizacao.hpp"
#include "nucleo/registros_json.hpp"

int main(int argc, char** argv) {
    using namespace orvalda::nucleo;
    if (argc != 7) return 2;
    std::ifstream pem(argv[5]);
    const std::string raizes{std::istreambuf_iterator<char>(pem), {}};
    auto conexao = preparar_conexao(ConfiguracaoConexao{.endereco_base = argv[2], .raizes_pem = raizes});
    auto chave = carregar_chave_publica(argv[6]);
    if (!conexao || !chave) return 3;
    const auto r = atualizar_cliente(argv[1], argv[3], argv[4], *conexao, *chave, [](ProgressoAtualizacao p) {
        std::printf("%s\n", progresso_para_json(p).c_str());
        std::fflush(stdout);
    });
    return r ? 0 : 1;
}
