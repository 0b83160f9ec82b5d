#pragma once
// An exclusive lock on a small file, for work that must not run twice at once on one folder:
// a second holder waits, whether it is another thread of this process or another process.
//
// The lock belongs to the open file, not to the process or the thread: two opens in one process
// exclude each other, and the system frees the lock when its holder closes the file or dies, a
// crash or SIGKILL included, so a lock is never left behind. The file itself is never deleted
// (deleting it would let a waiter lock a file that nobody else opens any more); it stays empty.
#include <expected>
#include <filesystem>

#include "nucleo/mensagem_erro.hpp"

namespace orvalda::nucleo {

class Trava {
public:
    Trava() = default;  // holds nothing
    Trava(Trava&& outra) noexcept;
    Trava& operator=(Trava&& outra) noexcept;
    ~Trava();
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;

    bool ativa() const { return descritor_ >= 0; }
    void soltar();  // frees the lock now; also done on destruction

private:
    friend std::expected<Trava, MensagemErro> travar(const std::filesystem::path& arquivo);
    explicit Trava(int descritor) : descritor_(descritor) {}
    int descritor_ = -1;
};

// Opens `arquivo` (created empty when missing, never through a symbolic link) and waits, blocking
// the calling thread, until the lock is this caller's alone. Else "não consegui travar {}: {}" (the
// file's path, the system's error text).
std::expected<Trava, MensagemErro> travar(const std::filesystem::path& arquivo);

} // namespace orvalda::nucleo
