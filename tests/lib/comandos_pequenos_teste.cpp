/*
 * Tests the quick commands. versao_cliente summarises manifesto.local.json in the client folder
 * under the data folder, and returns an empty summary whenever that file is missing or unreadable.
 * pasta_cliente only computes the folder path. endereco_de_navegador_aceito and abrir_no_navegador
 * filter https addresses and hand an accepted one to xdg-open.
 */
#include "lib/comandos_pequenos.hpp"

#include "pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvalda::lib {
namespace {

class VersaoCliente : public testes::ComPastaDeDados {
protected:
    // Writes in binary so the test's bytes reach the file unchanged.
    void gravar_manifesto(const std::string& texto) {
        std::filesystem::create_directories(pasta_dados() / "cliente");
        std::ofstream(pasta_dados() / "cliente" / "manifesto.local.json", std::ios::binary) << texto;
    }
};

TEST_F(VersaoCliente, SemManifestoLegivelORespostaEhOResumoVazio) {
    const std::string validos = R"({"versao":"1.2","arquivos":[]})";
    // The cases are: no file, a valid manifest with three bytes in front, truncated JSON, an
    // array, and a version holding a byte that is not UTF-8. Each one gives success with the empty
    // summary, not an error.
    for (const std::optional<std::string>& conteudo :
         {std::optional<std::string>{}, std::optional<std::string>("\xEF\xBB\xBF" + validos),
          std::optional<std::string>("{\"versao\":"), std::optional<std::string>("[]"),
          std::optional<std::string>("{\"versao\":\"\xFF\",\"arquivos\":[]}")}) {
        // Removed on every pass so no case sees the previous one's file.
        std::filesystem::remove_all(pasta_dados());
        if (conteudo) gravar_manifesto(*conteudo);
        auto resumo = versao_cliente();
        ASSERT_TRUE(resumo) << resumo.error();
        EXPECT_FALSE(resumo->instalado);
        EXPECT_EQ(resumo->versao, "");
        EXPECT_EQ(resumo->arquivos, 0u);
        EXPECT_TRUE(resumo->notas.empty());
    }
}

// A folder under the manifest's name opens like a file and fails on its first read.
TEST_F(VersaoCliente, PastaNoLugarDoManifestoDaOResumoVazio) {
    std::filesystem::create_directories(pasta_dados() / "cliente" / "manifesto.local.json");
    auto resumo = versao_cliente();
    ASSERT_TRUE(resumo) << resumo.error();
    EXPECT_FALSE(resumo->instalado);
    EXPECT_EQ(resumo->versao, "");
    EXPECT_EQ(resumo->geradoEm, "");
    EXPECT_EQ(resumo->arquivos, 0u);
    EXPECT_TRUE(resumo->notas.empty());
}

TEST_F(VersaoCliente, ManifestoDeOutroFormatoAindaEhResumido) {
    // The extra formato field is ignored. gerado_em comes back as geradoEm, and the note keeps its
    // spaces.
    gravar_manifesto(R"({"formato":2,"versao":"2.0","gerado_em":"ontem","nota":" nova ",)"
                     R"("arquivos":[{"caminho":"x","tamanho":1,"sha256":"?"}]})");
    auto resumo = versao_cliente();
    ASSERT_TRUE(resumo);
    EXPECT_TRUE(resumo->instalado);
    EXPECT_EQ(resumo->versao, "2.0");
    EXPECT_EQ(resumo->geradoEm, "ontem");
    EXPECT_EQ(resumo->arquivos, 1u);
    ASSERT_EQ(resumo->notas.size(), 1u);
    EXPECT_EQ(resumo->notas[0].nota, " nova ");
}

TEST_F(VersaoCliente, PastaDoClienteEhADaPastaDeDados) {
    auto pasta = pasta_cliente();
    ASSERT_TRUE(pasta);
    EXPECT_EQ(*pasta, (pasta_dados() / "cliente").string());
    // Computing the path creates nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(pasta_dados()));
}

// A folder name that is not UTF-8 reaches the page with U+FFFD in place of each bad sequence.
TEST_F(VersaoCliente, PastaComBytesQueNaoSaoUtf8) {
    ::setenv("XDG_DATA_HOME", (raiz() / "d\xff\xe2\x98x\xc3\xa9").c_str(), 1);
    auto pasta = pasta_cliente();
    ASSERT_TRUE(pasta);
    // Each invalid sequence is replaced and the valid one is kept, then the application folder
    // name and "cliente" are appended.
    EXPECT_EQ(*pasta, (raiz() / "d\xef\xbf\xbd\xef\xbf\xbdx\xc3\xa9" / "com.orvalda.jogo" / "cliente").string());
}

TEST(AbrirNoNavegador, EnderecosAceitosERecusados) {
    struct Caso { std::string endereco; bool aceito; };
    const Caso casos[] = {
        {"https://", true},
        {"https://orvalda.example/a?b=c&d=%20#x", true},
        {"https://h/" + std::string(1990, 'a'), true},   // 2000 bytes
        {"https://h/" + std::string(1991, 'a'), false},  // 2001 bytes
        {"HTTPS://orvalda.example/", false},
        {"http://orvalda.example/", false},
        {"https:/", false},
        {"https://orvalda.example/a b", false},
        {"https://orvalda.example/it's", false},
        {"https://orvalda.example/ação", false},
        {"https://orvalda.example/\"", false},
        {"https://orvalda.example/{x}", false},
        {"https://orvalda.example/a|b", false},
        {std::string("https://orvalda.example/\0", 25), false},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(endereco_de_navegador_aceito(caso.endereco), caso.aceito) << caso.endereco;
        if (!caso.aceito) {
            auto aberto = abrir_no_navegador(caso.endereco);
            ASSERT_FALSE(aberto);
            EXPECT_EQ(aberto.error(), "endereço recusado: " + caso.endereco);
        }
    }
}

TEST(AbrirNoNavegador, EnderecoChegaComoUmSoArgumentoDoAbridor) {
    // A stand-in "xdg-open" first on PATH records the arguments it was given.
    const auto pasta = std::filesystem::temp_directory_path() / ("orvalda-abridor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    const auto registro = pasta / "argumentos";
    // A script named xdg-open, put first on PATH, prints its argument count and then each
    // argument, each followed by '|'. "1|address|" therefore proves that exactly one argument
    // arrived, with no shell interpretation.
    std::ofstream(pasta / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << registro.string() << "'\n";
    std::filesystem::permissions(pasta / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path_antigo = std::getenv("PATH");
    ::setenv("PATH", (pasta.string() + ":" + path_antigo).c_str(), 1);

    const std::string endereco = "https://orvalda.example/a;b&c=$(id)`x`";
    EXPECT_FALSE(endereco_de_navegador_aceito(endereco));  // the grave accent is refused
    // Semicolons, '&', "$(" and '*' are all accepted, so it matters that they reach the opener
    // literally as one argument.
    const std::string aceito = "https://orvalda.example/a;b&c=$(id)*";
    ASSERT_TRUE(abrir_no_navegador(aceito));
    // Polls up to about 4 s for the record, then waits 50 ms more so the script can finish
    // writing.
    for (int i = 0; i < 200 && !std::filesystem::exists(registro); ++i) ::usleep(20'000);
    ::usleep(50'000);
    std::ifstream arquivo(registro);
    std::string conteudo((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
    EXPECT_EQ(conteudo, "1|" + aceito + "|");

    ::setenv("PATH", path_antigo.c_str(), 1);
    // PATH is restored above before the folder is removed, so later tests find the real opener.
    std::filesystem::remove_all(pasta);
}

} // namespace
} // namespace orvalda::lib
