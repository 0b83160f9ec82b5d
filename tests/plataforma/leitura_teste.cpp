// The whole-file reader: exact bytes, and every file that cannot be read as a failure with the
// system's text, never an exception.
#include "plataforma/leitura.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalda::plataforma {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything in it.
class LeituraInteira : public ::testing::Test {
protected:
    void SetUp() override {
        std::string modelo = (fs::temp_directory_path() / "orvalda-leitura-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, which is why the writable buffer of a local
        // std::string is passed.
        pasta_ = ::mkdtemp(modelo.data());
    }
    void TearDown() override {
        std::error_code erro;
        // The error_code overload keeps cleanup from throwing when removal fails.
        fs::remove_all(pasta_, erro);
    }
    fs::path gravar(const std::string& nome, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before it is read.
        std::ofstream(pasta_ / nome, std::ios::binary) << bytes;
        return pasta_ / nome;
    }
    fs::path pasta_;
};

TEST_F(LeituraInteira, DaOsBytesExatosDeArquivosPequenosEGrandes) {
    // Empty, with NUL and bytes that are no UTF-8, and longer than one read.
    std::string grande(200'000, 'x');
    // Overwrites every 997th byte with i % 256. Index 0 becomes NUL and index 997 becomes 229, so
    // the large file holds non-text bytes.
    for (std::size_t i = 0; i < grande.size(); i += 997) grande[i] = static_cast<char>(i % 256);
    // The explicit length 6 keeps the embedded NUL, which the char* constructor would cut at.
    for (const std::string& bytes : {std::string(), std::string("a\0b\xff\r\n", 6), grande}) {
        const auto lido = ler_arquivo_inteiro(gravar("arquivo", bytes));
        ASSERT_TRUE(lido) << lido.error().texto;
        EXPECT_EQ(*lido, bytes);
    }
}

TEST_F(LeituraInteira, CadaArquivoIlegivelEhUmaFalhaComOTextoDoSistema) {
    fs::create_directory(pasta_ / "pasta");
    gravar("arquivo", "x");
    // A link whose target is missing must fail like the missing file itself, with ENOENT.
    fs::create_symlink(pasta_ / "nada", pasta_ / "elo_quebrado");
    // A FIFO that no process opens for writing.
    ASSERT_EQ(::mkfifo((pasta_ / "cano").c_str(), 0600), 0);
    struct Caso {
        fs::path caminho;
        int codigo;
    };
    // A pipe nobody writes to, and a device without end, are refused before any read.
    for (const Caso& c : {Caso{pasta_ / "pasta", EISDIR}, Caso{pasta_ / "nada", ENOENT},
                          Caso{pasta_ / "elo_quebrado", ENOENT}, Caso{pasta_ / "arquivo" / "dentro", ENOTDIR},
                          Caso{pasta_ / "cano", EINVAL}, Caso{"/dev/zero", EINVAL}}) {
        const auto lido = ler_arquivo_inteiro(c.caminho);
        ASSERT_FALSE(lido) << c.caminho;
        EXPECT_EQ(lido.error().codigo, c.codigo) << c.caminho;
        EXPECT_EQ(lido.error().texto, std::system_category().message(c.codigo));
        // ausente() must be true for ENOENT and false for every other code.
        EXPECT_EQ(lido.error().ausente(), c.codigo == ENOENT) << c.caminho;
    }
}

TEST_F(LeituraInteira, UmDescritorEhLidoDaPosicaoAtualAteOFimEFicaAberto) {
    const int fd = ::open(gravar("arquivo", "cabeca:corpo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Moves past the 7 bytes of "cabeca:", so reading starts at "corpo".
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    const auto lido = ler_descritor_inteiro(fd);
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, "corpo");
    // fcntl still returns the flags, showing that ler_descritor_inteiro neither closed the
    // descriptor nor changed its close-on-exec flag.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    ::close(fd);

    const int pasta = ::open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(pasta, 0);
    const auto da_pasta = ler_descritor_inteiro(pasta);
    ::close(pasta);
    ASSERT_FALSE(da_pasta);
    // A directory opened as a descriptor fails with EISDIR, as ler_arquivo_inteiro does for a
    // path.
    EXPECT_EQ(da_pasta.error().codigo, EISDIR);
}

} // namespace
} // namespace orvalda::plataforma
