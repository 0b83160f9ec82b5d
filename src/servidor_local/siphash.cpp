/*
 * Computes SipHash-c-d with 64-bit output. The key is mixed into four state words, the message is
 * absorbed as 8-byte little-endian words with c rounds each, and a last word carries the tail
 * bytes and the length. After a marker in `v2`, d more rounds run and the four words are XORed
 * into the result.
 */
#include "servidor_local/siphash.hpp"

#include <bit>

namespace orvalda::servidor_local {

namespace {

// The four 64-bit state words that every round mixes.
struct Estado {
    std::uint64_t v0, v1, v2, v3;

    // One round: paired add, rotate and XOR steps across the four words.
    void rodada() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }

    // Each message word is XORed into `v3` before the rounds and into `v0` after them.
    void absorver(std::uint64_t m, int rodadas) {
        v3 ^= m;
        for (int i = 0; i < rodadas; ++i) rodada();
        v0 ^= m;
    }
};

// Reads `n` bytes, at most eight, little-endian; `n` = 0 gives 0.
std::uint64_t ler_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t valor = 0;
    for (std::size_t i = 0; i < n; ++i) valor |= std::uint64_t{p[i]} << (8 * i);
    return valor;
}

} // namespace

std::uint64_t siphash(int rodadas_c, int rodadas_d, std::uint64_t k0, std::uint64_t k1,
                      std::span<const unsigned char> mensagem) {
    // Each key half is XORed with two fixed constants to start the four state words.
    Estado e{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    // For a 13-byte message `inteiros` is 8: one full word, then a last word with bytes 8–12 in
    // its low five bytes and 13 in its top byte; only the length's low 8 bits are used.
    const std::size_t inteiros = mensagem.size() / 8 * 8;
    for (std::size_t i = 0; i < inteiros; i += 8) e.absorver(ler_le64(mensagem.data() + i, 8), rodadas_c);
    std::uint64_t ultimo = std::uint64_t{mensagem.size() & 0xff} << 56;
    ultimo |= ler_le64(mensagem.data() + inteiros, mensagem.size() - inteiros);
    e.absorver(ultimo, rodadas_c);
    // The XOR of 0xff into `v2` separates absorption from the `rodadas_d` finalisation rounds.
    e.v2 ^= 0xff;
    for (int i = 0; i < rodadas_d; ++i) e.rodada();
    return e.v0 ^ e.v1 ^ e.v2 ^ e.v3;
}

} // namespace orvalda::servidor_local
