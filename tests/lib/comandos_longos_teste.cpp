/*
 * Tests the long-running client-update commands. atualizar fetches a signed manifest, checks it
 * against the launcher key, downloads the files that differ from the content base, and emits each
 * phase as an "atualizacao" event before it returns. notas_servidor reads the manifest without
 * emitting events, and atualizar_launcher checks the installer URL before any network use. The
 * fixture publishes one file's manifest, signature and body on the HTTPS server. Two updates of
 * one client folder run one after the other through a lock file there.
 */
#include "lib/comandos_longos.hpp"

#include "ambiente_teste.hpp"
#include "aplicativo_falso.hpp"
#include "apoio/chaves_teste.hpp"
#include "apoio/servidor_https.hpp"
#include "apoio/tabela_travas.hpp"
#include "lib/dados.hpp"
#include "plataforma/tarefas.hpp"
#include "pasta_temporaria.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <future>

#include "nucleo/hex.hpp"
#include "nucleo/registros_json.hpp"

namespace orvalda::lib {
namespace {

using namespace std::chrono_literals;

// Lowercase-or-otherwise hex is whatever para_hex gives; this is the form the manifest's sha256
// field is compared against.
std::string sha256_de(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return nucleo::para_hex(digest);
}

class ComandosLongos : public testes::ComPastaDeDados {
protected:
    void SetUp() override {
        ComPastaDeDados::SetUp();
        ambiente_ = testes::ambiente_de_teste(servidor_, par_, raiz() / "tmp");
    }

    // A signed manifest of one file under "entrar/", whose body the server serves as given.
    void publicar(const std::string& conteudo, const std::string& servido) {
        // Size and hash come from conteudo while the server serves servido, so passing different
        // texts makes the download fail its check. The doubled braces are literal braces for fmt.
        const std::string texto = fmt::format(
            R"({{"versao":"2.0","nota":"nova versão","arquivos":[{{"caminho":"entrar/index.html","tamanho":{},"sha256":"{}"}}]}})",
            conteudo.size(), sha256_de(conteudo));
        servidor_.responder("/m.json", apoio::Resposta{.corpo = texto});
        servidor_.responder("/m.sig", apoio::Resposta{.corpo = par_.assinar(texto)});
        servidor_.responder("/c/entrar/index.html", apoio::Resposta{.corpo = servido});
    }

    std::string url(const char* alvo) const { return servidor_.base() + alvo; }

