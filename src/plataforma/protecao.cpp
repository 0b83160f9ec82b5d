/*
 * Seals and opens bytes with libsodium's XChaCha20-Poly1305 under a per-user key file. proteger
 * reads the key, or creates it, then writes the marker, a random nonce, and the ciphertext with
 * its tag; the marker also goes in as associated data, so changing it breaks the tag. desproteger
 * checks the length and marker, reads an existing key only, and never creates one. The key is read
 * from the file again on every call and wiped from memory after use.
 */
#include "plataforma/protecao.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvalda::plataforma {
namespace {

using Chave = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// Every sealed text starts with this tag, then the nonce, then ciphertext and tag.
constexpr std::array<unsigned char, 4> kMarca{'O', 'V', 'P', '1'};
// These are libsodium's sizes: a 24-byte nonce and a 16-byte tag. A 10-byte input therefore seals
// to 4 + 24 + 10 + 16 = 54 bytes.
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kEtiqueta = crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::string texto_errno(int codigo) { return std::system_category().message(codigo); }

// sodium_init runs once, through the thread-safe static initialisation; every later call returns
// the cached result.
bool iniciar_sodium() {
    static const bool pronto = sodium_init() >= 0;
    return pronto;
}

// Closes its descriptor on every return path. It cannot be copied, so no descriptor is closed
// twice. A negative value means the open failed and there is nothing to close.
class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() { if (fd_ >= 0) ::close(fd_); }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads the key when the file is this user's own regular file, closed to others, of the
// right size. A key that others could read protects nothing, so it is not used.
std::optional<Chave> ler_chave(const std::filesystem::path& arquivo) {
    // O_NOFOLLOW makes a symbolic link at the key's path fail the open, so the key is never read
    // through a link.
    Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    // Example: a file with mode 0640 fails because 0640 & 077 is 040. A file one byte too long or
    // too short fails on its size.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0 || info.st_size != static_cast<off_t>(sizeof(Chave))) {
        return std::nullopt;
    }
    Chave chave{};
    // A short read rejects the key just as a failed read does.
    if (::read(fd.get(), chave.data(), chave.size()) != static_cast<ssize_t>(chave.size())) {
        return std::nullopt;
    }
    return chave;
}

std::expected<Chave, std::string> obter_ou_criar_chave(const std::filesystem::path& arquivo) {
    // Any rejection by ler_chave leads to a new key, including an existing file with the wrong
    // mode or owner. The new key then replaces that file, and bytes sealed under the old key no
    // longer open.
    if (auto chave = ler_chave(arquivo)) return *chave;
    std::error_code erro;
    std::filesystem::create_directories(arquivo.parent_path(), erro);
    if (erro) return std::unexpected(erro.message());
    ::chmod(arquivo.parent_path().c_str(), 0700);

    Chave chave{};
    crypto_aead_xchacha20poly1305_ietf_keygen(chave.data());
    // A new key goes to a private temporary name first, so a reader never sees half a key.
    auto temporario = arquivo;
    // The temporary name is the key's name plus ".novo". A leftover one is removed first, because
    // the O_EXCL open below refuses a file that already exists.
    temporario += ".novo";
    ::unlink(temporario.c_str());
    {
        Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(texto_errno(errno));
        // fsync runs before the rename, so the key's bytes are on disk before its name points at
        // them. errno is saved before the unlink can change it.
        if (::write(fd.get(), chave.data(), chave.size()) != static_cast<ssize_t>(chave.size()) ||
            ::fsync(fd.get()) != 0) {
            const int codigo = errno;
            ::unlink(temporario.c_str());
            return std::unexpected(texto_errno(codigo));
        }
    }
    // The rename replaces the old name in one step, so readers see either the old file or the
    // whole new key.
    if (::rename(temporario.c_str(), arquivo.c_str()) != 0) {
        const int codigo = errno;
        ::unlink(temporario.c_str());
        return std::unexpected(texto_errno(codigo));
    }
    return chave;
}

} // namespace

ProtecaoDados::ProtecaoDados(std::filesystem::path arquivo_chave)
    : arquivo_chave_(std::move(arquivo_chave)) {}

std::expected<std::vector<std::uint8_t>, std::string> ProtecaoDados::proteger(
    std::span<const std::uint8_t> dados) const {
    if (!iniciar_sodium()) return std::unexpected(std::string("libsodium could not start"));
    auto chave = obter_ou_criar_chave(arquivo_chave_);
    if (!chave) return std::unexpected(chave.error());

    // The buffer is sized to the exact sealed length. The encrypt call fills everything after the
    // nonce with the ciphertext and its tag.
    std::vector<std::uint8_t> selado(kMarca.size() + kNonce + dados.size() + kEtiqueta);
    std::memcpy(selado.data(), kMarca.data(), kMarca.size());
    unsigned char* nonce = selado.data() + kMarca.size();
    randombytes_buf(nonce, kNonce);
    unsigned long long tamanho = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &tamanho, dados.data(),
                                               dados.size(), kMarca.data(), kMarca.size(),
                                               nullptr, nonce, chave->data());
    sodium_memzero(chave->data(), chave->size());
    return selado;
}

std::optional<std::vector<std::uint8_t>> ProtecaoDados::desproteger(
    std::span<const std::uint8_t> protegido) const {
    if (!iniciar_sodium()) return std::nullopt;
    // The shortest valid input is 4 + 24 + 16 = 44 bytes, which is an empty message. Shorter
    // input, or input with a wrong marker, is rejected before the key file is touched.
    if (protegido.size() < kMarca.size() + kNonce + kEtiqueta ||
        std::memcmp(protegido.data(), kMarca.data(), kMarca.size()) != 0) {
        return std::nullopt;
    }
    auto chave = ler_chave(arquivo_chave_);
    if (!chave) return std::nullopt;

    const unsigned char* nonce = protegido.data() + kMarca.size();
    // The ciphertext length includes the tag. A 54-byte sealed input gives cifrado 26 and a
    // 10-byte output buffer.
    const std::size_t cifrado = protegido.size() - kMarca.size() - kNonce;
    std::vector<std::uint8_t> aberto(cifrado - kEtiqueta);
    unsigned long long tamanho = 0;
    const int resultado = crypto_aead_xchacha20poly1305_ietf_decrypt(
        aberto.data(), &tamanho, nullptr, nonce + kNonce, cifrado, kMarca.data(), kMarca.size(),
        nonce, chave->data());
    sodium_memzero(chave->data(), chave->size());
    // A wrong key, an altered byte or a changed marker all make decryption fail, and the result is
    // nothing.
    if (resultado != 0) return std::nullopt;
    aberto.resize(tamanho);
    return aberto;
}

} // namespace orvalda::plataforma
