// Two update runs on one client folder at the same time, in one process and in two: the second
// waits for the first, sending nothing meanwhile, and then finds everything in place. A run that
// dies, waiting or holding the folder, leaves neither a wrong file nor the folder locked.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "nucleo/atualizacao.hpp"
#include "nucleo/registros_json.hpp"
#include "nucleo/trava.hpp"
#include "apoio/tabela_travas.hpp"
#include "processo_auxiliar.hpp"
#include "site_teste.hpp"

namespace orvalda::nucleo {
namespace {

namespace fs = std::filesystem;
using teste::Auxiliar;
using teste::gravar;
using teste::ler;
using teste::PastaTemporaria;
using teste::sha256_de;
using teste::Site;
using namespace std::chrono_literals;

// Twelve files. Index 5 is the one publicar_devagar slows down, and the checks of one request per
// file rely on this count.
constexpr std::size_t kArquivos = 12;

// Small files, and one slow file in the middle, sent in drops, that keeps a run downloading.
std::vector<Site::Arquivo> cliente(char letra) {
    std::vector<Site::Arquivo> arquivos;
    // Odd indexes go under entrar/ and even ones under prototipo/d/, so both top folders are
    // written. Sizes are 20,000 plus 3,000 per index; for example, i = 4 gives prototipo/d/4.dat
    // with 32,000 bytes of letter + 4. Index 5 is the exception, at 480,000 bytes.
    for (std::size_t i = 0; i < kArquivos; ++i)
        arquivos.push_back({(i % 2 ? "entrar/" : "prototipo/d/") + std::to_string(i) + ".dat",
                            std::string(i == 5 ? 480'000 : 20'000 + i * 3'000, static_cast<char>(letra + i % 5))});
    return arquivos;
}

// This comes after publicar_versao, which registers the same target at full speed. At 16,384 bytes
// every 40 ms, the 480,000 bytes need 30 drops, more than a second, so the first run is still
// downloading when the others arrive.
void publicar_devagar(Site& site, const std::vector<Site::Arquivo>& arquivos) {
    site.publicar_versao(arquivos);
    site.https.responder(site.alvo(arquivos[5].caminho),
                         apoio::Resposta{.corpo = arquivos[5].corpo, .gota = 16'384, .intervalo_gota = 40ms});
}

std::vector<std::string> auxiliar_para(const Site& site, const PastaTemporaria& pasta, const PastaTemporaria& apoio) {
    // The helper takes its roots from a file. Its arguments are the program, the client folder,
    // the server base, the manifest URL, the files base, the roots file and the public key.
    gravar(apoio / "raizes.pem", site.https.raizes_pem());
    return {ORVALDA_AUXILIAR_ATUALIZACAO, pasta.caminho().string(), site.https.base(), site.manifesto_url, site.base,
            (apoio / "raizes.pem").string(), site.par.publica_base64()};
}

// The folder holds exactly the listed files, right, and the three files of the update's own.
void conferir_pasta_exata(const PastaTemporaria& pasta, const std::vector<Site::Arquivo>& arquivos) {
    std::vector<std::string> achados;
    // Only non-folder entries are compared, relative and sorted on both sides, so any '.parcial'
    // or other stray file fails the check.
    for (const auto& item : fs::recursive_directory_iterator(pasta.caminho()))
        if (!item.is_directory()) achados.push_back(fs::relative(item.path(), pasta.caminho()).string());
    std::vector<std::string> esperados{"atualizacao.trava", "carimbos.local.json", "manifesto.local.json"};
    for (const auto& a : arquivos) esperados.push_back(a.caminho);
    std::ranges::sort(achados);
    std::ranges::sort(esperados);
    EXPECT_EQ(achados, esperados);
    for (const auto& a : arquivos)
        EXPECT_EQ(sha256_de(ler(pasta / a.caminho)), sha256_de(a.corpo)) << a.caminho;
}

void conferir_um_pedido_por_arquivo(const Site& site, const std::vector<Site::Arquivo>& arquivos) {
    // Requests are counted over the whole test, so a run that found the folder complete must not
    // have fetched anything again.
    for (const auto& a : arquivos) EXPECT_EQ(site.https.pedidos(site.alvo(a.caminho)), 1u) << a.caminho;
}

std::uint64_t baixados_na_linha(const std::string& linha) {
    // 11 is the length of "baixados": with its quotes and colon. Without that key the result is
    // ~0ull, which equals neither 0 nor kArquivos, so a missing line fails every comparison made
    // with it.
    const auto pos = linha.find("\"baixados\":");
    return pos == std::string::npos ? ~0ull : std::stoull(linha.substr(pos + 11));
}

// Every progress value of the runs of one process, in the order they were sent.
struct Registro {
    // The runs call back from their own threads, so each append takes the mutex. The vector's
    // order is the order in which values were sent.
    std::mutex mutex;
    std::vector<std::pair<int, std::size_t>> valores;  // (run, index of the phase in ProgressoAtualizacao)
    // Tags each value with the run's number and keeps only the variant's index.
    SaidaProgresso saida(int execucao) {
        return [this, execucao](ProgressoAtualizacao p) {
            std::lock_guard trava(mutex);
            valores.emplace_back(execucao, p.index());
        };
    }
};
// These are indexes of alternatives in ProgressoAtualizacao. Index 5, the error, is checked by its
// number further down.
constexpr std::size_t kManifesto = 0, kBaixando = 2, kPronto = 4;

TEST(PastaTravada, DuasExecucoesNoMesmoProcessoUmaDepoisDaOutra) {
    Site site;
    PastaTemporaria pasta;
    const auto arquivos = cliente('a');
    publicar_devagar(site, arquivos);

    Registro registro;
    std::atomic<int> prontos{0};
    std::expected<ResultadoAtualizacao, MensagemErro> resultados[2];
    std::vector<std::thread> execucoes;
    for (int e = 0; e < 2; ++e)
        execucoes.emplace_back([&, e] {
            // Each run its own connection, as each command's job builds one.
            const Conexao conexao = Site::conectar(site.https);
            // Each thread spins until both have built their connections, so the two calls to
            // atualizar_cliente start as close together as possible.
            ++prontos;
            while (prontos.load() < 2) std::this_thread::yield();
            resultados[e] = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, conexao, site.chave,
                                              registro.saida(e));
        });
    for (auto& t : execucoes) t.join();

    ASSERT_TRUE(resultados[0]) << resultados[0].error();
    ASSERT_TRUE(resultados[1]) << resultados[1].error();
    ASSERT_FALSE(registro.valores.empty());
    // The run whose value came first is the one that got the folder; the other is the one that
    // waited.
    const int primeira = registro.valores.front().first;
    const int segunda = 1 - primeira;
    // The whole of the first run, up to its last value, comes before anything of the second.
    const auto fim_da_primeira =
        std::ranges::find_if(registro.valores, [&](const auto& v) { return v.first == segunda; });
    // The first run's last value must be kPronto. The waiting run's values start at kManifesto,
    // with none interleaved, and end at kPronto, so it sent nothing while waiting.
    ASSERT_NE(fim_da_primeira, registro.valores.begin());
    EXPECT_EQ(std::prev(fim_da_primeira)->second, kPronto);
    EXPECT_TRUE(std::all_of(fim_da_primeira, registro.valores.end(), [&](const auto& v) { return v.first == segunda; }));
    ASSERT_NE(fim_da_primeira, registro.valores.end());
    EXPECT_EQ(fim_da_primeira->second, kManifesto);
    EXPECT_EQ(registro.valores.back(), std::make_pair(segunda, kPronto));

    // The second run fetched no file and no byte, and never entered the download phase, because
    // every file was already right.
    EXPECT_EQ(resultados[primeira]->baixados, kArquivos);
    EXPECT_EQ(resultados[segunda]->baixados, 0u);
    EXPECT_EQ(resultados[segunda]->bytesBaixados, 0u);
    EXPECT_TRUE(std::none_of(registro.valores.begin(), registro.valores.end(),
                             [&](const auto& v) { return v.first == segunda && v.second == kBaixando; }));
    conferir_pasta_exata(pasta, arquivos);
    conferir_um_pedido_por_arquivo(site, arquivos);
}

// With the helper ahead (already downloading when this process starts) and with both started at
// the same moment, whichever comes first.
TEST(PastaTravada, DuasExecucoesEmDoisProcessos) {
    for (const bool auxiliar_na_frente : {true, false}) {
        SCOPED_TRACE(auxiliar_na_frente ? "helper ahead" : "both at once");
        Site site;
        PastaTemporaria pasta;
        PastaTemporaria apoio;
        const auto arquivos = cliente('f');
        publicar_devagar(site, arquivos);

        Auxiliar auxiliar(auxiliar_para(site, pasta, apoio));
        ASSERT_GT(auxiliar.pid(), 0);
        if (auxiliar_na_frente) {
            // Waits for the helper's downloading line, by which time the helper holds the folder.
            ASSERT_TRUE(auxiliar.esperar([](const std::string& s) { return !teste::linha_da_fase(s, "baixando").empty(); }));
        }

        // When this run sends its first value, a helper that went first has already finished.
        bool auxiliar_pronto_antes = false;
        bool primeiro_valor = true;
        const auto r = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                         [&](ProgressoAtualizacao) {
                                             // std::exchange lets the body run only for the first
                                             // value. If the helper held the folder, its 'pronto'
                                             // line must already be written before this run sends
                                             // anything.
                                             if (!std::exchange(primeiro_valor, false)) return;
                                             auxiliar.drenar();
                                             auxiliar_pronto_antes =
                                                 !teste::linha_da_fase(auxiliar.saida(), "pronto").empty();
                                         });
        const int status = auxiliar.terminar();
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << auxiliar.saida();

        const std::uint64_t baixados_auxiliar = baixados_na_linha(teste::linha_da_fase(auxiliar.saida(), "pronto"));
        if (auxiliar_na_frente) {
            EXPECT_EQ(baixados_auxiliar, kArquivos);
        }
        // Either the helper did all the work and this run none, or the helper came second and
        // downloaded nothing. In the race case either order passes, but a split of the files
        // fails.
        if (baixados_auxiliar == kArquivos) {
            EXPECT_TRUE(auxiliar_pronto_antes);
            EXPECT_EQ(r->baixados, 0u);
            EXPECT_EQ(r->bytesBaixados, 0u);
        } else {
            EXPECT_EQ(baixados_auxiliar, 0u) << auxiliar.saida();
            EXPECT_EQ(r->baixados, kArquivos);
            EXPECT_EQ(teste::linha_da_fase(auxiliar.saida(), "baixando"), "");
        }
        conferir_pasta_exata(pasta, arquivos);
        conferir_um_pedido_por_arquivo(site, arquivos);
    }
}

TEST(PastaTravada, SegundaExecucaoMortaEnquantoEsperaNaoEstragaAPrimeira) {
    Site site;
    PastaTemporaria pasta;
    PastaTemporaria apoio;
    const auto arquivos = cliente('k');
    publicar_devagar(site, arquivos);

    std::atomic<bool> baixando{false};
    std::atomic<bool> terminou{false};
    std::expected<ResultadoAtualizacao, MensagemErro> primeira = std::unexpected("não rodou");
    std::jthread execucao([&] {
        primeira = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                     [&](ProgressoAtualizacao p) {
                                         if (p.index() == kBaixando) baixando = true;
                                     });
        terminou = true;
    });
    while (!baixando && !terminou) std::this_thread::sleep_for(5ms);
    // The polling above also stops when the first run ends, so it cannot hang; this assertion
    // tells which of the two happened.
    ASSERT_TRUE(baixando) << "the first run ended before its download";

    Auxiliar segunda(auxiliar_para(site, pasta, apoio));
    ASSERT_GT(segunda.pid(), 0);
    // The kill waits until this reports the helper waiting on the lock file, so the helper dies
    // while waiting, not while holding the folder.
    const bool esperou = apoio::esperar_quem_espera(pasta / "atualizacao.trava");
    // Drains before the kill so that anything the waiting helper wrote ends up in saida().
    segunda.drenar();
    ::kill(segunda.pid(), SIGKILL);
    const int status = segunda.terminar();
    execucao.join();
    ASSERT_TRUE(esperou) << "the second run never waited for the folder";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(segunda.saida(), "") << "a waiting run sends nothing";

    ASSERT_TRUE(primeira) << primeira.error();
    EXPECT_EQ(primeira->baixados, kArquivos);
    conferir_pasta_exata(pasta, arquivos);

    // A later run finds every file right by its stamp.
    std::vector<ProgressoAtualizacao> valores;
    // A third run downloads nothing. Across all three runs each file was requested once, so the
    // killed helper fetched nothing.
    const auto depois = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                          [&](ProgressoAtualizacao p) { valores.push_back(std::move(p)); });
    ASSERT_TRUE(depois) << depois.error();
    EXPECT_EQ(depois->baixados, 0u);
    conferir_pasta_exata(pasta, arquivos);
    conferir_um_pedido_por_arquivo(site, arquivos);
}

TEST(PastaTravada, QuemSeguraAPastaMortoALiberaNaHora) {
    Site site;
    PastaTemporaria pasta;
    PastaTemporaria apoio;
    const auto arquivos = cliente('p');
    publicar_devagar(site, arquivos);

    Auxiliar dono(auxiliar_para(site, pasta, apoio));
    ASSERT_GT(dono.pid(), 0);
    ASSERT_TRUE(dono.esperar([](const std::string& s) { return !teste::linha_da_fase(s, "baixando").empty(); }));
    // The lock is held while the helper downloads.
    EXPECT_FALSE(apoio::trava_livre(pasta / "atualizacao.trava"));
    ::kill(dono.pid(), SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(dono.terminar()));

    // Nothing of the dead run holds the folder any more: the lock is granted without waiting.
    EXPECT_TRUE(apoio::trava_livre(pasta / "atualizacao.trava"));
    // Republishing restores full speed for the slow file. The exact-folder check then shows that
    // nothing of the killed run's partial work is left behind.
    site.publicar_versao(arquivos);
    const auto r = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                     [](ProgressoAtualizacao) {});
    ASSERT_TRUE(r) << r.error();
    conferir_pasta_exata(pasta, arquivos);
}

TEST(PastaTravada, FalhaDepoisDeTravarSoltaAPasta) {
    Site site;
    PastaTemporaria pasta;
    const auto arquivos = cliente('u');
    site.publicar_versao(arquivos);
    // One file answers 500, so the run fails with the folder already locked.
    site.https.responder(site.alvo(arquivos[3].caminho), apoio::Resposta{.status = 500});

    std::vector<ProgressoAtualizacao> valores;
    const auto r = atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave,
                                     [&](ProgressoAtualizacao p) { valores.push_back(std::move(p)); },
                                     AjustesDownload{.pausa = 1ms});
    ASSERT_FALSE(r);
    ASSERT_FALSE(valores.empty());
    EXPECT_EQ(valores.back().index(), 5u);  // erro
    // After the error value, the lock is free again.
    EXPECT_TRUE(apoio::trava_livre(pasta / "atualizacao.trava"));
}

TEST(Trava, OutraAberturaNoMesmoProcessoEsperaASoltura) {
    PastaTemporaria pasta;
    const fs::path arquivo = pasta / "x.trava";
    // Same process, same file: the second travar, in another thread, must block until soltar is
    // called.
    auto primeira = travar(arquivo);
    ASSERT_TRUE(primeira) << primeira.error();

    std::atomic<bool> obtida{false};
    std::thread outra([&] {
        auto segunda = travar(arquivo);
        EXPECT_TRUE(segunda) << segunda.error();
        obtida = true;
    });
    const bool esperou = apoio::esperar_quem_espera(arquivo);
    // This is read before soltar. Still false here shows the other thread was blocked, not merely
    // slow, because it had already been seen waiting.
    const bool obtida_antes = obtida;
    primeira->soltar();
    outra.join();
    EXPECT_TRUE(esperou);
    EXPECT_FALSE(obtida_antes);
    EXPECT_TRUE(obtida);
    EXPECT_TRUE(apoio::trava_livre(arquivo));
    // The lock file stays after release, and it stays empty.
    EXPECT_EQ(fs::file_size(arquivo), 0u);
}

TEST(Trava, NadaDeTravaNoLugarDoArquivo) {
    PastaTemporaria pasta;
    // A folder, a link, a FIFO and a name inside a missing folder each sit where a lock file would
    // go.
    fs::create_directory(pasta / "pasta.trava");
    fs::create_symlink(pasta / "alvo", pasta / "ligacao.trava");
    ::mkfifo((pasta / "fila.trava").c_str(), 0600);
    struct Caso {
        std::string nome, causa;
    };
    for (const Caso& caso : {Caso{"pasta.trava", "Is a directory"}, Caso{"ligacao.trava", "Too many levels of symbolic links"},
                             Caso{"fila.trava", "Invalid argument"}, Caso{"falta/x.trava", "No such file or directory"}}) {
        const auto r = travar(pasta / caso.nome);
        ASSERT_FALSE(r) << caso.nome;
        // The message is the fixed text, the path, ': ' and the system's error text. The link is
        // refused rather than followed, and the missing folder is not created.
        EXPECT_EQ(r.error(), "não consegui travar " + (pasta / caso.nome).string() + ": " + caso.causa);
    }
    // The link's target was never created, so travar did not open anything through the link.
    EXPECT_FALSE(fs::exists(pasta / "alvo"));
}

} // namespace
} // namespace orvalda::nucleo
