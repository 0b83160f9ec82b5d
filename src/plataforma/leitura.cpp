#include "plataforma/leitura.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvalda::plataforma {
namespace {

FalhaLeitura falha(int codigo) { return FalhaLeitura{codigo, std::system_category().message(codigo)}; }

} // namespace

bool FalhaLeitura::ausente() const { return codigo == ENOENT; }

std::expected<std::string, FalhaLeitura> ler_arquivo_inteiro(const std::filesystem::path& caminho) {
    int fd;
    do {
        // Without waiting: a pipe in the file's place would otherwise hold the open until
        // someone writes to it. Reads of a regular file never wait anyway.
        fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(falha(errno));
    auto lido = ler_descritor_inteiro(fd);
    ::close(fd);
    return lido;
}

std::expected<std::string, FalhaLeitura> ler_descritor_inteiro(int descritor) {
    // A folder opens for reading like a file. It, and whatever else is no regular file (a pipe,
    // a device that never ends), is not read at all.
    struct stat info {};
    if (::fstat(descritor, &info) != 0) return std::unexpected(falha(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(falha(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(falha(EINVAL));
    std::string bytes;
    try {
        if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
        char bloco[65536];
        for (;;) {
            const ssize_t n = ::read(descritor, bloco, sizeof bloco);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(falha(errno));
            if (n == 0) return bytes;
            bytes.append(bloco, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(falha(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(falha(EFBIG));
    }
}

} // namespace orvalda::plataforma
