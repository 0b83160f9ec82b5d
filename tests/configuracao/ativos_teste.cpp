// The packed asset tables, checked against the folders they were packed from: every file is
// there under its "/"-rooted key, decompresses to its exact bytes, declares a 22-bit window,
// and every script digest matches one computed anew from the file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sodium.h>

#include "configuracao/ajustes_build.hpp"
#include "configuracao/tabela_ativos.hpp"

namespace orvalda::configuracao {
const DescritorAtivos& descritor_amostra();
}

namespace {

using namespace orvalda::configuracao;
namespace fs = std::filesystem;

std::vector<std::uint8_t> ler(const fs::path& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string digesto(std::string_view bytes) {
    unsigned char md[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(md, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, md, sizeof md, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The stream header's window field: a first bit of 1 and then 5 in the next three bits
// stand for a window of 17 + 5 = 22 bits.
bool janela_22_bits(std::span<const std::uint8_t> fluxo) {
    return !fluxo.empty() && (fluxo[0] & 0x0F) == 0x0B;
}

void conferir_tabela(const DescritorAtivos& descritor, const fs::path& pasta) {
    std::vector<std::string> chaves, scripts;
    for (const auto& item : fs::recursive_directory_iterator(pasta))
        if (item.is_regular_file())
            chaves.push_back("/" + fs::relative(item.path(), pasta).generic_string());
    std::ranges::sort(chaves);
    ASSERT_FALSE(chaves.empty());
    ASSERT_EQ(descritor.ativos.size(), chaves.size());

    for (std::size_t i = 0; i < chaves.size(); ++i) {
        const auto& ativo = descritor.ativos[i];
        SCOPED_TRACE(chaves[i]);
        ASSERT_EQ(ativo.chave, chaves[i]) << "keys in byte order, one per file";
        EXPECT_TRUE(janela_22_bits(ativo.fluxo));
        auto bytes = descomprimir(ativo.fluxo);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, ler(pasta / chaves[i].substr(1)));
        if (chaves[i].ends_with(".js"))
            scripts.push_back(digesto({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
    }
    std::vector<std::string> gravados(descritor.digestos_scripts.begin(), descritor.digestos_scripts.end());
    EXPECT_EQ(gravados, scripts);
    for (const auto& d : gravados) EXPECT_EQ(d.size(), 53u) << d;

    std::vector<std::string> paginas;
    for (const auto& p : descritor.digestos_por_pagina) paginas.emplace_back(p.pagina);
    std::vector<std::string> html;
    std::ranges::copy_if(chaves, std::back_inserter(html), [](auto& c) { return c.ends_with(".html"); });
    EXPECT_EQ(paginas, html) << "one digest list per page";
}

TEST(TabelaAtivos, AmostraConfereComSeusArquivos) {
    ASSERT_GE(sodium_init(), 0);
    conferir_tabela(descritor_amostra(), ORVALDA_PASTA_AMOSTRA);
}

TEST(TabelaAtivos, TabelaEmbutidaConfereComAsPaginasEmpacotadas) {
    ASSERT_GE(sodium_init(), 0);
    const auto& descritor = descritor_embutido();
    conferir_tabela(descritor, ORVALDA_PASTA_ATIVOS);
    // The window opens the launcher page; the root forwards to it. Neither carries inline code.
    FonteAtivos fonte(descritor);
    EXPECT_TRUE(fonte.procurar("/launcher/index.html"));
    EXPECT_TRUE(fonte.procurar("/index.html"));
    for (const auto& pagina : descritor.digestos_por_pagina)
        EXPECT_TRUE(pagina.digestos.empty()) << pagina.pagina;
}

// The page's configuration script carries the same game site and official site as the build.
TEST(TabelaAtivos, ConfiguracaoDaPaginaVemDaBuild) {
    FonteAtivos fonte(descritor_embutido());
    auto bytes = fonte.procurar("/launcher/config.js");
    ASSERT_TRUE(bytes);
    std::string texto(bytes->begin(), bytes->end());
    EXPECT_NE(texto.find("servidor: \"" + std::string(ENDERECO_BASE) + "\""), std::string::npos) << texto;
    EXPECT_NE(texto.find("siteOficial: \"" + std::string(SITE_OFICIAL) + "\""), std::string::npos) << texto;
}

TEST(TabelaAtivos, DigestosDosScriptsEmbutidosNaPagina) {
    ASSERT_GE(sodium_init(), 0);
    FonteAtivos fonte(descritor_amostra());
    auto a = digesto("var a = 1;\n"), b = digesto("// b\nconsole.log(\"b\");\n");
    // The root page holds two inline scripts (one in upper-case markup) and one by address.
    EXPECT_EQ(fonte.digestos_da_pagina("/index.html"),
              (std::vector<std::string>{digesto("var raiz = 1;"), digesto("\nvar outro = \"dois\";\n"), a, b}));
    EXPECT_EQ(fonte.digestos_da_pagina("/launcher/index.html"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(fonte.digestos_da_pagina("/sem-pagina.html"), (std::vector<std::string>{a, b}));
}

TEST(TabelaAtivos, ProcuraPorChaveExata) {
    FonteAtivos fonte(descritor_amostra());
    EXPECT_EQ(fonte.procurar("/launcher/a.js"), ler(fs::path(ORVALDA_PASTA_AMOSTRA) / "launcher/a.js"));
    EXPECT_EQ(fonte.procurar("/launcher/vazio.txt"), std::vector<std::uint8_t>{});
    for (auto chave : {"launcher/a.js", "/launcher/A.js", "/launcher/a.js ", "/launcher/pasta/ação.txt", ""})
        EXPECT_FALSE(fonte.procurar(chave)) << chave;
    EXPECT_TRUE(fonte.procurar("/launcher/Pasta/ação.txt"));
}

TEST(TabelaAtivos, FluxoIncompletoOuComSobraNaoDescomprime) {
    auto fluxo = descritor_amostra().ativos.front().fluxo;
    std::vector<std::uint8_t> bytes(fluxo.begin(), fluxo.end());
    ASSERT_TRUE(descomprimir(bytes));

    std::vector<std::uint8_t> truncado(bytes.begin(), bytes.end() - 1);
    auto com_sobra = bytes;
    com_sobra.push_back(0);
    EXPECT_FALSE(descomprimir(truncado));
    EXPECT_FALSE(descomprimir(com_sobra));
    EXPECT_FALSE(descomprimir({}));
}

} // namespace
