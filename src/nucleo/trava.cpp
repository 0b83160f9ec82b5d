#include "nucleo/trava.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace orvalda::nucleo {

Trava::Trava(Trava&& outra) noexcept : descritor_(std::exchange(outra.descritor_, -1)) {}

Trava& Trava::operator=(Trava&& outra) noexcept {
    if (this != &outra) {
        soltar();
        descritor_ = std::exchange(outra.descritor_, -1);
    }
    return *this;
}

Trava::~Trava() { soltar(); }

void Trava::soltar() {
    if (descritor_ >= 0) ::close(std::exchange(descritor_, -1));
}

std::expected<Trava, MensagemErro> travar(const std::filesystem::path& arquivo) {
    auto falha = [&arquivo](int erro) {
        return std::unexpected(
            fmt::format("não consegui travar {}: {}", arquivo.string(), std::system_category().message(erro)));
    };
    // Non-blocking open, so that something odd in the file's place (a FIFO) cannot hold us here;
    // the wait below is for the lock alone.
    const int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return falha(errno);
    Trava trava(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return falha(errno);
    if (!S_ISREG(info.st_mode)) return falha(EINVAL);

    // An open-file-description lock over the whole file: owned by this open, not by the process,
    // so threads of one process exclude each other too.
    struct flock pedido {};
    pedido.l_type = F_WRLCK;
    pedido.l_whence = SEEK_SET;
    pedido.l_start = 0;
    pedido.l_len = 0;
    while (::fcntl(fd, F_OFD_SETLKW, &pedido) != 0) {
        if (errno != EINTR) return falha(errno);
    }
    return trava;
}

} // namespace orvalda::nucleo
