#pragma once
// The system's table of file locks, seen from a test: who waits for a lock file, and whether
// anyone holds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace orvalda::apoio {

// Requests waiting for a lock on `arquivo`, as the system's lock table shows them.
inline std::size_t esperando_a_trava(const std::filesystem::path& arquivo) {
    struct stat info {};
    if (::stat(arquivo.c_str(), &info) != 0) return 0;
    const std::string chave =
        fmt::format(" {:02x}:{:02x}:{} ", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream tabela("/proc/locks");
    std::size_t esperando = 0;
    for (std::string linha; std::getline(tabela, linha);)
        if (linha.find(" -> ") != std::string::npos && linha.find(chave) != std::string::npos) ++esperando;
    return esperando;
}

// Waits until `quantos` requests wait for the lock on `arquivo`; false after 60 s.
inline bool esperar_quem_espera(const std::filesystem::path& arquivo, std::size_t quantos = 1) {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (esperando_a_trava(arquivo) < quantos) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True when nobody holds the lock on `arquivo`: a lock asked for without waiting is granted.
inline bool trava_livre(const std::filesystem::path& arquivo) {
    const int fd = ::open(arquivo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock pedido {};
    pedido.l_type = F_WRLCK;
    pedido.l_whence = SEEK_SET;
    const bool livre = ::fcntl(fd, F_OFD_SETLK, &pedido) == 0;
    ::close(fd);
    return livre;
}

} // namespace orvalda::apoio
