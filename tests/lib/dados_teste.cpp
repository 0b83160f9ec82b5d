/*
 * Tests the persisted session token and the language choice kept in the application's data folder.
 * Each ComPastaDeDados fixture points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary root.
 * sessao_gravar and sessao_ler therefore work under pasta_dados(), and the protection key lives
 * under the config folder. The session tests expect three things: a stored token whose text cannot
 * be found in the file, malformed content or arguments refused without touching the file, and
 * every failure returned as an error message rather than thrown. The language tests expect only a
 * few codes, compared after trimming whitespace, to be accepted.
 */
#include "lib/dados.hpp"
#include "pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace orvalda::lib {
namespace {

using testes::ComPastaDeDados;

// 64 hex characters in mixed case. The tests slice or extend it to get tokens that are one short,
// carry a non-hex letter, or are one too long.
const std::string kToken = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";

// Reads the whole file as raw bytes. A path that cannot be opened or read yields an empty string,
// not an error.
std::string ler(const std::filesystem::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can plant a file in a data folder that sessao_gravar
// has not created yet. Binary mode keeps "\r\n" as written.
void escrever(const std::filesystem::path& caminho, const std::string& bytes) {
    std::filesystem::create_directories(caminho.parent_path());
    std::ofstream(caminho, std::ios::binary) << bytes;
}

class Sessao : public ComPastaDeDados {
protected:
    std::filesystem::path arquivo() const { return pasta_dados() / "sessao.token"; }
};

// The stored bytes must contain neither the whole token nor its first 16 characters, so even a
// partial plain copy fails the test. Reading back must still give the exact token.
TEST_F(Sessao, TokenGravadoNaoSeLeComoTextoEVoltaComoFoiDado) {
    ASSERT_TRUE(sessao_gravar(kToken));
    const std::string guardado = ler(arquivo());
    EXPECT_EQ(guardado.find(kToken), std::string::npos);
    EXPECT_EQ(guardado.find("0123456789abcdef"), std::string::npos);

    auto lido = sessao_ler();
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(*lido, std::optional<std::string>(kToken));
}

// A plain token with a leading space and a CRLF ending is read after trimming, and the read
// rewrites the file in protected form. The second sessao_ler shows that the rewritten file is
// readable too.
TEST_F(Sessao, TokenSimplesDeVersaoAntigaEhLidoSemFimDeLinhaEGuardadoProtegido) {
    escrever(arquivo(), " " + kToken + "\r\n");
    auto lido = sessao_ler();
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(*lido, std::optional<std::string>(kToken));
    EXPECT_EQ(ler(arquivo()).find(kToken), std::string::npos);
    EXPECT_EQ(*sessao_ler(), std::optional<std::string>(kToken));
}

TEST_F(Sessao, ConteudosInvalidosSaoRecusadosEOArquivoFicaComoEstava) {
    // Every refused content must leave the file byte for byte as written, so a failed read never
    // deletes or rewrites it. A byte-order mark is refused as bad format and not stripped. Invalid
    // UTF-8 instead gets the read-error prefix followed by the decoder's own text.
    struct Caso { const char* nome; std::string bytes; std::string mensagem; };
    const Caso casos[] = {
        {"vazio", "", "a sessão persistida tem formato inválido"},
        {"so espacos", " \t\n", "a sessão persistida tem formato inválido"},
        {"marca de ordem de bytes", "\xEF\xBB\xBF" + kToken, "a sessão persistida tem formato inválido"},
        {"63 digitos", kToken.substr(1), "a sessão persistida tem formato inválido"},
        {"letra fora do hexadecimal", "g" + kToken.substr(1), "a sessão persistida tem formato inválido"},
        {"nao eh utf-8", "\xFF\xFE" + kToken,
         "não foi possível ler a sessão persistida: stream did not contain valid UTF-8"},
    };
    for (const auto& caso : casos) {
        escrever(arquivo(), caso.bytes);
        auto lido = sessao_ler();
        ASSERT_FALSE(lido) << caso.nome;
        EXPECT_EQ(lido.error(), caso.mensagem) << caso.nome;
        EXPECT_EQ(ler(arquivo()), caso.bytes) << caso.nome;
    }
}

// Pointing XDG_CONFIG_HOME elsewhere makes sessao_ler look for the key in another place, so the
// sealed bytes fail to open. Either message is accepted, because which one appears depends on
// whether those bytes happen to decode as UTF-8.
TEST_F(Sessao, ArquivoProtegidoPorOutroUsuarioContaComoTextoSimples) {
    ASSERT_TRUE(sessao_gravar(kToken));
    // Another user's key: the same bytes no longer open.
    ::setenv("XDG_CONFIG_HOME", (raiz() / "config-de-outro").c_str(), 1);
    auto lido = sessao_ler();
    ASSERT_FALSE(lido);
    EXPECT_TRUE(lido.error() == "a sessão persistida tem formato inválido" ||
                lido.error().starts_with("não foi possível ler a sessão persistida: "))
        << lido.error();
}

TEST_F(Sessao, TokenDeArgumentoInvalidoNaoTocaNoArquivo) {
    ASSERT_TRUE(sessao_gravar(kToken));
    const std::string antes = ler(arquivo());
    // A leading space, 63 or 65 characters, or a trailing newline are all refused by sessao_gravar
    // itself, unlike sessao_ler, which trims. The file from the first write must stay identical
    // after each refusal.
    for (const std::string& token : {" " + kToken, kToken.substr(1), kToken + "0", kToken + "\n"}) {
        auto gravado = sessao_gravar(token);
        ASSERT_FALSE(gravado) << token;
        EXPECT_EQ(gravado.error(), "o token de sessão tem formato inválido");
        EXPECT_EQ(ler(arquivo()), antes);
    }
}

TEST_F(Sessao, NuloApagaOArquivoESemArquivoNaoEhErro) {
    // Clearing with nullopt when there is no file succeeds, so clearing twice is not an error.
    // After a real clear, sessao_ler reports "no session" rather than an error.
    EXPECT_TRUE(sessao_gravar(std::nullopt));
    ASSERT_TRUE(sessao_gravar(kToken));
    EXPECT_TRUE(sessao_gravar(std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(arquivo()));
    EXPECT_EQ(*sessao_ler(), std::nullopt);

    // A folder under the token's name is not a file to delete: it stays, and the answer says so.
    std::filesystem::create_directories(arquivo());
    auto apagado = sessao_gravar(std::nullopt);
    ASSERT_FALSE(apagado);
    // The operating system's error text is appended after the fixed prefix.
    EXPECT_EQ(apagado.error(), "não foi possível apagar a sessão persistida: Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(arquivo()));
}

// A folder where a file should be is read like any file that fails: the answer each reader
// owes for that, never an exception.
TEST_F(Sessao, PastaNoLugarDoArquivoEhErroDeLeitura) {
    std::filesystem::create_directories(arquivo());
    auto lido = sessao_ler();
    ASSERT_FALSE(lido);
    EXPECT_EQ(lido.error(), "não foi possível ler a sessão persistida: Is a directory");
}

// A folder at the protection key's path under the config root makes sealing fail. The token file
// must not be created at all, so no unsealed copy is left behind.
TEST_F(Sessao, PastaNoLugarDaChaveDeProtecao) {
    std::filesystem::create_directories(raiz() / "config" / "com.orvalda.jogo" / "protecao.chave");
    auto gravado = sessao_gravar(kToken);
    ASSERT_FALSE(gravado);
    EXPECT_EQ(gravado.error(), "não foi possível persistir a sessão: Is a directory");
    EXPECT_FALSE(std::filesystem::exists(arquivo()));

    // A plain token of an earlier release is still read; sealing it fails and is let go.
    escrever(arquivo(), kToken);
    auto lido = sessao_ler();
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(*lido, std::optional<std::string>(kToken));
    EXPECT_EQ(ler(arquivo()), kToken);
}

TEST_F(Sessao, PastaDeDadosQueNaoPodeSerCriada) {
    // A regular file with the data folder's name blocks creating that folder. sessao_gravar and
    // gravar_idioma each report this with their own prefix.
    escrever(raiz() / "dados" / "com.orvalda.jogo", "um arquivo no lugar da pasta");
    auto gravado = sessao_gravar(kToken);
    ASSERT_FALSE(gravado);
    EXPECT_TRUE(gravado.error().starts_with("não foi possível criar a pasta da sessão: ")) << gravado.error();

    // gravar_idioma receives the folder as an argument, while idioma_gravar takes none.
    auto idioma = gravar_idioma(raiz() / "dados" / "com.orvalda.jogo", "en");
    ASSERT_FALSE(idioma);
    EXPECT_TRUE(idioma.error().starts_with("não foi possível criar a pasta de dados: ")) << idioma.error();
}

// With XDG_DATA_HOME unset and a relative HOME, the data folder cannot be located. Every entry
// point then returns the same message instead of using some other folder.
TEST_F(Sessao, SemPastaDeDadosConhecidaTodaOperacaoFalha) {
    ::unsetenv("XDG_DATA_HOME");
    // HOME is saved and put back at the end. If it was unset, it comes back as an empty string,
    // not unset.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "relativo", 1);
    const std::string esperado = "não foi possível localizar os dados do aplicativo: unknown path";
    EXPECT_EQ(sessao_ler().error(), esperado);
    EXPECT_EQ(sessao_gravar(std::nullopt).error(), esperado);
    EXPECT_EQ(idioma_ler().error(), esperado);
    EXPECT_EQ(idioma_gravar("pt").error(), esperado);
    EXPECT_EQ(resolver_pasta_cliente().error(), esperado);
    ::setenv("HOME", home.c_str(), 1);
}

class Idioma : public ComPastaDeDados {};

TEST_F(Idioma, LeituraDoArquivo) {
    // An empty optional means no file at all, and each case removes the previous file first.
    // Surrounding whitespace, CRLF and an ideographic space are trimmed. Uppercase, an unknown
    // code, empty content, invalid UTF-8 and a byte-order mark all read as no language, never as
    // an error.
    struct Caso { std::optional<std::string> conteudo; std::optional<std::string> esperado; };
    const Caso casos[] = {
        {std::nullopt, std::nullopt}, {"en", "en"},      {"en\r\n", "en"},     {"\u3000ru ", "ru"},
        {"EN", std::nullopt},         {"fr", std::nullopt}, {"", std::nullopt}, {"\xFF", std::nullopt},
        {"\xEF\xBB\xBFpt", std::nullopt},
    };
    for (const auto& caso : casos) {
        std::filesystem::remove(pasta_dados() / "idioma.txt");
        if (caso.conteudo) escrever(pasta_dados() / "idioma.txt", *caso.conteudo);
        auto lido = idioma_ler();
        ASSERT_TRUE(lido);
        EXPECT_EQ(*lido, caso.esperado) << caso.conteudo.value_or("(sem arquivo)");
    }
}

// A folder in place of the file counts as an unreadable file: the result is no language with
// success. This differs from the session reader, which returns an error in that case.
TEST_F(Idioma, PastaNoLugarDoArquivoEhComoArquivoIlegivel) {
    std::filesystem::create_directories(pasta_dados() / "idioma.txt");
    auto lido = idioma_ler();
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(*lido, std::nullopt);
}

// The file must hold exactly the two code bytes, with no newline. Refused codes, including one
// with a trailing space, are echoed in the message and leave the file untouched.
TEST_F(Idioma, GravacaoEscreveSoOsDoisBytesEDesconhecidoNaoMudaNada) {
    ASSERT_TRUE(idioma_gravar("es"));
    EXPECT_EQ(ler(pasta_dados() / "idioma.txt"), "es");
    for (const char* codigo : {"EN", "pt ", "fr", ""}) {
        auto gravado = idioma_gravar(codigo);
        ASSERT_FALSE(gravado);
        EXPECT_EQ(gravado.error(), std::string("idioma desconhecido: ") + codigo);
    }
    EXPECT_EQ(ler(pasta_dados() / "idioma.txt"), "es");
}

} // namespace
} // namespace orvalda::lib
