/*
 * Drives despachar_comando through the Roteador fixture, which wraps each call's answer channel in
 * a RespostaGravada and passes a testes::AplicativoFalso as the app. The tests check which names
 * the dispatch table accepts, the exact wording of argument errors, and that session and language
 * writes persist across calls. They also check that argument-free commands answer on the calling
 * thread, that long-running ones answer from another thread, and that the local-server commands
 * keep returning the same answer. Every check goes through chamar, which does not wait, or
 * resposta, which waits up to ten seconds for an answer and fails the test if none comes.
 */
#include "lib/dados.hpp"
#include "lib/roteador.hpp"
#include "nucleo/json.hpp"
#include "aplicativo_falso.hpp"
#include "pasta_temporaria.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace orvalda::lib {
namespace {

using namespace std::chrono_literals;

// A 64-character token that sessao_gravar accepts; the session test asserts that writing it
// directly succeeds.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One call's answer channel: keeps the first answer and the thread it came from.
class RespostaGravada final : public plataforma::RespostaComando {
public:
    // cumprida tells cumprir (true) from rejeitar (false). thread lets a test tell an answer given
    // inside the dispatch call from one sent later by a task.
    struct Resposta {
        bool cumprida;
        std::string json;
        std::thread::id thread;
    };
    void cumprir(std::string json) override { guardar(true, std::move(json)); }
    void rejeitar(std::string json) override { guardar(false, std::move(json)); }