    apoio::ServidorHttps servidor_;
    apoio::ParChaves par_;
    AmbienteRede ambiente_;
    testes::AplicativoFalso app_;
};

TEST_F(ComandosLongos, AtualizacaoEmiteCadaFaseAntesDeResponder) {
    publicar("<p>jogo</p>", "<p>jogo</p>");
    auto resultado = atualizar(app_, url("m.json"), url("c/"), ambiente_);
    ASSERT_TRUE(resultado) << resultado.error();
    EXPECT_EQ(resultado->versao, "2.0");
    EXPECT_EQ(resultado->baixados, 1u);

    const auto eventos = app_.eventos();
    ASSERT_GE(eventos.size(), 3u);
    for (const auto& [nome, payload] : eventos) EXPECT_EQ(nome, "atualizacao");
    EXPECT_EQ(eventos.front().second, R"({"fase":"manifesto"})");
    // "<p>jogo</p>" is 11 bytes, the size reported as bytesBaixados in the final "pronto" event.
    EXPECT_EQ(eventos.back().second, R"({"fase":"pronto","versao":"2.0","baixados":1,"bytesBaixados":11})");
}

TEST_F(ComandosLongos, FalhaNoMeioEmiteErroERejeitaComAMesmaMensagem) {
    publicar("<p>jogo</p>", "<p>outro</p>");
    auto resultado = atualizar(app_, url("m.json"), url("c/"), ambiente_);
    ASSERT_FALSE(resultado);
    // The served body does not match the manifest hash, so the download is tried three times and
    // then fails. The last event is an Erro progress entry carrying exactly the returned message.
    EXPECT_TRUE(resultado.error().starts_with("não consegui baixar entrar/index.html (3 tentativas): "))
        << resultado.error();
    const auto eventos = app_.eventos();
    ASSERT_FALSE(eventos.empty());
    EXPECT_EQ(eventos.back().second, nucleo::progresso_para_json(nucleo::progresso::Erro{resultado.error()}));
}

TEST_F(ComandosLongos, SemChaveOuConexaoNenhumEventoSai) {
    publicar("x", "x");
    auto sem_chave = ambiente_;
    sem_chave.chave_publica = "";
    // An empty key, or a base address that cannot be parsed, fails before any event is emitted or
    // any request reaches the manifest, for both commands.
    auto resultado = atualizar(app_, url("m.json"), url("c/"), sem_chave);
    ASSERT_FALSE(resultado);
    EXPECT_TRUE(app_.eventos().empty());

    auto sem_conexao = ambiente_;
    sem_conexao.conexao.endereco_base = "não é um endereço";
    EXPECT_FALSE(atualizar(app_, url("m.json"), url("c/"), sem_conexao));
    EXPECT_FALSE(notas_servidor(url("m.json"), sem_conexao));
    EXPECT_TRUE(app_.eventos().empty());
    EXPECT_EQ(servidor_.pedidos("/m.json"), 0u);
}

TEST_F(ComandosLongos, SemPastaDeDadosNadaComeca) {
    publicar("x", "x");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "relativo", 1);
    // With XDG_DATA_HOME unset and HOME set to a relative path, the data folder cannot be located.
    // The update fails before requesting the manifest.
    auto resultado = atualizar(app_, url("m.json"), url("c/"), ambiente_);
    ASSERT_FALSE(resultado);
    EXPECT_EQ(resultado.error(), "não foi possível localizar os dados do aplicativo: unknown path");
    EXPECT_EQ(servidor_.pedidos("/m.json"), 0u);
    EXPECT_TRUE(app_.eventos().empty());
}

TEST_F(ComandosLongos, NotasDoServidorSemEvento) {
    publicar("x", "x");
    auto resumo = notas_servidor(url("m.json"), ambiente_);
    ASSERT_TRUE(resumo) << resumo.error();
    EXPECT_TRUE(resumo->instalado);
    EXPECT_EQ(resumo->versao, "2.0");
    ASSERT_EQ(resumo->notas.size(), 1u);
    EXPECT_EQ(resumo->notas[0].nota, "nova versão");
    EXPECT_TRUE(app_.eventos().empty());
}

TEST_F(ComandosLongos, EnderecoDeInstaladorRecusadoNaoUsaARede) {
    const std::string url_ruim = servidor_.base() + "cliente/a.EXE";
    auto resultado = atualizar_launcher(app_, url_ruim, ambiente_);
    ASSERT_FALSE(resultado);
    EXPECT_EQ(resultado.error(), "instalador recusado: " + url_ruim);
    // A refused installer URL stops everything before the network: no request to any path, no
    // event and no exit request.
    EXPECT_TRUE(servidor_.historico().empty());
    EXPECT_TRUE(app_.eventos().empty());
    EXPECT_EQ(app_.saida(), std::nullopt);
}

// Two updates of one folder started together on the program's runner, as two pages would: the
// second waits for the folder while the runner goes on answering other calls, then finds the
// file in place. Their events do not interleave.
TEST_F(ComandosLongos, DuasAtualizacoesDaMesmaPastaUmaDepoisDaOutra) {
    const std::string conteudo(300'000, 'j');
    publicar(conteudo, conteudo);
    // Serves the body in 16,384-byte pieces 40 ms apart. 300,000 bytes take 19 pieces, about 0.7
    // s, which keeps the first update inside the lock long enough for the second to be seen
    // waiting.
    servidor_.responder("/c/entrar/index.html",
                        apoio::Resposta{.corpo = conteudo, .gota = 16'384, .intervalo_gota = 40ms});
    const auto pasta = resolver_pasta_cliente();
    ASSERT_TRUE(pasta) << pasta.error();

    using Resultado = std::expected<nucleo::ResultadoAtualizacao, MensagemErro>;
    // Each task fulfils its own promise. They capture this test's objects, so both futures are
    // awaited before any assertion can end the test.
    std::promise<Resultado> promessas[2];
    for (auto& promessa : promessas)
        plataforma::Tarefas::global().lancar(
            [&] { promessa.set_value(atualizar(app_, url("m.json"), url("c/"), ambiente_)); });
    // Checked only once both tasks have ended, since they use this test's objects.
    const bool uma_esperou = apoio::esperar_quem_espera(*pasta / "atualizacao.trava");
    // Run while one update waits, this shows the runner still answers other calls.
    const auto notas = notas_servidor(url("m.json"), ambiente_);
    const Resultado resultados[2] = {promessas[0].get_future().get(), promessas[1].get_future().get()};
    EXPECT_TRUE(uma_esperou);
    EXPECT_TRUE(notas) << notas.error();
    ASSERT_TRUE(resultados[0]) << resultados[0].error();
    ASSERT_TRUE(resultados[1]) << resultados[1].error();
    // Only one update downloads the file. The other finds it already matching and downloads
    // nothing, so the server sees a single request.
    EXPECT_EQ(resultados[0]->baixados + resultados[1]->baixados, 1u);
    EXPECT_EQ(servidor_.pedidos("/c/entrar/index.html"), 1u);

    std::vector<std::string> fases;
    for (const auto& [nome, payload] : app_.eventos()) {
        // Takes the value after `"fase":"` (8 characters) and drops consecutive repeats, leaving
        // the sequence of phases.
        const auto inicio = payload.find(R"("fase":")") + 8;
        const std::string fase = payload.substr(inicio, payload.find('"', inicio) - inicio);
        if (fases.empty() || fases.back() != fase) fases.push_back(fase);
    }
    // The first update passes through "baixando" and the second skips it. The two sequences must
    // follow each other whole, never interleaved.
    const std::vector<std::string> uma = {"manifesto", "conferindo", "baixando", "limpando", "pronto"};
    const std::vector<std::string> outra = {"manifesto", "conferindo", "limpando", "pronto"};
    std::vector<std::string> esperadas = uma;
    esperadas.insert(esperadas.end(), outra.begin(), outra.end());
    EXPECT_EQ(fases, esperadas);
}

} // namespace
} // namespace orvalda::lib
