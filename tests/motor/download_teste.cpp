/*
 * Tests the download stage: file addresses with percent-encoding, the worker count, baixar_entrada
 * for one entry and baixar_em_paralelo for a list. A teste::Site supplies the connection, the base
 * address and a scripted HTTPS server. The server's responders return statuses, cut bodies short,
 * wait or count requests. A download goes into "<name>.parcial" and replaces the target only when
 * size and digest match. Byte deltas report what each attempt moved and take it back when the
 * attempt fails, so their sum is what was kept. Progress is captured by Coletor, which accepts
 * only Baixando values.
 */
#include "nucleo/download.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "site_teste.hpp"
#include "nucleo/conferencia.hpp"

namespace orvalda::nucleo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using teste::gravar;
using teste::ler;
using teste::PastaTemporaria;
using teste::sha256_de;
using teste::Site;

// A 1 ms pause between attempts keeps retry tests fast; the pause test uses the default instead.
constexpr AjustesDownload RAPIDO{.pausa = 1ms};

// Records every byte delta reported; soma() is the net count after the take-backs.
struct Deltas {
    std::vector<std::int64_t> valores;
    DeltaBytes funcao() {
        return [this](std::int64_t d) { valores.push_back(d); };
    }
    std::int64_t soma() const {
        std::int64_t s = 0;
        for (auto d : valores) s += d;
        return s;
    }
};

// A trailing slash on the base is not doubled, and an empty base still yields a leading slash.
// Space and "ç" are encoded as their UTF-8 bytes, and ~ ( ) + , - . @ _ are kept. % ? # & = ; ' !
// * $ and " are all encoded.
TEST(Download, EnderecoDoArquivo) {
    struct Caso { std::string_view base, caminho, esperado; };
    const Caso casos[] = {
        {"https://h/c", "entrar/a.txt", "https://h/c/entrar/a.txt"},
        {"https://h/c/", "entrar/a.txt", "https://h/c/entrar/a.txt"},
        {"", "entrar/a", "/entrar/a"},
        {"https://h/", "entrar/a b.txt", "https://h/entrar/a%20b.txt"},
        {"https://h/", "entrar/ç", "https://h/entrar/%C3%A7"},
        {"https://h/", "entrar/~x/(a)+b,c-d.e@f_g", "https://h/entrar/~x/(a)+b,c-d.e@f_g"},
        {"https://h/", "entrar/%?#&=;'!*$\"", "https://h/entrar/%25%3F%23%26%3D%3B%27%21%2A%24%22"},
    };
    for (const auto& c : casos) EXPECT_EQ(endereco_do_arquivo(c.base, c.caminho), c.esperado);
}

TEST(Download, NumeroDeTrabalhadores) {
    // One worker per file, up to 8.
    const std::pair<std::size_t, unsigned> casos[] = {{1, 1}, {7, 7}, {8, 8}, {20, 8}, {100000, 8}};
    for (auto [k, w] : casos) EXPECT_EQ(trabalhadores_download(k), w) << k;
}

