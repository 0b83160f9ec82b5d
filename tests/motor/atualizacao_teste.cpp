/*
 * Tests atualizar_cliente, which fetches the manifest and its signature from a test Site, checks
 * the client folder against it and downloads what differs. It then removes unlisted files under
 * the managed folders and writes manifesto.local.json and carimbos.local.json. Coletor records
 * each progress value in order, so tests can check the phase sequence and the counters of each
 * phase. Each test publishes a version with publicar_versao, makes a PastaTemporaria and calls
 * atualizar. The cases cover first and repeat runs, connection reuse, an empty manifest, manifest
 * age, broken stamps, folders in place of state files, and failures that must keep the last good
 * state.
 */
#include "nucleo/atualizacao.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "nucleo/conferencia.hpp"
#include "nucleo/registros_json.hpp"
#include "site_teste.hpp"

namespace orvalda::nucleo {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::ler;
using teste::PastaTemporaria;
using teste::sha256_de;
using teste::Site;
using namespace std::chrono_literals;

// Download settings with a 1 ms pause, passed to every run made through atualizar.
constexpr AjustesDownload RAPIDO{.pausa = 1ms};

// Keeps progress values in the order they are emitted.
struct Coletor {
    std::vector<ProgressoAtualizacao> valores;
    // The callback captures this, so the Coletor must outlive the run it is handed to.
    SaidaProgresso saida() {
        return [this](ProgressoAtualizacao p) { valores.push_back(std::move(p)); };
    }
    // The phase names in order, repeated phases folded into one.
    std::vector<std::string> fases() const {
        // Indexed by the variant's index(), so this order must match the alternatives of
        // ProgressoAtualizacao.
        static const char* nomes[] = {"manifesto", "conferindo", "baixando", "limpando", "pronto", "erro"};
        std::vector<std::string> f;
        // Only neighbouring equal names fold. Many Baixando values become one "baixando", but a
        // phase that came back later would appear a second time.
        for (const auto& v : valores)
            if (f.empty() || f.back() != nomes[v.index()]) f.push_back(nomes[v.index()]);
        return f;
    }
    template <class T>
    std::vector<T> de() const {
        // Keeps only the values of alternative T, in order, so front() and back() are that phase's
        // first and last report.
        std::vector<T> r;
        for (const auto& v : valores)
            if (auto* p = std::get_if<T>(&v)) r.push_back(*p);
        return r;
    }
};

using Fases = std::vector<std::string>;

// Makes files that alternate between prototipo/sub/ for even i and entrar/ for odd i. Each is 1000
// + i*20000 bytes of a single letter, cycling through five letters from `letra`. For example, i=0
// gives prototipo/sub/0.dat of 1000 bytes and i=1 gives entrar/1.dat of 21000 bytes.
std::vector<Site::Arquivo> cliente(std::size_t quantos, char letra) {
    std::vector<Site::Arquivo> arquivos;
    for (std::size_t i = 0; i < quantos; ++i)
        arquivos.push_back({(i % 2 ? "entrar/" : "prototipo/sub/") + std::to_string(i) + ".dat",
                            std::string(1000 + i * 20'000, static_cast<char>(letra + i % 5))});
    return arquivos;
}

std::expected<ResultadoAtualizacao, MensagemErro> atualizar(Site& site, const PastaTemporaria& pasta, Coletor& coletor) {
    return atualizar_cliente(pasta.caminho(), site.manifesto_url, site.base, site.conexao, site.chave, coletor.saida(),
                             RAPIDO);
}

// File 4 already has the right content but no stamp, so it must be hashed and kept. File 5 is
// wrong and must be downloaded again. sobra.txt under entrar/ is unlisted and must be removed.
TEST(Atualizacao, PrimeiraESegundaVez) {
    Site site;
    PastaTemporaria pasta;
    const auto arquivos = cliente(30, 'a');
    const std::string texto = site.publicar_versao(arquivos);
    gravar(pasta / arquivos[4].caminho, arquivos[4].corpo);  // already right, without a stamp
    gravar(pasta / arquivos[5].caminho, "velho");             // wrong
    gravar(pasta / "entrar/sobra.txt", "não listado");

    Coletor primeira;
    auto r = atualizar(site, pasta, primeira);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(primeira.fases(), (Fases{"manifesto", "conferindo", "baixando", "limpando", "pronto"}));
    // The expected byte count covers every file except number 4, the only one that is not
    // downloaded.
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < arquivos.size(); ++i)
        if (i != 4) bytes += arquivos[i].corpo.size();
    EXPECT_EQ(r->versao, "1.2.3");
    EXPECT_EQ(r->arquivos, 30u);
    EXPECT_EQ(r->baixados, 29u);
    EXPECT_EQ(r->bytesBaixados, bytes);
    EXPECT_EQ(r->removidos, 1u);
    // Conferindo counts from 0 to all 30 files. Baixando starts at 0 with arquivos[0] and totals
    // only the 29 files that need fetching.
    const auto conferindo = primeira.de<progresso::Conferindo>();
    EXPECT_EQ(conferindo.front().feitos, 0u);
    EXPECT_EQ(conferindo.back().feitos, 30u);
    const auto baixando = primeira.de<progresso::Baixando>();
    EXPECT_EQ(baixando.front().feitos, 0u);
    EXPECT_EQ(baixando.front().bytesFeitos, 0u);
    EXPECT_EQ(baixando.front().arquivo, arquivos[0].caminho);
    EXPECT_EQ(baixando.front().total, 29u);
    EXPECT_EQ(baixando.back().feitos, 29u);
    EXPECT_EQ(baixando.back().bytesFeitos, bytes);
    EXPECT_EQ(primeira.de<progresso::Limpando>().front().removidos, 1u);
    const auto pronto = primeira.de<progresso::Pronto>().front();
    EXPECT_EQ(pronto.versao, "1.2.3");
    EXPECT_EQ(pronto.baixados, 29u);
    EXPECT_EQ(pronto.bytesBaixados, bytes);

    // The local manifest must be the server's text byte for byte.
    EXPECT_EQ(ler(pasta / "manifesto.local.json"), texto);
    auto carimbos = carimbos_de_json(ler(pasta / "carimbos.local.json"));
    ASSERT_TRUE(carimbos) << carimbos.error();
    ASSERT_EQ(carimbos->size(), 30u);
    for (const auto& a : arquivos) {
        EXPECT_EQ(ler(pasta / a.caminho), a.corpo);
        const Carimbo& c = carimbos->at(a.caminho);
        // Each stamp's mtime must equal the file's nanosecond mtime on disk, together with its
        // size and SHA-256.
        struct stat info {};
        ASSERT_EQ(::stat((pasta / a.caminho).c_str(), &info), 0);
        EXPECT_EQ(c.mtime, nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
        EXPECT_EQ(c.tamanho, a.corpo.size());
        EXPECT_EQ(c.sha256, sha256_de(a.corpo));
    }
    EXPECT_FALSE(fs::exists(pasta / "entrar/sobra.txt"));

    // Nothing changed: no download at all, and the state files are written again.
    fs::remove(pasta / "manifesto.local.json");
    // Only two more requests are allowed, so any file download in the second run would break the
    // count.
    const auto pedidos = site.https.historico().size();
    Coletor segunda;
    r = atualizar(site, pasta, segunda);
    ASSERT_TRUE(r) << r.error();
    // There is no baixando phase when nothing needs downloading.
    EXPECT_EQ(segunda.fases(), (Fases{"manifesto", "conferindo", "limpando", "pronto"}));
    EXPECT_EQ(r->baixados, 0u);
    EXPECT_EQ(r->bytesBaixados, 0u);
    EXPECT_EQ(r->removidos, 0u);
    EXPECT_EQ(site.https.historico().size(), pedidos + 2);  // the manifest and its signature
    EXPECT_EQ(ler(pasta / "manifesto.local.json"), texto);
    auto de_novo = carimbos_de_json(ler(pasta / "carimbos.local.json"));
    ASSERT_TRUE(de_novo);
    ASSERT_EQ(de_novo->size(), carimbos->size());
    for (const auto& [caminho, c] : *carimbos) {
        EXPECT_EQ(de_novo->at(caminho).mtime, c.mtime) << caminho;  // copied from the old stamps
        EXPECT_EQ(de_novo->at(caminho).sha256, c.sha256) << caminho;
    }
}

// Each download worker keeps one connection for all of its files: a run of 500 files opens no
// more connections than the workers' and the manifest's and signature's own.
TEST(Atualizacao, UmaConexaoPorTrabalhador) {
    Site site;
    PastaTemporaria pasta;
    std::vector<Site::Arquivo> arquivos;
    // 500 files spread over ten subfolders, each with a distinct size.
    for (std::size_t i = 0; i < 500; ++i)
        arquivos.push_back({"entrar/d" + std::to_string(i % 10) + "/" + std::to_string(i) + ".dat",
                            std::string(100 + i * 7, static_cast<char>('a' + i % 26))});
    site.publicar_versao(arquivos);
    Coletor coletor;
    const auto r = atualizar(site, pasta, coletor);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->baixados, 500u);
    // 502 requests: one per file plus the manifest and its signature, so no file was fetched
    // twice.
    EXPECT_EQ(site.https.historico().size(), 502u);
    EXPECT_LE(site.https.conexoes(), trabalhadores_download(500) + 2u);
}

// With no entries, everything under entrar/ and prototipo/ is removed, which counts as 2, while
// outra/ is left alone. Exactly four progress values are emitted, one per phase, and the stamps
// file becomes an empty JSON object.
TEST(Atualizacao, ManifestoSemEntradas) {
    Site site;
    PastaTemporaria pasta;
    site.publicar_versao({});
    gravar(pasta / "entrar/a", "a");
    gravar(pasta / "prototipo/b/c", "c");
    gravar(pasta / "outra/d", "d");
    Coletor coletor;
    const auto r = atualizar(site, pasta, coletor);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(coletor.fases(), (Fases{"manifesto", "conferindo", "limpando", "pronto"}));
    EXPECT_EQ(coletor.valores.size(), 4u);
    EXPECT_EQ(std::get<progresso::Conferindo>(coletor.valores[1]).total, 0u);
    EXPECT_EQ(r->arquivos, 0u);
    EXPECT_EQ(r->removidos, 2u);
    EXPECT_FALSE(fs::exists(pasta / "entrar/a"));
    EXPECT_FALSE(fs::exists(pasta / "prototipo/b/c"));
    EXPECT_TRUE(fs::exists(pasta / "outra/d"));
    EXPECT_EQ(ler(pasta / "carimbos.local.json"), "{}");
}

// The run is refused only when the server's gerado_em sorts before the local one. Both are trimmed
// of whitespace, including a non-breaking space, and compared as strings. So "2024-05-02T10"
// counts as newer than "2024-05-02", and a blank server date is reported as "data desconhecida". A
// missing local copy, one that is not JSON, or one with a blank date never blocks the run.
TEST(Atualizacao, IdadeDoManifesto) {
    const std::string recusa = std::string(AVISO_SEGURANCA) + " (o servidor mandou uma versão de ";
    struct Caso {
        const char* nome;
        std::optional<std::string> local;  // the content of "manifesto.local.json"
        std::string servidor;              // `gerado_em` of the server manifest, as JSON
        std::string erro;                  // empty: the run goes on
    };
    // Wraps the raw JSON given for gerado_em in a local manifest with an empty file list.
    const auto local = [](std::string gerado_em_json) {
        return std::optional<std::string>("{\"versao\":\"1\",\"gerado_em\":" + gerado_em_json + ",\"arquivos\":[]}");
    };
    const Caso casos[] = {
        {"sem cópia local", std::nullopt, "\"2024-05-02\"", ""},
        {"cópia local que não é JSON", std::string("{não"), "\"2024-05-02\"", ""},
        {"data local vazia", local("\" \\n \""), "\"2000\"", ""},
        {"mesma data com espaços em volta", local("\"\\u00a02024-05-02 \""), "\" 2024-05-02\\t\\n\"", ""},
        {"servidor mais novo", local("\"2024-05-02\""), "\"2024-05-03\"", ""},
        {"servidor com a data mais longa", local("\"2024-05-02\""), "\"2024-05-02T10\"", ""},
        {"servidor mais velho", local("\" 2024-05-03 \""), "\"2024-05-02\"",
         recusa + "2024-05-02 e esta máquina já tem a de 2024-05-03)"},
        {"servidor com a data mais curta", local("\"2024-05-02T10\""), "\"2024-05-02\"",
         recusa + "2024-05-02 e esta máquina já tem a de 2024-05-02T10)"},
        {"servidor sem data", local("\"2024-05-02\""), "\"  \"", recusa + "data desconhecida e esta máquina já tem a de 2024-05-02)"},
        {"servidor com a data ausente", local("\"2024-05-02\""), "\"\"", recusa + "data desconhecida e esta máquina já tem a de 2024-05-02)"},
    };
    // One Site serves every case, and each case publishes its own manifest on it and gets a fresh
    // folder.
    Site site;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaTemporaria pasta;
        site.publicar_versao({}, c.servidor);
        if (c.local) gravar(pasta / "manifesto.local.json", *c.local);
        // An unlisted file that only a run reaching clean-up would delete. If it is still there,
        // the refused run stopped early.
        gravar(pasta / "entrar/solto", "x");
        Coletor coletor;
        const auto r = atualizar(site, pasta, coletor);
        if (c.erro.empty()) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.erro);
        // The refusal comes right after the manifest phase, before any checking.
        EXPECT_EQ(coletor.fases(), (Fases{"manifesto", "erro"}));
        EXPECT_EQ(std::get<progresso::Erro>(coletor.valores.back()).mensagem, c.erro);
        EXPECT_EQ(ler(pasta / "manifesto.local.json"), *c.local);  // untouched, like the client's files
        EXPECT_TRUE(fs::exists(pasta / "entrar/solto"));
    }
}

// After a good first run, the stamps file is overwritten with broken JSON, an array, an entry
// without mtime, or empty bytes. Each of these must make the run hash all six files, find them
// correct, download nothing and write six fresh stamps.
TEST(Atualizacao, CarimbosQuebradosFazemConferirTudo) {
    Site site;
    PastaTemporaria pasta;
    const auto arquivos = cliente(6, 'k');
    site.publicar_versao(arquivos);
    Coletor primeira;
    ASSERT_TRUE(atualizar(site, pasta, primeira));
    const std::string quebrados[] = {"{", "[]", "{\"entrar/1.dat\":{\"tamanho\":1,\"sha256\":\"x\"}}", ""};
    for (const auto& q : quebrados) {
        SCOPED_TRACE(q);
        gravar(pasta / "carimbos.local.json", q);
        Coletor coletor;
        const auto r = atualizar(site, pasta, coletor);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->baixados, 0u);
        auto carimbos = carimbos_de_json(ler(pasta / "carimbos.local.json"));
        ASSERT_TRUE(carimbos) << carimbos.error();
        EXPECT_EQ(carimbos->size(), 6u);  // every file hashed and stamped again
    }
}

