/*
 * Draws the local server's per-run secrets. `valor_aleatorio` keys SipHash-1-3 with 128 bits read
 * once per thread from getrandom and hashes one fixed byte, adding one to the key's first word
 * after each call so the next call hashes under another key. `valor_de_thread_curta` runs that on
 * a new thread to get a value under a newly drawn key. `sortear_segredo` feeds SHA-256 the label,
 * one value from the calling thread, three from short threads, the wall clock, the process id, a
 * heap address and a monotonic reading, and returns the digest as hex.
 */
#include "servidor_local/segredo.hpp"

#include "nucleo/hex.hpp"
#include "servidor_local/siphash.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

namespace orvalda::servidor_local {

namespace {

// The one-byte message that every draw hashes; only the key changes between draws.
constexpr unsigned char BYTE_FIXO = 0x4f;

// The 128-bit SipHash key of one thread, split into the two 64-bit halves `siphash13` takes.
struct ChaveThread {
    std::uint64_t primeira = 0;
    std::uint64_t segunda = 0;
};

ChaveThread chave_do_sistema() {
    unsigned char bytes[16];
    std::size_t lidos = 0;
    // getrandom may return fewer bytes than asked, so the loop continues from `lidos` until all 16
    // are filled; EINTR retries, and any other error throws a system_error carrying errno.
    while (lidos < sizeof bytes) {
        const ssize_t n = getrandom(bytes + lidos, sizeof bytes - lidos, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        lidos += static_cast<std::size_t>(n);
    }
    ChaveThread chave;
    // Bytes 0–7 become `primeira` and bytes 8–15 `segunda`, each little-endian: byte 0 = 0x01 and
    // bytes 1–7 = 0 give `primeira` = 1.
    for (int i = 0; i < 8; ++i) {
        chave.primeira |= std::uint64_t{bytes[i]} << (8 * i);
        chave.segunda |= std::uint64_t{bytes[8 + i]} << (8 * i);
    }
    return chave;
}

// Stores `valor` as eight little-endian bytes, e.g. 0x0102 becomes 02 01 00 00 00 00 00 00.
void le64(unsigned char* destino, std::uint64_t valor) {
    for (int i = 0; i < 8; ++i) destino[i] = static_cast<unsigned char>(valor >> (8 * i));
}

// One SHA-256 fed piece by piece; the library's digest, which uses the CPU's instructions.
class Sha256 {
public:
    // Throws when the context cannot be created or set up for SHA-256, so `adicionar` and
    // `concluir` always run on a ready context.
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 indisponível");
    }
    void adicionar(const void* dados, std::size_t n) { EVP_DigestUpdate(ctx_.get(), dados, n); }
    // Finalises the digest; one Sha256 object is meant to yield one 32-byte result.
    std::array<unsigned char, 32> concluir() {
        std::array<unsigned char, 32> resumo{};
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_.get(), resumo.data(), &n);
        return resumo;
    }

private:
    struct Liberar { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };
    std::unique_ptr<EVP_MD_CTX, Liberar> ctx_;
};

// The value of one short thread, or zeros when that thread ended by a fault instead.
std::array<unsigned char, 8> valor_de_thread_curta() {
    std::optional<std::uint64_t> valor;
    // Catching everything keeps a fault on the short thread, such as a system_error from
    // getrandom, from ending the process; `valor` then stays empty and `join` makes it safe to
    // read.
    std::thread curta([&valor] {
        try {
            valor = valor_aleatorio_na_thread();
        } catch (...) {
        }
    });
    curta.join();
    std::array<unsigned char, 8> bytes{};
    if (valor) le64(bytes.data(), *valor);
    return bytes;
}

} // namespace

std::uint64_t valor_aleatorio() {
    thread_local std::optional<ChaveThread> chave;
    // The key is drawn on the thread's first call only; later calls reuse it, advanced by one in
    // `primeira` each time.
    if (!chave) chave = chave_do_sistema();
    const unsigned char mensagem[1] = {BYTE_FIXO};
    const std::uint64_t valor = siphash13(chave->primeira, chave->segunda, mensagem);
    chave->primeira += 1; // wraps
    return valor;
}

std::uint64_t valor_aleatorio_na_thread() { return valor_aleatorio(); }

std::array<unsigned char, 16> nanos_desde_epoca(std::chrono::system_clock::time_point instante) {
    std::array<unsigned char, 16> bytes{};
    // The count is signed, so a time before the epoch is negative and the epoch itself is zero;
    // both leave all 16 bytes zero.
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(instante.time_since_epoch()).count();
    if (nanos > 0) le64(bytes.data(), static_cast<std::uint64_t>(nanos)); // high word stays 0
    return bytes;
}

// The label goes in first, so the key and the cookie are hashed from different prefixes even if
// every other input were the same.
std::string sortear_segredo(std::string_view rotulo) {
    Sha256 sha;
    sha.adicionar(rotulo.data(), rotulo.size());

    unsigned char palavra[8];
    le64(palavra, valor_aleatorio());
    sha.adicionar(palavra, sizeof palavra);
    for (int i = 0; i < 3; ++i) {
        const auto curta = valor_de_thread_curta();
        sha.adicionar(curta.data(), curta.size());
    }

    const auto relogio = nanos_desde_epoca(std::chrono::system_clock::now());
    sha.adicionar(relogio.data(), relogio.size());

    // The process id as four little-endian bytes.
    const auto pid = static_cast<std::uint32_t>(getpid());
    const unsigned char pid_le[4] = {static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
                                     static_cast<unsigned char>(pid >> 16), static_cast<unsigned char>(pid >> 24)};
    sha.adicionar(pid_le, sizeof pid_le);

    // A one-byte allocation kept alive only so its address can be hashed as a 64-bit little-endian
    // word.
    const auto bloco = std::make_unique<unsigned char>(0);
    le64(palavra, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(bloco.get())));
    sha.adicionar(palavra, sizeof palavra);

    // The monotonic reading hashed as decimal text with an "ns" suffix, e.g. "123456ns".
    const std::string monotonico =
        fmt::format("{}ns", std::chrono::steady_clock::now().time_since_epoch().count());
    sha.adicionar(monotonico.data(), monotonico.size());

    const auto resumo = sha.concluir();
    // 32 digest bytes become 64 hexadecimal digits.
    return nucleo::para_hex(resumo);
}

} // namespace orvalda::servidor_local