TEST(Download, ArquivoRuimEmTodasAsTentativas) {
    const std::string certo(300'000, 'c');
    struct Caso { const char* nome; std::string corpo; std::string motivo; };
    // A short body, a long body and wrong content each fail all 3 attempts, with the reason from
    // the last one.
    const Caso casos[] = {
        {"curto", certo.substr(0, 299'999), "entrar/a.bin veio com 299999 bytes, o manifesto diz 300000"},
        {"longo", certo + "x", "entrar/a.bin veio com 300001 bytes, o manifesto diz 300000"},
        {"corrompido", std::string(300'000, 'x'), "entrar/a.bin veio corrompido (sha256 não bate)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Site site;
        PastaTemporaria pasta;
        site.publicar("entrar/a.bin", c.corpo);
        // An old file sits at the target to show that it survives the failed downloads.
        gravar(pasta / "entrar/a.bin", "velho");
        Deltas deltas;
        const auto r = baixar_entrada(site.conexao, pasta.caminho(), site.base, {"entrar/a.bin", 300'000, sha256_de(certo)},
                                      deltas.funcao(), RAPIDO);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não consegui baixar entrar/a.bin (3 tentativas): " + c.motivo);
        // Exactly three requests, one per attempt.
        EXPECT_EQ(site.https.pedidos(site.alvo("entrar/a.bin")), 3u);
        EXPECT_EQ(deltas.soma(), 0);  // every attempt took back exactly what it reported
        EXPECT_FALSE(fs::exists(pasta / "entrar/a.bin.parcial"));
        EXPECT_EQ(ler(pasta / "entrar/a.bin"), "velho");  // the old file is replaced only by a right one
    }
}

TEST(Download, PausasDe400e800ms) {
    Site site;
    PastaTemporaria pasta;
    std::mutex trava;
    std::vector<std::chrono::steady_clock::time_point> chegadas;
    // The lock is there because the responder can run on a server thread while the vector is read
    // later.
    site.https.responder(site.alvo("entrar/a"), [&](const apoio::Pedido&) {
        std::lock_guard t(trava);
        chegadas.push_back(std::chrono::steady_clock::now());
        return apoio::Resposta{.status = 503};
    });
    Deltas deltas;
    const auto r = baixar_entrada(site.conexao, pasta.caminho(), site.base, {"entrar/a", 1, std::string(64, '0')},
                                  deltas.funcao());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui baixar entrar/a (3 tentativas): " + site.base + "/entrar/a respondeu 503");
    ASSERT_EQ(chegadas.size(), 3u);
    // With the default pause, the waits between attempts are at least 400 ms and then at least 800
    // ms.
    EXPECT_GE(chegadas[1] - chegadas[0], 400ms);
    EXPECT_GE(chegadas[2] - chegadas[1], 800ms);
}

TEST(Download, FalhaNaPrimeiraTentativaCertoNaSegunda) {
    const std::string corpo(700'000, 'z');
    struct Caso { const char* nome; apoio::Resposta primeira; std::vector<std::int64_t> devolvido; };
    const Caso casos[] = {
        {"500", {.status = 500}, {0}},  // the take-back comes also for 0 bytes
        {"corte após 300000 bytes", {.corpo = corpo, .cortar_apos = 300'000}, {-300'000}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Site site;
        PastaTemporaria pasta;
        // The listed name "x y.pak" must be requested as "x%20y.pak".
        site.https.responder(site.alvo("prototipo/x%20y.pak"), [&](const apoio::Pedido& p) {
            return p.ordem == 1 ? c.primeira : apoio::Resposta{.corpo = corpo};
        });
        std::string sha = sha256_de(corpo);
        // The manifest digest is given in upper case to show that the comparison ignores case.
        for (auto& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        Deltas deltas;
        const auto r = baixar_entrada(site.conexao, pasta.caminho(), site.base, {"prototipo/x y.pak", corpo.size(), sha},
                                      deltas.funcao(), RAPIDO);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->sha256, sha256_de(corpo));  // the manifest's digest, in lower case
        EXPECT_EQ((*r)->tamanho, corpo.size());
        struct stat info {};
        ASSERT_EQ(::stat((pasta / "prototipo/x y.pak").c_str(), &info), 0);
        // The stamp's time is the file's time after it was put in place.
        EXPECT_EQ((*r)->mtime, nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
        EXPECT_EQ(ler(pasta / "prototipo/x y.pak"), corpo);
        EXPECT_FALSE(fs::exists(pasta / "prototipo/x y.pak.parcial"));
        EXPECT_EQ(deltas.soma(), static_cast<std::int64_t>(corpo.size()));
        // Every delta of 0 or less is a take-back; only the one from the failed first attempt may
        // appear.
        std::vector<std::int64_t> negativos;
        for (auto d : deltas.valores)
            if (d <= 0) negativos.push_back(d);
        EXPECT_EQ(negativos, c.devolvido);
    }
}

TEST(Download, LugarDoArquivoOcupado) {
    Site site;
    site.publicar("entrar/sub/a", "conteudo");
    const Entrada entrada{"entrar/sub/a", 8, sha256_de("conteudo")};
    {
        // A folder where the file must go: downloaded, then the folder is not deleted.
        PastaTemporaria pasta;
        // A folder already sits where the file goes. The download completes into ".parcial", the
        // replacement fails with "Is a directory", and both the folder and the partial file are
        // kept.
        fs::create_directories(pasta / "entrar/sub/a");
        Deltas deltas;
        const auto r = baixar_entrada(site.conexao, pasta.caminho(), site.base, entrada, deltas.funcao(), RAPIDO);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não consegui substituir " + (pasta / "entrar/sub/a").string() + ": Is a directory");
        EXPECT_TRUE(fs::is_directory(pasta / "entrar/sub/a"));
        EXPECT_EQ(ler(pasta / "entrar/sub/a.parcial"), "conteudo");
    }
    {
        // A file where its parent folder must go.
        PastaTemporaria pasta;
        // A file sits where the parent folder must be, so creating the folder fails before any
        // request is made.
        gravar(pasta / "entrar/sub", "arquivo");
        const auto antes = site.https.pedidos(site.alvo("entrar/sub/a"));
        Deltas deltas;
        const auto r = baixar_entrada(site.conexao, pasta.caminho(), site.base, entrada, deltas.funcao(), RAPIDO);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("não consegui criar " + (pasta / "entrar/sub").string() + ": ")) << r.error();
        EXPECT_EQ(site.https.pedidos(site.alvo("entrar/sub/a")), antes);  // nothing was asked for
    }
}

// std::get throws if the download stage ever reports a value of another kind.
struct Coletor {
    std::vector<progresso::Baixando> valores;
    SaidaProgresso saida() {
        return [this](ProgressoAtualizacao p) { valores.push_back(std::get<progresso::Baixando>(p)); };
    }
};

// lista() points into entradas, so the pointers stay valid only while the Lote lives and the
// vector is not grown.
struct Lote {
    std::vector<Entrada> entradas;
    std::vector<const Entrada*> lista() const {
        std::vector<const Entrada*> l;
        for (const auto& e : entradas) l.push_back(&e);
        return l;
    }
    std::uint64_t total() const {
        std::uint64_t t = 0;
        for (const auto& e : entradas) t += e.tamanho;
        return t;
    }
};

// Spreads the files over 4 folders; file i has tamanho + i bytes of one letter, so every size and
// digest differs.
Lote publicar_lote(Site& site, std::size_t quantos, std::size_t tamanho) {
    Lote lote;
    for (std::size_t i = 0; i < quantos; ++i) {
        const std::string caminho = "entrar/d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        const std::string corpo(tamanho + i, static_cast<char>('a' + i % 26));
        site.publicar(caminho, corpo);
        lote.entradas.push_back({caminho, corpo.size(), sha256_de(corpo)});
    }
    return lote;
}

TEST(Download, ProgressoPorArquivosEPorBytes) {
    struct Caso { std::size_t quantos, tamanho; std::vector<std::uint64_t> feitos_exigidos; std::size_t minimo_valores; };
    // The 60 small files must report after the 25th, the 50th and the last. The 3 big files total
    // about 4.5 MB, so at least 1 + 4500000/786432 = 1 + 5 = 6 values are required.
    const Caso casos[] = {
        {60, 100, {25, 50, 60}, 3},       // small files: after the 25th, the 50th and the last
        {3, 1'500'000, {3}, 1 + 4'500'000 / (524'288 + 262'144)},  // big ones: per 512 KiB moved
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.quantos);
        Site site;
        PastaTemporaria pasta;
        const Lote lote = publicar_lote(site, c.quantos, c.tamanho);
        MapaCarimbos novos;
        // It starts at 1 yet must end equal to the total, which shows the call sets the counter
        // rather than adding to it.
        std::uint64_t baixados = 1;
        Coletor coletor;
        const auto r = baixar_em_paralelo(lote.lista(), site.conexao, pasta.caminho(), site.base, novos, lote.total(),
                                          coletor.saida(), baixados, RAPIDO);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(baixados, lote.total());
        ASSERT_EQ(novos.size(), c.quantos);
        for (const auto& e : lote.entradas) {
            EXPECT_EQ(novos.at(e.caminho).sha256, e.sha256);
            EXPECT_EQ(novos.at(e.caminho).tamanho, e.tamanho);
        }
        std::vector<std::uint64_t> feitos;
        std::uint64_t anterior = 0;
        for (const auto& v : coletor.valores) {
            EXPECT_EQ(v.total, c.quantos);
            EXPECT_EQ(v.bytesTotal, lote.total());
            // Bytes done never go backwards between values.
            EXPECT_GE(v.bytesFeitos, anterior);
            anterior = v.bytesFeitos;
            feitos.push_back(v.feitos);
        }
        for (auto f : c.feitos_exigidos) EXPECT_NE(std::find(feitos.begin(), feitos.end(), f), feitos.end()) << f;
        EXPECT_GE(coletor.valores.size(), c.minimo_valores);
        EXPECT_EQ(coletor.valores.back().bytesFeitos, lote.total());
    }
}

// One missing file among many: the first failure wins, the files already under way finish and
// keep their stamps, no other file starts and no progress value follows the failure.
TEST(Download, UmArquivoAusenteEntreMuitos) {
    Site site;
    PastaTemporaria pasta;
    // There are 20 files of about 600000 bytes; entry 3 is then made to always answer 404.
    Lote lote = publicar_lote(site, 20, 600'000);
    std::mutex trava;
    std::condition_variable mudou;
    bool falhou = false;
    site.https.responder(site.alvo(lote.entradas[3].caminho), [&](const apoio::Pedido& p) {
        // The third refusal marks the failure and wakes every responder waiting on it.
        if (p.ordem == 3) {
            std::lock_guard t(trava);
            falhou = true;
            mudou.notify_all();
        }
        return apoio::Resposta{.status = 404};
    });
    // The other files answer only well after the third refusal.
    for (std::size_t i = 0; i < lote.entradas.size(); ++i) {
        if (i == 3) continue;
        const std::string corpo(600'000 + i, static_cast<char>('a' + i % 26));
        // Every other file waits for the failure (at most 10 s) and then 300 ms more, so none
        // finishes before the failure is known.
        site.https.responder(site.alvo(lote.entradas[i].caminho), [&, corpo](const apoio::Pedido&) {
            std::unique_lock t(trava);
            mudou.wait_for(t, 10s, [&] { return falhou; });
            t.unlock();
            std::this_thread::sleep_for(300ms);
            return apoio::Resposta{.corpo = corpo};
        });
    }
    MapaCarimbos novos;
    std::uint64_t baixados = 0;
    Coletor coletor;
    const auto r = baixar_em_paralelo(lote.lista(), site.conexao, pasta.caminho(), site.base, novos, lote.total(),
                                      coletor.saida(), baixados, RAPIDO);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui baixar " + lote.entradas[3].caminho + " (3 tentativas): " + site.base + "/" +
                             lote.entradas[3].caminho + " respondeu 404");
    // Nothing finished before the failure, so no progress value was ever sent.
    EXPECT_TRUE(coletor.valores.empty());
    // Seven files were under way with the failing one (an eighth may have been taken just before
    // the stop was seen); each of them is in place with its stamp, and nothing else is.
    EXPECT_GE(novos.size(), 7u);
    EXPECT_LE(novos.size(), 8u);
    std::uint64_t bytes = 0;
    // A file is on disk exactly when it has a new stamp, and no partial file is left for any
    // entry.
    for (const auto& e : lote.entradas) {
        const bool existe = fs::exists(pasta / e.caminho);
        EXPECT_EQ(existe, novos.contains(e.caminho)) << e.caminho;
        if (existe) bytes += e.tamanho;
        EXPECT_FALSE(fs::exists(pasta / (e.caminho + ".parcial"))) << e.caminho;
    }
    // The byte counter matches the sizes of the files actually put in place.
    EXPECT_EQ(baixados, bytes);
}

} // namespace
} // namespace orvalda::nucleo
