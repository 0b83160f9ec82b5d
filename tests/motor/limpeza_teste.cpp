/*
 * Exercises limpar_pastas, which deletes from every folder declared in a manifest each file whose
 * path is not listed and returns how many it deleted, and texto_com_substituicao, which replaces
 * ill-formed UTF-8 in a name. The cases pin down byte-exact path matching, the skipping of absent
 * folders, links left in place and never followed, which emptied folders are removed, and the
 * wording of failures.
 */
#include "nucleo/limpeza.hpp"

#include <gtest/gtest.h>

#include "apoio_motor.hpp"

namespace orvalda::nucleo {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::PastaTemporaria;

// Only the declared folders and listed paths matter here. Every entry gets size 0 and a hash of 64
// '0's, yet entrar/fica.txt, whose content matches neither, is kept, so the path alone decides
// whether a file stays.
Manifesto manifesto_com(std::vector<std::string> pastas, std::vector<std::string> caminhos) {
    Manifesto m;
    m.versao = "1";
    m.pastas = std::move(pastas);
    for (auto& c : caminhos) m.arquivos.push_back({std::move(c), 0, std::string(64, '0')});
    return m;
}

TEST(Limpeza, ApagaSoOQueNaoEstaListadoNasPastasDeclaradas) {
    PastaTemporaria pasta;
    PastaTemporaria fora;
    // Each file holds its own name. The mix covers several depths, a case-only variant, a
    // non-ASCII name, an undeclared folder, the client root and a '.parcial' leftover.
    for (const char* f : {"entrar/fica.txt", "entrar/sai.txt", "entrar/sub/sai.txt", "entrar/fundo/meio/sai.txt",
                          "entrar/fundo/meio/fica.txt", "entrar/vazia/.keep", "entrar/ç ã.txt", "entrar/sub2/x/sai.txt",
                          "entrar/Fica.TXT", "prototipo/nao-declarada.txt", "solto.txt", "entrar/a.parcial"})
        gravar(pasta / f, f);
    // An unlisted name holding a byte that is not UTF-8 must still be deleted and counted.
    gravar(pasta / (std::string("entrar/nome-\xff-ruim")), "x");
    gravar(fora / "alvo.txt", "alvo");
    gravar(fora / "dir/dentro.txt", "dentro");
    // Links to a file and to a folder outside the client, plus a broken one; none may be followed
    // or removed.
    fs::create_symlink(fora / "alvo.txt", pasta / "entrar/link-arquivo");
    fs::create_symlink(fora / "dir", pasta / "entrar/link-pasta");
    fs::create_symlink(pasta / "nada", pasta / "entrar/sub/link-quebrado");
    fs::create_directories(pasta / "entrar/so-pastas/vazia");

    // 'Prototipo' differs from the real 'prototipo' only in case, and 'pasta-estranha' does not
    // exist, so only 'entrar' is cleaned. Listing 'entrar/fica.TXT' does not save
    // 'entrar/Fica.TXT'.
    const auto m = manifesto_com({"entrar", "pasta-estranha", "Prototipo"},
                                 {"entrar/fica.txt", "entrar/fundo/meio/fica.txt", "entrar/vazia/.keep",
                                  "entrar/ç ã.txt", "entrar/fica.TXT", "prototipo/outro.txt"});
    const auto r = limpar_pastas(pasta.caminho(), m);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 7u);  // the four "sai", "Fica.TXT", the ".parcial" and the ill-formed name

    for (const char* f : {"entrar/fica.txt", "entrar/fundo/meio/fica.txt", "entrar/vazia/.keep", "entrar/ç ã.txt",
                          "prototipo/nao-declarada.txt", "solto.txt"})
        EXPECT_TRUE(fs::exists(pasta / f)) << f;
    for (const char* f : {"entrar/sai.txt", "entrar/sub/sai.txt", "entrar/fundo/meio/sai.txt", "entrar/sub2/x/sai.txt",
                          "entrar/Fica.TXT",
                          "entrar/a.parcial", "entrar/nome-\xff-ruim"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(pasta / f))) << f;
    // Links stay, and what they point at is untouched.
    EXPECT_TRUE(fs::is_symlink(pasta / "entrar/link-arquivo"));
    EXPECT_TRUE(fs::is_symlink(pasta / "entrar/link-pasta"));
    EXPECT_EQ(teste::ler(fora / "alvo.txt"), "alvo");
    EXPECT_EQ(teste::ler(fora / "dir/dentro.txt"), "dentro");
    // "sub" still holds its broken link, so it cannot go; "sub2/x" held only a deleted file and
    // goes, while "sub2", which held no file of its own, stays; folders without files stay.
    EXPECT_TRUE(fs::is_symlink(pasta / "entrar/sub/link-quebrado"));
    EXPECT_FALSE(fs::exists(pasta / "entrar/sub2/x"));
    EXPECT_TRUE(fs::is_directory(pasta / "entrar/sub2"));
    EXPECT_TRUE(fs::is_directory(pasta / "entrar/so-pastas/vazia"));
    EXPECT_TRUE(fs::is_directory(pasta / "entrar/fundo/meio"));
}

TEST(Limpeza, PastaGerenciadaFicaMesmoVaziaEDeclaradaAusenteEPulada) {
    PastaTemporaria pasta;
    gravar(pasta / "prototipo/a/b.txt", "b");
    gravar(pasta / "prototipo/c.txt", "c");
    const auto r = limpar_pastas(pasta.caminho(), manifesto_com({"prototipo", "entrar"}, {}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 2u);
    EXPECT_TRUE(fs::is_directory(pasta / "prototipo"));
    EXPECT_FALSE(fs::exists(pasta / "prototipo/a"));
    EXPECT_FALSE(fs::exists(pasta / "entrar"));
}

TEST(Limpeza, Falhas) {
    // A sub-folder that cannot be listed; one whose file cannot be deleted.
    struct Caso { fs::perms modo; const char* mensagem; const char* alvo; };
    // Read and search without write lets the sub-folder be listed, but its entry cannot be
    // removed; no permissions at all block even the listing.
    const auto leitura = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec;
    const Caso casos[] = {{fs::perms::none, "não consegui listar ", "entrar/sub"},
                          {leitura, "não consegui apagar ", "entrar/sub/x.txt"}};
    for (const auto& c : casos) {
        PastaTemporaria pasta;
        gravar(pasta / "entrar/sub/x.txt", "x");
        fs::permissions(pasta / "entrar/sub", c.modo);
        std::expected<std::uint64_t, MensagemErro> r;
        teste::sem_privilegios([&] { r = limpar_pastas(pasta.caminho(), manifesto_com({"entrar"}, {})); });
        ASSERT_FALSE(r);
        // The message is the fixed text, then the full path of the entry that failed (the folder
        // or the file), then ': ' and the system's error text.
        EXPECT_EQ(r.error(), c.mensagem + (pasta / c.alvo).string() + ": Permission denied");
    }
}

TEST(Limpeza, NomesComBytesQueNaoSaoUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Caso { std::string entrada, esperado; };
    const Caso casos[] = {
        {"abc", "abc"},
        {"ç€😀", "ç€😀"},
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xe2\x82", fffd},                 // a truncated sequence is one replacement
        {"\xe2\x82x", fffd + "x"},
        {"\xc0\xaf", fffd + fffd},          // overlong: each byte on its own
        {"\xed\xa0\x80", fffd + fffd + fffd},  // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xf0\x9f\x98", fffd},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_com_substituicao(c.entrada), c.esperado);
}

} // namespace
} // namespace orvalda::nucleo