// A folder in a state file's place reads as a file that cannot be read: no age check, no old
// stamps. The run then fails only where it must write the manifest over that folder.
TEST(Atualizacao, PastasNoLugarDosArquivosDeEstado) {
    Site site;
    const auto arquivos = cliente(4, 'r');
    {
        PastaTemporaria pasta;
        site.publicar_versao(arquivos);
        Coletor primeira;
        ASSERT_TRUE(atualizar(site, pasta, primeira));
        // A file changed behind the stamps' back: same size, same time. Only hashing sees it.
        const auto quando = fs::last_write_time(pasta / "entrar/1.dat");
        gravar(pasta / "entrar/1.dat", std::string(arquivos[1].corpo.size(), '?'));
        fs::last_write_time(pasta / "entrar/1.dat", quando);
        fs::remove(pasta / "carimbos.local.json");
        // With a folder in place of the stamps, no old stamp can vouch for the altered file, so
        // hashing has to find it.
        fs::create_directory(pasta / "carimbos.local.json");
        Coletor coletor;
        const auto r = atualizar(site, pasta, coletor);
        ASSERT_TRUE(r) << r.error();
        // Only the altered file is downloaded.
        EXPECT_EQ(r->baixados, 1u);
        EXPECT_EQ(ler(pasta / "entrar/1.dat"), arquivos[1].corpo);
        EXPECT_TRUE(fs::is_directory(pasta / "carimbos.local.json"));  // its write failing is let go
    }
    {
        PastaTemporaria pasta;
        // Starts from an empty folder whose manifest path is taken by a folder. The run downloads
        // and cleans up, and fails only when writing the manifest, by which time the client files
        // are already in place.
        fs::create_directory(pasta / "manifesto.local.json");
        Coletor coletor;
        const auto r = atualizar(site, pasta, coletor);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não consegui gravar o manifesto.local.json: Is a directory");
        EXPECT_EQ(coletor.fases(), (Fases{"manifesto", "conferindo", "baixando", "limpando", "erro"}));
        EXPECT_EQ(ler(pasta / "entrar/1.dat"), arquivos[1].corpo);
        EXPECT_TRUE(fs::is_directory(pasta / "manifesto.local.json"));
    }
}