    // The answer, waiting a bounded time for it.
    std::optional<Resposta> esperar(std::chrono::milliseconds limite = 10s) {
        std::unique_lock trava(mutex_);
        // The predicate makes wait_for return as soon as an answer is stored. On timeout the
        // optional stays empty, so a limit of 0ms just checks whether an answer is already there.
        sinal_.wait_for(trava, limite, [&] { return resposta_.has_value(); });
        return resposta_;
    }

private:
    void guardar(bool cumprida, std::string json) {
        std::lock_guard trava(mutex_);
        // Only the first answer is kept. A later cumprir or rejeitar still wakes waiters but
        // leaves the stored answer unchanged.
        if (!resposta_) resposta_ = Resposta{cumprida, std::move(json), std::this_thread::get_id()};
        sinal_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable sinal_;
    std::optional<Resposta> resposta_;
};

// Encodes text as a JSON string literal, so expected messages can be compared byte for byte with
// the JSON the commands send back.
std::string texto_json(std::string_view texto) {
    std::string saida;
    nucleo::json::escrever_texto(saida, texto);
    return saida;
}

// Google Test builds a new fixture for each test, so app_ and its restart count are never shared
// between tests.
class Roteador : public testes::ComPastaDeDados {
protected:
    struct Chamada {
        bool tratada;
        std::shared_ptr<RespostaGravada> resposta;
    };
    // Sends one command without waiting. tratada is despachar_comando's return value, and the
    // recorder is held by a shared_ptr so a task that answers later still has a live channel after
    // chamar returns. em_bytes marks the arguments as a bytes payload instead of JSON text.
    Chamada chamar(std::string nome, std::string argumentos = "{}", bool em_bytes = false) {
        auto resposta = std::make_shared<RespostaGravada>();
        bool tratada = despachar_comando({std::move(nome), std::move(argumentos), em_bytes, &app_, resposta});
        return {tratada, resposta};
    }
    // The call's answer, which must come.
    RespostaGravada::Resposta resposta(std::string nome, std::string argumentos = "{}", bool em_bytes = false) {
        auto chamada = chamar(std::move(nome), std::move(argumentos), em_bytes);
        EXPECT_TRUE(chamada.tratada);
        auto r = chamada.resposta->esperar();
        EXPECT_TRUE(r.has_value()) << "no answer";
        // When no answer came, the test has already failed. The rejected placeholder lets the
        // caller's checks go on without reading an empty optional.
        return r.value_or(RespostaGravada::Resposta{false, "<no answer>", {}});
    }
    testes::AplicativoFalso app_;
};

TEST_F(Roteador, NomesForaDaTabelaNaoSaoTratados) {
    // Matching is exact: other case, surrounding spaces, a missing or extra letter, a hyphen for
    // an underscore, and a plugin-style name all miss.
    for (const char* nome : {"Atualizar", "atualizar ", " atualizar", "", "versao_launcherx", "sessao_le",
                             "VERSAO_LAUNCHER", "abrir_no_navegado", "reiniciar-launcher", "plugin:window|center"}) {
        auto chamada = chamar(nome);
        EXPECT_FALSE(chamada.tratada) << nome;
        // An unhandled name gets no answer at all, checked with a zero wait.
        EXPECT_FALSE(chamada.resposta->esperar(0ms)) << nome;
    }
    // Not even reiniciar-launcher may reach the app's restart action.
    EXPECT_EQ(app_.reinicios(), 0);
}

TEST_F(Roteador, ComandosSemArgumentosRespondemNaMesmaThread) {
    struct Caso {
        const char* nome;
        std::string json;
    };
    // versao_cliente on the test's empty folder reports nothing installed. pasta_cliente answers
    // with resolver_pasta_cliente's path as a JSON string.
    const Caso casos[] = {
        {"versao_launcher", "\"0.3.801\""},
        {"sessao_ler", "null"},
        {"idioma_ler", "null"},
        {"pasta_cliente", texto_json(resolver_pasta_cliente().value().string())},
        {"versao_cliente", R"({"instalado":false,"versao":"","geradoEm":"","arquivos":0,"notas":[]})"},
    };
    for (const auto& c : casos) {
        auto r = resposta(c.nome, R"({"app": "outro", "manifestoUrl": 1})");  // keys they never read
        EXPECT_TRUE(r.cumprida) << c.nome << ": " << r.json;
        EXPECT_EQ(r.json, c.json) << c.nome;
        // The same thread id shows the answer was given inside despachar_comando, before it
        // returned.
        EXPECT_EQ(r.thread, std::this_thread::get_id()) << c.nome;
    }
}

TEST_F(Roteador, ReiniciarNaoResponde) {
    // reiniciar_launcher is handled and restarts the app once, but it leaves its answer channel
    // unanswered.
    auto chamada = chamar("reiniciar_launcher");
    EXPECT_TRUE(chamada.tratada);
    EXPECT_EQ(app_.reinicios(), 1);
    EXPECT_FALSE(chamada.resposta->esperar(0ms));
}

TEST_F(Roteador, ErrosDeArgumento) {
    // Positional fmt arguments: {0} is the command and {1} the key. For example,
    // faltando("notas_servidor", "manifestoUrl") gives "invalid args `manifestoUrl` for command
    // `notas_servidor`: command notas_servidor missing required key manifestoUrl".
    const auto faltando = [](const char* comando, const char* chave) {
        return fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}", comando, chave);
    };
    // achado describes the value found, such as integer `5`, boolean `true`, sequence, map, or the
    // bare word null for a JSON null.
    const auto tipo = [](const char* comando, const char* chave, const char* achado) {
        return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string", chave, comando, achado);
    };
    struct Caso {
        const char* nome;
        std::string argumentos;
        std::string mensagem;
    };
    // Empty argument text, a JSON array, and the key in other case all count as a missing key.
    // Each non-string JSON type gets its own description in the type error.
    const Caso casos[] = {
        {"abrir_no_navegador", "{}", faltando("abrir_no_navegador", "url")},
        {"abrir_no_navegador", "", faltando("abrir_no_navegador", "url")},
        {"abrir_no_navegador", "[\"https://x.example/\"]", faltando("abrir_no_navegador", "url")},
        {"abrir_no_navegador", R"({"URL": "https://x.example/"})", faltando("abrir_no_navegador", "url")},
        {"abrir_no_navegador", R"({"url": 5})", tipo("abrir_no_navegador", "url", "integer `5`")},
        {"abrir_no_navegador", R"({"url": null})", tipo("abrir_no_navegador", "url", "null")},
        {"abrir_no_navegador", R"({"url": true})", tipo("abrir_no_navegador", "url", "boolean `true`")},
        {"abrir_no_navegador", R"({"url": 1.5})", tipo("abrir_no_navegador", "url", "floating point `1.5`")},
        {"abrir_no_navegador", R"({"url": ["a"]})", tipo("abrir_no_navegador", "url", "sequence")},
        {"abrir_no_navegador", R"({"url": {"a": 1}})", tipo("abrir_no_navegador", "url", "map")},
        {"idioma_gravar", R"({"idioma": -1})", tipo("idioma_gravar", "idioma", "integer `-1`")},
        {"sessao_gravar", R"({"token": 5})", tipo("sessao_gravar", "token", "integer `5`")},
        {"sessao_gravar", R"({"token": false})", tipo("sessao_gravar", "token", "boolean `false`")},
        // The long-running commands take their arguments in their task, in the table's order.
        {"atualizar", R"({"manifestoUrl": "https://x.example/m.json"})", faltando("atualizar", "baseUrl")},
        {"atualizar", R"({"baseUrl": "https://x.example/"})", faltando("atualizar", "manifestoUrl")},
        {"atualizar", R"({"manifestoUrl": 1, "baseUrl": 2})", tipo("atualizar", "manifestoUrl", "integer `1`")},
        {"notas_servidor", "{}", faltando("notas_servidor", "manifestoUrl")},
        {"atualizar_launcher", R"({"url": null})", tipo("atualizar_launcher", "url", "null")},
    };
    // Every argument error comes back as a rejection whose JSON is the message encoded as a
    // string.
    for (const auto& c : casos) {
        auto r = resposta(c.nome, c.argumentos);
        EXPECT_FALSE(r.cumprida) << c.nome << " " << c.argumentos;
        EXPECT_EQ(r.json, texto_json(c.mensagem)) << c.nome << " " << c.argumentos;
    }
}

TEST_F(Roteador, ArgumentosEmBytes) {
    // A bytes payload is refused with a dedicated message naming the first key each command needs.
    // This also holds for atualizar, whose arguments are read in its task.
    for (auto [nome, chave] : {std::pair{"abrir_no_navegador", "url"}, {"sessao_gravar", "token"}, {"atualizar", "manifestoUrl"}}) {
        auto r = resposta(nome, "\x01\x02", true);
        EXPECT_FALSE(r.cumprida);
        EXPECT_EQ(r.json, texto_json(fmt::format(
                              "invalid args `{1}` for command `{0}`: command {0} expected a value for key {1} but "
                              "the IPC call used a bytes payload",
                              nome, chave)));
    }
    // A command without arguments never looks at them.
    EXPECT_EQ(resposta("versao_launcher", "\x01", true).json, "\"0.3.801\"");
}

TEST_F(Roteador, SessaoGravarSemTokenApagaEComTipoErradoNaoMexe) {
    auto gravar = [&](std::string argumentos) { return resposta("sessao_gravar", std::move(argumentos)); };
    auto lida = [&] { return resposta("sessao_ler").json; };

    // Extra keys are ignored. A successful write answers null, and sessao_ler then returns the
    // stored token.
    EXPECT_EQ(gravar(R"({"token": ")" + kToken + R"(", "app": 1, "outra": [1]})").json, "null");
    EXPECT_EQ(lida(), texto_json(kToken));
    EXPECT_FALSE(gravar(R"({"token": 5})").cumprida);
    EXPECT_EQ(lida(), texto_json(kToken)) << "an argument error deletes nothing";
    // An explicit null token clears the stored session.
    EXPECT_EQ(gravar(R"({"token": null})").json, "null");
    EXPECT_EQ(lida(), "null");

    // The token is restored by calling sessao_gravar directly. An empty argument text, and then
    // {}, each clear the session too.
    ASSERT_TRUE(sessao_gravar(kToken));
    auto sem_argumentos = gravar("");
    EXPECT_TRUE(sem_argumentos.cumprida);
    EXPECT_EQ(lida(), "null");
    ASSERT_TRUE(sessao_gravar(kToken));
    EXPECT_TRUE(gravar("{}").cumprida);
    EXPECT_EQ(lida(), "null");
}

TEST_F(Roteador, FalhaDoCorpoPassaSemMudanca) {
    // The direct call produces the body's own error text, which the command must pass on unchanged
    // as its rejection.
    auto esperado = idioma_gravar("klingon");
    ASSERT_FALSE(esperado);
    auto r = resposta("idioma_gravar", R"({"idioma": "klingon"})");
    EXPECT_FALSE(r.cumprida);
    EXPECT_EQ(r.json, texto_json(esperado.error()));

    // A known code is accepted, answers null, and is read back by idioma_ler.
    auto ok = resposta("idioma_gravar", R"({"idioma": "en"})");
    EXPECT_EQ(ok.json, "null");
    EXPECT_EQ(resposta("idioma_ler").json, "\"en\"");
}

TEST_F(Roteador, ComandosLongosRespondemDeUmaTarefa) {
    for (auto [nome, argumentos] : {std::pair{"atualizar", R"({"manifestoUrl": "https://x.example/m.json", "baseUrl": "https://x.example/"})"},
                                    {"notas_servidor", R"({"manifestoUrl": "https://x.example/m.json"})"},
                                    {"atualizar_launcher", R"({"url": "https://x.example/cliente/Orvalda-setup.exe"})"}}) {
        auto r = resposta(nome, argumentos);
        // Each long-running command answers from a thread other than the caller's.
        EXPECT_NE(r.thread, std::this_thread::get_id()) << nome;
        // Nothing answers at x.example: each is refused with one sentence, from its task.
        EXPECT_FALSE(r.cumprida) << nome;
        // Requires a non-empty JSON string: a quote at both ends and at least one character
        // between them.
        EXPECT_TRUE(r.json.size() > 2 && r.json.front() == '"' && r.json.back() == '"') << r.json;
    }
    // The refusal of atualizar_launcher names the URL it refused.
    EXPECT_EQ(resposta("atualizar_launcher", R"({"url": "https://x.example/cliente/Orvalda-setup.exe"})").json,
              texto_json("instalador recusado: https://x.example/cliente/Orvalda-setup.exe"));
}

// Both answer from one local server, started by the first of them.
TEST_F(Roteador, ServidorLocalEndereceEChave) {
    auto url = resposta("servir_cliente");
    auto chave = resposta("chave_cliente");
    ASSERT_TRUE(url.cumprida) << url.json;
    ASSERT_TRUE(chave.cumprida) << chave.json;
    // servir_cliente answers with a JSON string whose text is a loopback http URL.
    auto texto_url = nucleo::json::ler(url.json).value();
    ASSERT_TRUE(texto_url.texto());
    EXPECT_TRUE(texto_url.texto()->starts_with("http://127.0.0.1:")) << url.json;
    // 66 characters: a 64-character key plus the two JSON quotes.
    EXPECT_EQ(chave.json.size(), 66u) << chave.json;
    // Asking again returns the same URL and key, so the second calls reuse the server that is
    // already running.
    EXPECT_EQ(resposta("servir_cliente").json, url.json);
    EXPECT_EQ(resposta("chave_cliente").json, chave.json);
}

} // namespace
} // namespace orvalda::lib
