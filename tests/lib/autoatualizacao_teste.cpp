/*
 * Tests the launcher's self-update path. conferir_url_instalador filters the installer URL against
 * the site base. baixar_instalador fetches the signature first, then the installer with
 * ProgressoLauncher events, checks it against the test key and stores it in an owner-only folder
 * under the temporary folder. iniciar_instalador then runs the verified file with /P and /R. The
 * installers here are shell scripts that write their arguments to a file, so a successful start
 * shows up as that file. A second download waits on a lock file in the download folder while the
 * first holds its verified installer.
 */
#include "lib/autoatualizacao.hpp"

#include "ambiente_teste.hpp"
#include "aplicativo_falso.hpp"
#include "apoio/chaves_teste.hpp"
#include "apoio/servidor_https.hpp"
#include "apoio/tabela_travas.hpp"
#include "pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvalda::lib {
namespace {

using namespace std::chrono_literals;

// Only the exact base, then "cliente/", then a plain name ending in lowercase ".exe" is accepted.
// Case changes, queries, fragments, subfolders, percent signs, double dots and accented letters
// are all refused, and the error repeats the URL.
TEST(ConferirUrlInstalador, SoNomesSimplesDentroDeClienteTerminadosEmExe) {
    const std::string base = "https://jogo.exemplo/";
    struct Caso { std::string url; bool aceito; };
    const Caso casos[] = {
        {base + "cliente/a.exe", true},
        {base + "cliente/Orvalda-setup_0.3.9.exe", true},
        {base + "cliente/.exe", false},                  // only 4 bytes after the prefix
        {base + "cliente/a.EXE", false},
        {base + "cliente/a.exe?v=2", false},
        {base + "cliente/novo/a.exe", false},
        {base + "cliente/a%20b.exe", false},
        {base + "cliente/a..b.exe", false},
        {base + "cliente/instalação.exe", false},
        {base + "Cliente/a.exe", false},
        {"https://outro.exemplo/cliente/a.exe", false},
        {base + "cliente/a.exe#x", false},
    };
    for (const auto& caso : casos) {
        auto resultado = conferir_url_instalador(caso.url, base);
        EXPECT_EQ(resultado.has_value(), caso.aceito) << caso.url;
        if (!resultado) {
            EXPECT_EQ(resultado.error(), "instalador recusado: " + caso.url);
        }
    }
}

// Each call adds a byte count. An "atualizacao" event is emitted every time the running total
// crosses another 262,144-byte boundary, so 600,000 bytes yield events at 262,144 and 524,288 and
// none for the rest.
TEST(ProgressoLauncher, UmEventoACada256KiBESemEventoParaOResto) {
    testes::AplicativoFalso app;
    ProgressoLauncher progresso(app);
    // 600,000 bytes in pieces of 262,144: two events, nothing for the last 75,712 bytes.
    for (std::uint64_t n : {262'144u, 262'144u, 75'712u}) progresso(n);
    const auto eventos = app.eventos();
    ASSERT_EQ(eventos.size(), 2u);
    EXPECT_EQ(eventos[0], std::make_pair(std::string("atualizacao"), std::string(R"({"bytesFeitos":262144,"fase":"launcher"})")));
    EXPECT_EQ(eventos[1].second, R"({"bytesFeitos":524288,"fase":"launcher"})");

    // 100 calls of 2,000 bytes add up to 200,000, which stays below the first 262,144 boundary, so
    // no event is emitted.
    testes::AplicativoFalso pequeno;
    ProgressoLauncher pouco(pequeno);
    for (int i = 0; i < 100; ++i) pouco(2'000);
    EXPECT_TRUE(pequeno.eventos().empty());
}

std::string ler(const std::filesystem::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// Polls up to 200 times at 25 ms (about 5 s), then waits 50 ms more so a script still writing the
// file can finish before it is read.
bool esperar_arquivo(const std::filesystem::path& caminho) {
    for (int i = 0; i < 200 && !std::filesystem::exists(caminho); ++i) std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(50ms);
    return std::filesystem::exists(caminho);
}

// The fixture holds a data folder, the loopback HTTPS server standing in as the game site, a key
// pair acting as the launcher key, and a script body that writes each argument on its own line
// into argumentos.txt. Tests append to that body to build installers with extra behaviour.
class Instalador : public testes::ComPastaDeDados {
protected:
    void SetUp() override {
        ComPastaDeDados::SetUp();
        ambiente_ = testes::ambiente_de_teste(servidor_, par_, raiz() / "tmp");
        registro_ = raiz() / "argumentos.txt";
        programa_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + registro_.string() + "'\n";
    }

    std::string url() const { return servidor_.base() + "cliente/Orvalda-setup.exe"; }
    // The folder that baixar_instalador is expected to create under the environment's temporary
    // folder.
    std::filesystem::path pasta() const { return raiz() / "tmp" / "ov-launcher-novo"; }

    // The signature is served at the installer path plus ".sig"; each call replaces both
    // responses.
    void publicar(const std::string& bytes, const std::string& assinatura) {
        servidor_.responder("/cliente/Orvalda-setup.exe", apoio::Resposta{.corpo = bytes});
        servidor_.responder("/cliente/Orvalda-setup.exe.sig", apoio::Resposta{.corpo = assinatura});
    }

    apoio::ServidorHttps servidor_;
    apoio::ParChaves par_;
    AmbienteRede ambiente_;
    std::filesystem::path registro_;
    std::string programa_;
    testes::AplicativoFalso app_;
};

TEST_F(Instalador, VerificadoEIniciadoComPeR) {
    // A descriptor that this process left inheritable does not reach the installer.
    const int nulo = ::open("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free descriptor at or above 150. Neither open nor F_DUPFD sets
    // close-on-exec, so a child would inherit this one unless the launching code prevents it.
    const int aberto = ::fcntl(nulo, F_DUPFD, 150);
    ::close(nulo);
    ASSERT_GE(aberto, 150);
    const auto herdados = raiz() / "herdados.txt";
    // The installer looks in /proc for that descriptor in its own process and records it if found.
    // The 600,000-byte comment line makes the download cross two 256 KiB progress steps.
    const std::string grande = programa_ + "[ -e /proc/$$/fd/" + std::to_string(aberto) + " ] && echo " +
                               std::to_string(aberto) + " > '" + herdados.string() + "'\n# " +
                               std::string(600'000, 'x') + "\n";
    publicar(grande, par_.assinar(grande));

    auto instalador = baixar_instalador(app_, url(), ambiente_);
    ASSERT_TRUE(instalador) << instalador.error();
    EXPECT_EQ(instalador->caminho(), pasta() / "Orvalda-setup.exe");
    EXPECT_EQ(ler(instalador->caminho()), grande);
    struct stat info {};
    ASSERT_EQ(::stat(pasta().c_str(), &info), 0);
    // Only the permission bits are compared: the folder must be readable, writable and searchable
    // by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto eventos = app_.eventos();
    ASSERT_FALSE(eventos.empty());
    // The number of events is not fixed here, but each one must be a launcher-phase progress
    // event.
    for (const auto& [nome, payload] : eventos) {
        EXPECT_EQ(nome, "atualizacao");
        EXPECT_TRUE(payload.starts_with(R"({"bytesFeitos":)") && payload.ends_with(R"(,"fase":"launcher"})")) << payload;
    }

    ASSERT_TRUE(iniciar_instalador(*instalador));
    ASSERT_TRUE(esperar_arquivo(registro_));
    // The script prints one argument per line, so this shows it was started with exactly /P and
    // then /R.
    EXPECT_EQ(ler(registro_), "/P\n/R\n");
    EXPECT_FALSE(std::filesystem::exists(herdados)) << ler(herdados);
    ::close(aberto);
}

TEST_F(Instalador, OQueIniciaEhOArquivoConferidoMesmoSeONomeForTrocado) {
    publicar(programa_, par_.assinar(programa_));
    auto instalador = baixar_instalador(app_, url(), ambiente_);
    ASSERT_TRUE(instalador) << instalador.error();

    // Someone puts another program under the same name after the check.
    const auto troca = raiz() / "trocado";
    const auto outro_registro = raiz() / "trocado.txt";
    std::ofstream(troca) << "#!/bin/sh\necho trocado > '" << outro_registro.string() << "'\n";
    std::filesystem::permissions(troca, std::filesystem::perms::owner_all);
    // After the check, rename puts a different script under the verified file's name. Starting it
    // still runs the checked bytes: argumentos.txt gets written and trocado.txt does not.
    std::filesystem::rename(troca, instalador->caminho());

    ASSERT_TRUE(iniciar_instalador(*instalador));
    ASSERT_TRUE(esperar_arquivo(registro_));
    EXPECT_EQ(ler(registro_), "/P\n/R\n");
    EXPECT_FALSE(std::filesystem::exists(outro_registro));
}

TEST_F(Instalador, AssinaturaQueNaoConfereApagaOArquivo) {
    apoio::ParChaves outro;
    publicar(programa_, outro.assinar(programa_));
    auto instalador = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(instalador);
    EXPECT_TRUE(instalador.error().starts_with(
        "o instalador baixado não confere: A atualização não passou na conferência de segurança."))
        << instalador.error();
    // A signature from another key fails verification, and the downloaded file must not stay under
    // its name.
    EXPECT_FALSE(std::filesystem::exists(pasta() / "Orvalda-setup.exe"));
}

TEST_F(Instalador, SemAssinaturaNoServidorNadaEhBaixado) {
    // For each status the signature is fetched first, so the installer is never requested and the
    // download folder is never created. responder resets both paths on every pass.
    for (unsigned status : {403u, 404u, 410u}) {
        servidor_.responder("/cliente/Orvalda-setup.exe.sig", apoio::Resposta{.status = status});
        servidor_.responder("/cliente/Orvalda-setup.exe", apoio::Resposta{.corpo = programa_});
        auto instalador = baixar_instalador(app_, url(), ambiente_);
        ASSERT_FALSE(instalador);
        EXPECT_EQ(instalador.error(), "o servidor não tem a assinatura do instalador");
        EXPECT_EQ(servidor_.pedidos("/cliente/Orvalda-setup.exe"), 0u);
        EXPECT_FALSE(std::filesystem::exists(pasta()));
    }
}

// Three different things at the download folder path must each fail with the same prefix: a
// world-writable folder, a symbolic link to another folder (which must stay empty), and a regular
// file.
TEST_F(Instalador, PastaDeDownloadDeOutroDonoOuAbertaEhRecusada) {
    publicar(programa_, par_.assinar(programa_));
    std::filesystem::create_directories(raiz() / "tmp");
    const auto esperado = "não consegui criar " + pasta().string() + ": ";

    std::filesystem::create_directory(pasta());
    std::filesystem::permissions(pasta(), std::filesystem::perms::all);  // open to everyone
    auto aberta = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(aberta);
    EXPECT_TRUE(aberta.error().starts_with(esperado)) << aberta.error();
    std::filesystem::remove(pasta());

    std::filesystem::create_directory(raiz() / "alheia");
    std::filesystem::create_directory_symlink(raiz() / "alheia", pasta());
    auto ligacao = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(ligacao);
    EXPECT_TRUE(ligacao.error().starts_with(esperado)) << ligacao.error();
    EXPECT_TRUE(std::filesystem::is_empty(raiz() / "alheia"));
    std::filesystem::remove(pasta());

    std::ofstream(pasta()) << "arquivo";
    auto arquivo = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(arquivo);
    EXPECT_TRUE(arquivo.error().starts_with(esperado)) << arquivo.error();
}

TEST_F(Instalador, PastaDeOutroUsuarioEhRecusada) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    publicar(programa_, par_.assinar(programa_));
    std::filesystem::create_directories(pasta());
    std::filesystem::permissions(pasta(), std::filesystem::perms::owner_all);
    // Hands the folder to another user and group, which needs root, hence the skip above. The
    // message ends with the system's text for EACCES.
    ASSERT_EQ(::chown(pasta().c_str(), 65534, 65534), 0);
    auto instalador = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(instalador);
    EXPECT_EQ(instalador.error(), "não consegui criar " + pasta().string() + ": Permission denied");
}

TEST_F(Instalador, SegundoDownloadEsperaOPrimeiroIniciarSeuInstalador) {
    const std::string bytes = programa_ + "# " + std::string(400'000, 'x') + "\n";
    publicar(bytes, par_.assinar(bytes));
    const auto trava = pasta() / "instalador.trava";
    testes::AplicativoFalso outro_app;
    std::optional<std::expected<InstaladorVerificado, MensagemErro>> segundo;
    std::jthread segunda;  // joined before `segundo` goes, also when an assertion ends the test
    {
        auto primeiro = baixar_instalador(app_, url(), ambiente_);
        ASSERT_TRUE(primeiro) << primeiro.error();
        segunda = std::jthread([&] { segundo.emplace(baixar_instalador(outro_app, url(), ambiente_)); });
        // The second one waits with its signature fetched, before any installer byte.
        ASSERT_TRUE(apoio::esperar_quem_espera(trava));
        EXPECT_EQ(servidor_.pedidos("/cliente/Orvalda-setup.exe"), 1u);
        EXPECT_TRUE(outro_app.eventos().empty());
        // Starting the first installer and then dropping primeiro at the end of the block lets the
        // waiting download go on.
        ASSERT_TRUE(iniciar_instalador(*primeiro));
    }
    segunda.join();
    ASSERT_TRUE(segundo.has_value() && segundo->has_value()) << (segundo ? segundo->error() : "");
    // The second download fetched its own copy, which has the same published bytes.
    EXPECT_EQ(servidor_.pedidos("/cliente/Orvalda-setup.exe"), 2u);
    EXPECT_EQ(ler((*segundo)->caminho()), bytes);
    ASSERT_TRUE(esperar_arquivo(registro_));
    EXPECT_EQ(ler(registro_), "/P\n/R\n");
    segundo.reset();
    // Destroying the second verified installer must leave the lock file free.
    EXPECT_TRUE(apoio::trava_livre(trava));
}

TEST_F(Instalador, InstaladorJaIniciadoGuardaOsBytesConferidos) {
    // An installer that reads its own file once told to, while a later download takes its name.
    const auto sinal = raiz() / "pode";
    const auto copia = raiz() / "copia";
    // This installer waits up to 400 × 0.05 s for the signal file. It then copies its own file
    // ($0) to a temporary name and renames it, so the copy appears complete or not at all.
    const std::string primeiro_programa = "#!/bin/sh\ni=0\nwhile [ ! -e '" + sinal.string() +
                                          "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ncat \"$0\" > '" +
                                          copia.string() + ".novo'\nmv '" + copia.string() + ".novo' '" +
                                          copia.string() + "'\n";
    publicar(primeiro_programa, par_.assinar(primeiro_programa));
    {
        auto primeiro = baixar_instalador(app_, url(), ambiente_);
        ASSERT_TRUE(primeiro) << primeiro.error();
        ASSERT_TRUE(iniciar_instalador(*primeiro));
    }
    const std::string segundo_programa = programa_ + "# " + std::string(300'000, 'y') + "\n";
    publicar(segundo_programa, par_.assinar(segundo_programa));
    // A new download under the same name succeeds while the first installer is still running and
    // has not read its file.
    auto segundo = baixar_instalador(app_, url(), ambiente_);
    ASSERT_TRUE(segundo) << segundo.error();
    EXPECT_EQ(ler(segundo->caminho()), segundo_programa);

    std::ofstream(sinal) << "";
    ASSERT_TRUE(esperar_arquivo(copia));
    // The running first installer still reads the bytes it was verified with, not the later
    // download that took its name.
    EXPECT_EQ(ler(copia), primeiro_programa);
}

TEST_F(Instalador, TravaQueNaoAbreRecusaAntesDeBaixar) {
    publicar(programa_, par_.assinar(programa_));
    std::filesystem::create_directories(pasta() / "instalador.trava");
    std::filesystem::permissions(pasta(), std::filesystem::perms::owner_all);
    auto instalador = baixar_instalador(app_, url(), ambiente_);
    ASSERT_FALSE(instalador);
    // A directory where the lock file belongs makes opening the lock fail with EISDIR before any
    // installer request.
    EXPECT_EQ(instalador.error(), "não consegui travar " + (pasta() / "instalador.trava").string() + ": Is a directory");
    EXPECT_EQ(servidor_.pedidos("/cliente/Orvalda-setup.exe"), 0u);
}

TEST(SairComAtraso, TerminaComCodigoZeroDepoisDe1ponto2Segundos) {
    testes::AplicativoFalso app;
    const auto inicio = std::chrono::steady_clock::now();
    // Blocks the caller for at least 1.2 s, then asks the application to exit with code 0.
    sair_com_atraso(app);
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1200ms);
    EXPECT_EQ(app.saida(), std::optional<int>(0));
}

} // namespace
} // namespace orvalda::lib