TEST(Atualizacao, FalhasTerminamComErro) {
    Site site;
    site.publicar_versao(cliente(3, 'p'));
    {
        // The client folder cannot be created: `erro` is the only value.
        PastaTemporaria pasta;
        // A regular file where a parent folder is needed makes creating ocupado/cliente fail with
        // "Not a directory" before any request is made.
        gravar(pasta / "ocupado", "arquivo");
        Coletor coletor;
        const auto r = atualizar_cliente(pasta / "ocupado/cliente", site.manifesto_url, site.base, site.conexao,
                                         site.chave, coletor.saida(), RAPIDO);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não consegui criar a pasta do cliente " + (pasta / "ocupado/cliente").string() +
                                 ": Not a directory");
        EXPECT_EQ(coletor.fases(), (Fases{"erro"}));
    }
    {
        // A base address outside the game site.
        PastaTemporaria pasta;
        Coletor coletor;
        // A base address on another host is refused after the manifest phase has started.
        const auto r = atualizar_cliente(pasta.caminho(), site.manifesto_url, "https://outro.example/c/", site.conexao,
                                         site.chave, coletor.saida(), RAPIDO);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("endereço recusado: https://outro.example/c/ fica fora de ")) << r.error();
        EXPECT_EQ(coletor.fases(), (Fases{"manifesto", "erro"}));
    }
}

