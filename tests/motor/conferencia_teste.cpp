/*
 * Tests the file-check stage of an update: how many workers and how long a run each takes, the
 * slots that hold one result per entry, time conversion to nanoseconds, the check of a single file
 * and the parallel check of a whole list. Each test builds real files in a PastaTemporaria and
 * describes them as Entrada values, sometimes with old stamps (Carimbo) kept in a MapaCarimbos. It
 * then runs conferir_em_paralelo into a VagasConferencia and either reads the slots directly or
 * gathers them with coletar_conferencias, which fails if any slot is still empty. Failures are
 * checked by their exact error text, and a path that leaves the client folder is expected to throw
 * InvarianteQuebrada.
 */
#include "nucleo/conferencia.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apoio_motor.hpp"

namespace orvalda::nucleo {
namespace {

using teste::gravar;
using teste::PastaTemporaria;
using teste::sha256_de;

// Uses lstat, so for a link this is the link's own time, not its target's; the result is converted
// by the code under test, and 0 means the path could not be read.
std::uint64_t mtime_de(const std::filesystem::path& arquivo) {
    struct stat info {};
    if (::lstat(arquivo.c_str(), &info) != 0) return 0;
    return nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

// Sets access and modification to the same instant on the path itself, not on what a link points
// to; a failing call records a fatal failure in the current test.
void mudar_mtime(const std::filesystem::path& arquivo, std::int64_t segundos, long nanos) {
    const timespec tempos[2] = {{segundos, nanos}, {segundos, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), tempos, AT_SYMLINK_NOFOLLOW), 0);
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127; the upper-cased
// digests show that digest comparisons ignore case.
std::string maiusculas(std::string texto) {
    for (char& c : texto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return texto;
}

// With 100 entries, P of 16 gives 8, P of 8 gives 8, P of 2 gives 2 and P of 0 gives 4; with 3
// entries the answer is 3 whether P is 16 or 0, so the count never exceeds the entries.
TEST(Conferencia, NumeroDeTrabalhadores) {
    struct Caso { std::size_t n; unsigned paralelos; unsigned esperado; };
    const Caso casos[] = {{100, 16, 8}, {100, 8, 8}, {100, 2, 2}, {100, 0, 4}, {3, 16, 3}, {3, 0, 3}, {1, 1, 1}};
    for (const auto& c : casos)
        EXPECT_EQ(trabalhadores_conferencia(c.n, c.paralelos), c.esperado) << c.n << " entradas, P=" << c.paralelos;
}

// The expectations fit the remaining entries divided by four times the workers, kept between 1 and
// 32: 1000/(4·8) = 31, 100/32 = 3, 31/32 rounds up to 1, 0 gives 1, and one worker or zero workers
// give the cap of 32 for 1000.
TEST(Conferencia, TamanhoDasCorridas) {
    struct Caso { std::size_t restantes; unsigned trabalhadores; std::size_t esperado; };
    const Caso casos[] = {{100'000, 8, 32}, {1024, 8, 32}, {1000, 8, 31}, {100, 8, 3}, {31, 8, 1}, {1, 8, 1},
                          {0, 8, 1}, {1000, 1, 32}, {1000, 0, 32}};
    for (const auto& c : casos)
        EXPECT_EQ(tamanho_da_corrida(c.restantes, c.trabalhadores), c.esperado) << c.restantes << " / " << c.trabalhadores;
}

// A place gives back what was put in it, each combination of its two fields, the last one put
// there winning; the places left empty stop the collection.
TEST(Conferencia, VagasGuardamCadaResultado) {
    // Sixty-four characters is the length of a SHA-256 digest in hex; the content of the text does
    // not matter here.
    const Carimbo carimbo{.tamanho = 7, .mtime = 11, .sha256 = std::string(64, 'c')};
    // All four combinations of "must download" and "has a stamp".
    const ResultadoConferencia casos[] = {
        {.precisa_baixar = true},
        {.precisa_baixar = false},
        {.precisa_baixar = false, .carimbo = carimbo},
        {.precisa_baixar = true, .carimbo = carimbo},
    };
    const std::size_t n = std::size(casos);
    // One more slot than cases, so the last slot stays empty for the first collection attempt.
    VagasConferencia vagas(n + 1);
    // Writing the cases in reverse first makes the second pass prove that a later guardar at the
    // same place replaces the earlier value.
    for (std::size_t i = 0; i < n; ++i) vagas.guardar(i, casos[n - 1 - i]);  // replaced below
    for (std::size_t i = 0; i < n; ++i) vagas.guardar(i, casos[i]);
    // An empty slot makes the whole collection fail with this message instead of giving back a
    // shorter list.
    EXPECT_FALSE(vagas[n]);
    EXPECT_EQ(coletar_conferencias(vagas).error(), "a conferência parou no meio");

    // Filling the last slot makes all n + 1 places full, so collection now succeeds with n + 1
    // results.
    vagas.guardar(n, casos[0]);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(vagas[i]) << i;
        EXPECT_EQ(vagas[i]->precisa_baixar, casos[i].precisa_baixar) << i;
        EXPECT_EQ(vagas[i]->carimbo.has_value(), casos[i].carimbo.has_value()) << i;
    }
    auto resultados = coletar_conferencias(std::move(vagas));
    ASSERT_TRUE(resultados);
    ASSERT_EQ(resultados->size(), n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ((*resultados)[i].precisa_baixar, casos[i].precisa_baixar) << i;
        ASSERT_EQ((*resultados)[i].carimbo.has_value(), casos[i].carimbo.has_value()) << i;
        if (casos[i].carimbo) {
            EXPECT_EQ((*resultados)[i].carimbo->sha256, carimbo.sha256) << i;
            EXPECT_EQ((*resultados)[i].carimbo->mtime, carimbo.mtime) << i;
        }
    }
}

// The result is seconds times 10^9 plus nanoseconds. -1 s + 999999999 ns is -1 ns, before 1970, so
// it gives 0. 18446744073 s and 709551615 ns is exactly 2^64 − 1. One more nanosecond, or
// INT64_MAX seconds, stays at that maximum.
TEST(Conferencia, TempoEmNanossegundos) {
    struct Caso { std::int64_t s, ns; std::uint64_t esperado; };
    const Caso casos[] = {
        {0, 0, 0},
        {1, 5, 1'000'000'005},
        {-1, 999'999'999, 0},                                        // before 1970
        {18'446'744'073, 709'551'615, 18'446'744'073'709'551'615u},  // the largest that fits
        {18'446'744'073, 709'551'616, 18'446'744'073'709'551'615u},  // one past it saturates
        {INT64_MAX, 999'999'999, 18'446'744'073'709'551'615u},
    };
    for (const auto& c : casos) EXPECT_EQ(nanossegundos_desde_1970(c.s, c.ns), c.esperado) << c.s << "." << c.ns;
}

// One file checked against its entry and an optional old stamp; the content on disk is "conteudo"
// unless the case says otherwise.
TEST(Conferencia, UmArquivo) {
    // The text is 19 bytes long, which is why the manifest size defaults to 19.
    const std::string conteudo = "conteudo do arquivo";
    const std::string certo = sha256_de(conteudo);
    const std::string errado = sha256_de("outra coisa");
    // baixar means a download with no stamp, inalterado means no download and no new stamp, and
    // carimbado means no download plus a fresh stamp.
    enum class Espera { baixar, inalterado, carimbado };
    struct Caso {
        const char* nome;
        std::string sha_manifesto;
        std::optional<Carimbo> antigo;  // mtime 1 stands for "the file's real time"
        int preparo;                    // 0 file, 1 absent, 2 folder, 3 link to a right file, 4 mtime before 1970
        Espera espera;
        std::uint64_t tamanho_manifesto = 19;
    };
    // A link, a folder or a wrong size means a download without the file being read. A stamp that
    // agrees on size, time and digest (in either case) leaves the file unchanged unread. Any
    // disagreement makes the file be read and stamped again. A time before 1970 converts to 0, so
    // a stamp with mtime 0 is not trusted, and the wrong digest then forces the download.
    const Caso casos[] = {
        {"ausente", certo, {}, 1, Espera::baixar},
        {"pasta no lugar", certo, {}, 2, Espera::baixar},
        {"link para um arquivo certo", certo, {}, 3, Espera::baixar},
        {"tamanho diferente", certo, {}, 0, Espera::baixar, 18},
        {"sem carimbo, resumo certo", certo, {}, 0, Espera::carimbado},
        {"sem carimbo, resumo em maiúsculas", maiusculas(certo), {}, 0, Espera::carimbado},
        {"sem carimbo, resumo errado", errado, {}, 0, Espera::baixar},
        // The stamp vouches for a digest the content does not have: the file is not read.
        {"carimbo confere", errado, Carimbo{19, 1, errado}, 0, Espera::inalterado},
        {"carimbo em maiúsculas confere", errado, Carimbo{19, 1, maiusculas(errado)}, 0, Espera::inalterado},
        {"carimbo com outro tempo", certo, Carimbo{19, 2, certo}, 0, Espera::carimbado},
        {"carimbo com outro tamanho", certo, Carimbo{20, 1, certo}, 0, Espera::carimbado},
        {"carimbo com outro resumo", certo, Carimbo{19, 1, errado}, 0, Espera::carimbado},
        {"antes de 1970 sempre se lê", errado, Carimbo{19, 0, errado}, 4, Espera::baixar},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh folder per case, so no file from an earlier case is left behind.
        PastaTemporaria pasta;
        const auto arquivo = pasta / "entrar/a.bin";
        // Every setup except "absent" starts from a real file, so the folder and link setups
        // replace an existing file.
        if (c.preparo != 1) gravar(arquivo, conteudo);
        if (c.preparo == 2) {
            std::filesystem::remove(arquivo);
            std::filesystem::create_directory(arquivo);
        }
        // The link's target holds the right content, so only the fact that the entry's place is a
        // link causes the download.
        if (c.preparo == 3) {
            gravar(pasta / "alvo.bin", conteudo);
            std::filesystem::remove(arquivo);
            std::filesystem::create_symlink(pasta / "alvo.bin", arquivo);
        }
        // -3600 s is one hour before 1970; mtime_de then gives 0, the same value the stamp in that
        // case carries.
        if (c.preparo == 4) mudar_mtime(arquivo, -3600, 0);
        std::optional<Carimbo> antigo = c.antigo;
        // Replaces the marker 1 by the file's real time, so the stamp agrees with the file on disk
        // unless the case changes another field.
        if (antigo && antigo->mtime == 1) antigo->mtime = mtime_de(arquivo);

        const Entrada entrada{"entrar/a.bin", c.tamanho_manifesto, c.sha_manifesto};
        const auto r = conferir_arquivo(entrada, antigo ? &*antigo : nullptr, arquivo);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->precisa_baixar, c.espera == Espera::baixar);
        EXPECT_EQ(r->carimbo.has_value(), c.espera == Espera::carimbado);
        if (c.espera == Espera::carimbado) {
            // A fresh stamp records size 19, the file's current time and the digest computed from
            // the content, in lower case.
            EXPECT_EQ(r->carimbo->sha256, certo);  // the computed text, lower case
            EXPECT_EQ(r->carimbo->tamanho, 19u);
            EXPECT_EQ(r->carimbo->mtime, mtime_de(arquivo));
            EXPECT_NE(r->carimbo->mtime, 0u);
        }
    }
}

TEST(Conferencia, FalhasDeUmArquivo) {
    PastaTemporaria pasta;
    // A path through a regular file: the metadata cannot be read, and the file is not "absent".
    gravar(pasta / "entrar", "sou um arquivo");
    const auto atravessa = pasta / "entrar/a.bin";
    // "entrar" is a regular file, so looking up entrar/a.bin fails with ENOTDIR; this is reported
    // as an error with the path and the system message, not treated as a missing file.
    auto r = conferir_arquivo({"entrar/a.bin", 1, std::string(64, '0')}, nullptr, atravessa);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui ler " + atravessa.string() + ": Not a directory");

    // A file that cannot be opened.
    const auto trancado = pasta / "prototipo/trancado.bin";
    gravar(trancado, "abc");
    // With no permission bits the open is expected to be refused, and the error names the path and
    // "Permission denied".
    std::filesystem::permissions(trancado, std::filesystem::perms::none);
    teste::sem_privilegios([&] { r = conferir_arquivo({"prototipo/trancado.bin", 3, sha256_de("abc")}, nullptr, trancado); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui abrir " + trancado.string() + " para conferir: Permission denied");

    // A file whose read fails: reading this process's memory at offset 0 is an I/O error.
    r = conferir_arquivo({"prototipo/mem", 0, std::string(64, '0')}, nullptr, "/proc/self/mem");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "erro lendo /proc/self/mem: Input/output error");
}

// Records every progress value in order. feitos() uses std::get on Conferindo, so a progress value
// of any other kind would throw and fail the test.
struct Coletor {
    std::vector<ProgressoAtualizacao> valores;
    SaidaProgresso saida() {
        return [this](ProgressoAtualizacao p) { valores.push_back(std::move(p)); };
    }
    std::vector<std::uint64_t> feitos() const {
        std::vector<std::uint64_t> v;
        for (const auto& p : valores) v.push_back(std::get<progresso::Conferindo>(p).feitos);
        return v;
    }
};

// Each entry claims 1 byte and an arbitrary digest; no such file is created, so every one must be
// downloaded.
std::vector<Entrada> entradas_ausentes(std::size_t n) {
    std::vector<Entrada> entradas;
    for (std::size_t i = 0; i < n; ++i) entradas.push_back({"entrar/f" + std::to_string(i), 1, std::string(64, 'a')});
    return entradas;
}

TEST(Conferencia, ProgressoACada20EnoFim) {
    struct Caso { std::size_t n; std::vector<std::uint64_t> feitos; };
    // Progress comes at every 20 checked and once at the end: 45 gives 20, 40, 45; 40 gives 20, 40
    // with no repeat; 1 and 19 give only the final count.
    const Caso casos[] = {{45, {20, 40, 45}}, {40, {20, 40}}, {1, {1}}, {19, {19}}};
    for (const auto& c : casos) {
        PastaTemporaria pasta;
        const auto entradas = entradas_ausentes(c.n);
        VagasConferencia vagas(c.n);
        Coletor coletor;
        ASSERT_TRUE(conferir_em_paralelo(entradas, {}, pasta.caminho(), vagas, coletor.saida()));
        EXPECT_EQ(coletor.feitos(), c.feitos) << c.n << " entradas";
        for (const auto& p : coletor.valores) EXPECT_EQ(std::get<progresso::Conferindo>(p).total, c.n);
    }
}

TEST(Conferencia, ResultadosNaOrdemDasEntradas) {
    PastaTemporaria pasta;
    std::vector<Entrada> entradas;
    MapaCarimbos antigos;
    // There are 60 files spread over 7 folders; file i has i·1000 bytes, so file 0 is empty.
    for (int i = 0; i < 60; ++i) {
        const std::string caminho = "prototipo/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        // When i % 3 is 0, nothing is written and the file must be downloaded. When it is 1, the
        // file is right and gets stamped. When it is 2, the disk holds content+"x" and the
        // manifest claims one extra byte, so the sizes agree. The manifest digest is that of
        // content+"y", though, so the file is read and still needs downloading.
        const std::string conteudo(static_cast<std::size_t>(i * 1000), static_cast<char>('a' + i % 26));
        // Every third file is missing, every third has the wrong content, the rest are right.
        if (i % 3 != 0) gravar(pasta / caminho, i % 3 == 1 ? conteudo : conteudo + "x");
        entradas.push_back({caminho, conteudo.size() + (i % 3 == 2 ? 1 : 0), sha256_de(i % 3 == 2 ? conteudo + "y" : conteudo)});
    }
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    ASSERT_TRUE(conferir_em_paralelo(entradas, antigos, pasta.caminho(), vagas, coletor.saida()));
    auto resultados = coletar_conferencias(std::move(vagas));
    ASSERT_TRUE(resultados);
    ASSERT_EQ(resultados->size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
        EXPECT_EQ((*resultados)[i].precisa_baixar, i % 3 != 1) << i;
        EXPECT_EQ((*resultados)[i].carimbo.has_value(), i % 3 == 1) << i;
        if (i % 3 == 1) {
            // The fresh stamp carries the digest computed from disk, which equals the manifest's
            // lower-case digest.
            EXPECT_EQ((*resultados)[i].carimbo->sha256, entradas[i].sha256);
        }
    }
}

// Each entry meets its own stamp, however the workers share the entries out. Every manifest
// digest is wrong, so a file comes out unchanged only when its stamp vouches for it; the stamped
// entries follow no pattern that a stamp of a neighbour could also satisfy.
TEST(Conferencia, CadaEntradaComOSeuCarimbo) {
    PastaTemporaria pasta;
    std::vector<Entrada> entradas;
    MapaCarimbos antigos;
    std::vector<bool> carimbada;
    for (std::size_t i = 0; i < 700; ++i) {
        const std::string caminho = "prototipo/d" + std::to_string(i % 9) + "/f" + std::to_string(i);
        const std::string conteudo = "arquivo " + std::to_string(i);
        gravar(pasta / caminho, conteudo);
        // The manifest digest never matches the content, so a file can come out unchanged only
        // through its stamp.
        const std::string resumo_falso = sha256_de("outro " + std::to_string(i));
        entradas.push_back({caminho, conteudo.size(), resumo_falso});
        // This picks about two in five entries with no regular stride. For i = 0 to 4 the values
        // mod 5 are 0, 4, 3, 2, 1, so entries 0 and 4 are stamped and 1, 2, 3 are not.
        carimbada.push_back((i * 7919 + i / 13) % 5 < 2);
        // The stamp has the real size and time and the same false digest as the manifest, so it
        // vouches exactly for this entry and for no neighbour.
        if (carimbada.back()) antigos[caminho] = Carimbo{conteudo.size(), mtime_de(pasta / caminho), resumo_falso};
    }
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    ASSERT_TRUE(conferir_em_paralelo(entradas, antigos, pasta.caminho(), vagas, coletor.saida()));
    auto resultados = coletar_conferencias(std::move(vagas));
    ASSERT_TRUE(resultados);
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        // A stamped entry is left alone with no new stamp. An unstamped one is read, fails the
        // digest and must be downloaded, also without a stamp.
        EXPECT_EQ((*resultados)[i].precisa_baixar, !carimbada[i]) << i;
        EXPECT_FALSE((*resultados)[i].carimbo.has_value()) << i;
    }
}

// The workers look each file up below the client folder; what they see there must be what
// conferir_arquivo sees for the whole path.
TEST(Conferencia, CadaTipoDeArquivoNaConferenciaInteira) {
    PastaTemporaria pasta;
    const std::string conteudo = "conteudo";
    const std::string certo = sha256_de(conteudo);
    // This is the target of the link used by setup 3.
    gravar(pasta / "alvo.bin", conteudo);
    struct Caso { const char* caminho; int preparo; bool precisa_baixar; bool carimbado; };
    // preparo: 0 right file, 1 absent, 2 folder, 3 link to a right file, 4 pipe, 5 link to the
    // folder above a right file, 6 right file with a matching stamp, 7 wrong content
    const Caso casos[] = {
        {"entrar/certo.bin", 0, false, true},      {"entrar/ausente.bin", 1, true, false},
        {"entrar/pasta.bin", 2, true, false},      {"entrar/link.bin", 3, true, false},
        {"entrar/cano.bin", 4, true, false},       {"prototipo/via/certo.bin", 5, false, true},
        {"prototipo/carimbado.bin", 6, false, false}, {"prototipo/errado.bin", 7, true, false},
    };
    std::vector<Entrada> entradas;
    MapaCarimbos antigos;
    for (const auto& c : casos) {
        const auto arquivo = pasta / c.caminho;
        // Parent folders are made for every case; setup 5 then swaps its parent for a link.
        std::filesystem::create_directories(arquivo.parent_path());
        if (c.preparo == 0 || c.preparo == 6) gravar(arquivo, conteudo);
        if (c.preparo == 2) std::filesystem::create_directory(arquivo);
        if (c.preparo == 3) std::filesystem::create_symlink(pasta / "alvo.bin", arquivo);
        if (c.preparo == 4) {
            ASSERT_EQ(::mkfifo(arquivo.c_str(), 0644), 0);
        }
        // "via" becomes a link to "real", which holds the right file, so the entry is reached
        // through a linked folder and is expected to be stamped, not downloaded.
        if (c.preparo == 5) {
            // A link among the folders of a listed name is followed, as for any path.
            gravar(pasta / "real/certo.bin", conteudo);
            std::filesystem::remove_all(arquivo.parent_path());
            std::filesystem::create_directory_symlink(pasta / "real", arquivo.parent_path());
        }
        // This stamp agrees with the right file on size, time and digest, so that entry is left
        // unchanged without a new stamp.
        if (c.preparo == 6) antigos[c.caminho] = Carimbo{conteudo.size(), mtime_de(arquivo), certo};
        // "conteudX" has the same 8 bytes as "conteudo", so the size check passes and only the
        // digest tells them apart.
        if (c.preparo == 7) gravar(arquivo, "conteudX");
        // Every entry claims 8 bytes and the right digest; only what is on disk differs.
        entradas.push_back({c.caminho, conteudo.size(), certo});
    }
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    ASSERT_TRUE(conferir_em_paralelo(entradas, antigos, pasta.caminho(), vagas, coletor.saida()));
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        SCOPED_TRACE(casos[i].caminho);
        // The slots are read directly, without collecting them.
        ASSERT_TRUE(vagas[i]);
        EXPECT_EQ(vagas[i]->precisa_baixar, casos[i].precisa_baixar);
        EXPECT_EQ(vagas[i]->carimbo.has_value(), casos[i].carimbado);
        const auto antigo = antigos.find(casos[i].caminho);
        // The single-file check on the full path must reach the same verdict as the workers.
        const auto sozinho = conferir_arquivo(entradas[i], antigo == antigos.end() ? nullptr : &antigo->second,
                                              pasta / casos[i].caminho);
        ASSERT_TRUE(sozinho);
        EXPECT_EQ(sozinho->precisa_baixar, casos[i].precisa_baixar);
        EXPECT_EQ(sozinho->carimbo.has_value(), casos[i].carimbado);
    }
}

// A client folder that is not there yet: every file must be downloaded; one whose path runs
// through a regular file fails on the first lookup, naming the whole path.
TEST(Conferencia, PastaDoClienteAusenteOuArquivo) {
    PastaTemporaria pasta;
    const auto entradas = entradas_ausentes(50);
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    // A client folder that does not exist is not an error: every slot is filled with a download.
    ASSERT_TRUE(conferir_em_paralelo(entradas, {}, pasta / "ainda/nao/existe", vagas, coletor.saida()));
    for (std::size_t i = 0; i < vagas.size(); ++i) EXPECT_TRUE(vagas[i] && vagas[i]->precisa_baixar) << i;

    // Now the client "folder" is a regular file. The error prefix stops at "f" because which entry
    // fails first depends on the workers.
    gravar(pasta / "cliente", "sou um arquivo");
    VagasConferencia outras(entradas.size());
    const auto r = conferir_em_paralelo(entradas, {}, pasta / "cliente", outras, coletor.saida());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("não consegui ler " + (pasta / "cliente/entrar/f").string())) << r.error();
    EXPECT_TRUE(r.error().ends_with(": Not a directory")) << r.error();
}

TEST(Conferencia, PrimeiraFalhaEncerraOProgresso) {
    PastaTemporaria pasta;
    auto entradas = entradas_ausentes(45);
    // Entries under "prototipo", a regular file: each one's metadata read fails.
    gravar(pasta / "prototipo", "x");
    // Three of the 45 entries now lie under the regular file "prototipo", so their lookups fail
    // with ENOTDIR.
    for (std::size_t i : {6u, 30u, 44u}) entradas[i].caminho = "prototipo/f" + std::to_string(i);
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    const auto r = conferir_em_paralelo(entradas, {}, pasta.caminho(), vagas, coletor.saida());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("não consegui ler " + (pasta / "prototipo/f").string())) << r.error();
    // The last value (45) can only follow every result, the failures among them: never sent.
    for (auto feitos : coletor.feitos()) EXPECT_LT(feitos, 45u);
    // The slots of the failing entries are never filled, so collection reports that the check
    // stopped midway.
    EXPECT_EQ(coletar_conferencias(std::move(vagas)).error(), "a conferência parou no meio");
}

TEST(Conferencia, ArquivoTrancadoNaConferenciaInteira) {
    PastaTemporaria pasta;
    std::vector<Entrada> entradas;
    // There are 12 files, each holding its own path as content, so every size and digest matches.
    for (int i = 0; i < 12; ++i) {
        const std::string caminho = "entrar/f" + std::to_string(i);
        gravar(pasta / caminho, caminho);
        entradas.push_back({caminho, caminho.size(), sha256_de(caminho)});
    }
    // Only f5 is locked; the whole run must fail with its open error.
    std::filesystem::permissions(pasta / "entrar/f5", std::filesystem::perms::none);
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    // Starts as success and is only overwritten by the call made inside the lambda.
    std::expected<void, MensagemErro> r;
    teste::sem_privilegios([&] { r = conferir_em_paralelo(entradas, {}, pasta.caminho(), vagas, coletor.saida()); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui abrir " + (pasta / "entrar/f5").string() + " para conferir: Permission denied");
}

TEST(Conferencia, CaminhoQueNaoValidaAbortaSemMensagem) {
    PastaTemporaria pasta;
    auto entradas = entradas_ausentes(30);
    // The path climbs out of its folder with "..", which the check treats as a broken invariant
    // and throws on, rather than returning an error message.
    entradas[17].caminho = "entrar/../fora";
    VagasConferencia vagas(entradas.size());
    Coletor coletor;
    EXPECT_THROW((void)conferir_em_paralelo(entradas, {}, pasta.caminho(), vagas, coletor.saida()), InvarianteQuebrada);
}

} // namespace
} // namespace orvalda::nucleo
