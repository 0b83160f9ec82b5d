#pragma once
// Small helpers shared by the engine's tests: a fresh folder under /tmp, files written whole,
// SHA-256 of bytes, and running a step without root's power to read every file.
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/sha.h>

#include "nucleo/hex.hpp"

namespace orvalda::nucleo::teste {

namespace fs = std::filesystem;

// A new, empty folder, removed with all its content at the end of the test.
class PastaTemporaria {
public:
    PastaTemporaria() {
        std::string modelo = (fs::temp_directory_path() / "orvalda-motor-XXXXXX").string();
        if (::mkdtemp(modelo.data()) == nullptr) std::abort();
        caminho_ = modelo;
        fs::permissions(caminho_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    }
    ~PastaTemporaria() {
        std::error_code erro;
        fs::permissions(caminho_, fs::perms::owner_all, fs::perm_options::add, erro);
        fs::remove_all(caminho_, erro);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const fs::path& caminho() const { return caminho_; }
    fs::path operator/(std::string_view relativo) const { return caminho_ / relativo; }

private:
    fs::path caminho_;
};

inline void gravar(const fs::path& arquivo, std::string_view bytes) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
    saida.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ler(const fs::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), {}};
}

inline std::string sha256_de(std::string_view bytes) {
    unsigned char resumo[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), resumo);
    return para_hex(resumo);
}

// Runs `passo` on a thread whose file access is checked as user "nobody" when the tests run as
// root, so that a file of mode 000 really cannot be opened. Threads it starts inherit that.
template <class Passo>
void sem_privilegios(Passo passo) {
    std::thread t([&] {
        const bool root = ::geteuid() == 0;
        if (root) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
        passo();
        if (root) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    });
    t.join();
}

} // namespace orvalda::nucleo::teste