TEST(Atualizacao, DownloadQueFalhaDeixaOEstadoAnterior) {
    Site site;
    PastaTemporaria pasta;
    const std::string v1 = site.publicar_versao(cliente(10, 'a'));
    Coletor primeira;
    ASSERT_TRUE(atualizar(site, pasta, primeira));
    const std::string carimbos_v1 = ler(pasta / "carimbos.local.json");

    auto v2 = cliente(10, 'f');
    // The later gerado_em lets version 2 pass the age check.
    site.publicar_versao(v2, "\"2024-06-01\"");
    // Every request for file 7 answers 404, so its download fails after three attempts.
    site.https.responder(site.alvo(v2[7].caminho), apoio::Resposta{.status = 404});
    gravar(pasta / "entrar/sobra", "s");
    Coletor coletor;
    const auto r = atualizar(site, pasta, coletor);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("não consegui baixar " + v2[7].caminho + " (3 tentativas): ")) << r.error();
    EXPECT_EQ(coletor.fases().back(), "erro");
    EXPECT_EQ(std::get<progresso::Erro>(coletor.valores.back()).mensagem, r.error());
    // No Limpando value at all: clean-up never starts after a failed download, and the manifest
    // and stamps from version 1 stay byte for byte.
    EXPECT_EQ(coletor.de<progresso::Limpando>().size(), 0u);
    EXPECT_EQ(ler(pasta / "manifesto.local.json"), v1);
    EXPECT_EQ(ler(pasta / "carimbos.local.json"), carimbos_v1);
    EXPECT_TRUE(fs::exists(pasta / "entrar/sobra"));  // no clean-up after a failed download
}

