// An update killed with SIGKILL in the middle of its download, then run again: the second run
// succeeds, and at no moment does a listed name hold a half-written file.
#include <gtest/gtest.h>

#include "nucleo/atualizacao.hpp"
#include "processo_auxiliar.hpp"
#include "site_teste.hpp"

namespace orvalda::nucleo {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::iniciar_auxiliar;
using teste::ler;
using teste::PastaTemporaria;
using teste::Site;
using namespace std::chrono_literals;

std::vector<Site::Arquivo> versao(char letra) {
    std::vector<Site::Arquivo> arquivos;
    for (std::size_t i = 0; i < 40; ++i)
        arquivos.push_back({(i % 3 ? "entrar/d" : "prototipo/d") + std::to_string(i % 4) + "/" + std::to_string(i),
                            std::string(150'000 + i * 1000, static_cast<char>(letra + i % 7))});
    return arquivos;
}

// Reads progress lines until one reports at least `minimo` files downloaded; false after 30 s or
// when the helper ends first.
bool esperar_baixados(int leitura, std::uint64_t minimo) {
    std::string pendente;
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limite) {
        pollfd p{leitura, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char bloco[4096];
        const ssize_t n = ::read(leitura, bloco, sizeof bloco);
        if (n <= 0) return false;
        pendente.append(bloco, static_cast<std::size_t>(n));
        for (std::size_t fim; (fim = pendente.find('\n')) != std::string::npos; pendente.erase(0, fim + 1)) {
            const std::string linha = pendente.substr(0, fim);
            const auto feitos = linha.find("\"feitos\":");
            if (linha.find("\"fase\":\"baixando\"") == std::string::npos || feitos == std::string::npos) continue;
            if (std::stoull(linha.substr(feitos + 9)) >= minimo) return true;
        }
    }
    return false;
}

TEST(Interrupcao, MortoNoMeioDoDownloadEDepoisCompleto) {
    Site site;
    PastaTemporaria pasta;
    PastaTemporaria apoio;
    const auto v1 = versao('a');
    site.publicar_versao(v1);
    ASSERT_TRUE(atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                  [](ProgressoAtualizacao) {}));

    // Version 2, served slowly, so that many transfers are under way when the helper dies.
    const auto v2 = versao('n');
    site.publicar_versao(v2, "\"2024-06-01\"");
    for (const auto& a : v2)
        site.https.responder(site.alvo(a.caminho),
                             apoio::Resposta{.corpo = a.corpo, .gota = 16'384, .intervalo_gota = 15ms});
    gravar(apoio / "raizes.pem", site.https.raizes_pem());

    int leitura = -1;
    const pid_t pid = iniciar_auxiliar({ORVALDA_AUXILIAR_ATUALIZACAO, pasta.caminho().string(), site.https.base(), site.manifesto_url,
                                        site.base, (apoio / "raizes.pem").string(), site.par.publica_base64()},
                                       leitura);
    ASSERT_GT(pid, 0);
    const bool a_meio = esperar_baixados(leitura, 10);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(leitura);
    ASSERT_TRUE(a_meio) << "the helper never reached the download phase";
    ASSERT_TRUE(WIFSIGNALED(status));

    // Every listed name holds the old file, the new one whole, or nothing; the half-written ones
    // are only ".parcial" files.
    std::size_t parciais = 0;
    for (std::size_t i = 0; i < v2.size(); ++i) {
        const fs::path alvo = pasta / v2[i].caminho;
        if (fs::exists(alvo)) {
            const std::string conteudo = ler(alvo);
            EXPECT_TRUE(conteudo == v1[i].corpo || conteudo == v2[i].corpo) << v2[i].caminho;
        }
        parciais += fs::exists(pasta / (v2[i].caminho + ".parcial"));
    }
    EXPECT_GT(parciais, 0u);

    // Served at full speed again, the next run completes the client.
    site.publicar_versao(v2, "\"2024-06-01\"");
    const auto r = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                     [](ProgressoAtualizacao) {});
    ASSERT_TRUE(r) << r.error();
    for (const auto& a : v2) {
        EXPECT_EQ(fs::file_size(pasta / a.caminho), a.corpo.size()) << a.caminho;
        EXPECT_EQ(teste::sha256_de(ler(pasta / a.caminho)), teste::sha256_de(a.corpo)) << a.caminho;
    }
    for (const auto& item : fs::recursive_directory_iterator(pasta.caminho()))
        EXPECT_NE(item.path().extension(), ".parcial") << item.path();
}

} // namespace
} // namespace orvalda::nucleo