// Writing the new state can fail half-way (here: a file size limit smaller than the manifest,
// larger than each client file); the state of the last good run must survive it whole.
TEST(Atualizacao, EstadoQueNaoSeGravaFicaComoEstava) {
    Site site;
    PastaTemporaria pasta;
    // Sixty 10-byte files. Each fits under the 4096-byte limit, while the manifest that lists them
    // does not, as asserted below.
    auto arquivos = [](char letra) {
        std::vector<Site::Arquivo> a;
        for (int i = 0; i < 60; ++i) a.push_back({"entrar/" + std::to_string(i) + ".dat", std::string(10, letra)});
        return a;
    };
    const std::string v1 = site.publicar_versao(arquivos('a'));
    Coletor primeira;
    ASSERT_TRUE(atualizar(site, pasta, primeira));
    const std::string carimbos_v1 = ler(pasta / "carimbos.local.json");
    const std::string v2 = site.publicar_versao(arquivos('b'), "\"2024-06-01\"");
    ASSERT_GT(v2.size(), 4096u);

    // Lowers only the soft file-size limit and ignores SIGXFSZ, so an oversized write fails with
    // "File too large" instead of ending the process. Both are restored before any check can
    // return early.
    rlimit antes{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
    rlimit limite = antes;
    limite.rlim_cur = 4096;
    auto sinal_antes = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
    Coletor coletor;
    const auto r = atualizar(site, pasta, coletor);
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinal_antes);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui gravar o manifesto.local.json: File too large");
    // The old manifest and stamps survive whole, even though the client file already holds the new
    // content.
    EXPECT_EQ(ler(pasta / "manifesto.local.json"), v1);
    EXPECT_EQ(ler(pasta / "carimbos.local.json"), carimbos_v1);
    EXPECT_EQ(ler(pasta / "entrar/0.dat"), "bbbbbbbbbb");
    // The folder must hold exactly these four entries, so the failed write leaves no temporary
    // file behind, and atualizacao.trava is expected to remain.
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta.caminho())) nomes.push_back(e.path().filename().string());
    std::ranges::sort(nomes);
    EXPECT_EQ(nomes, (std::vector<std::string>{"atualizacao.trava", "carimbos.local.json", "entrar", "manifesto.local.json"}));
}

} // namespace
} // namespace orvalda::nucleo
