#pragma once
// The keyed hash SipHash with 64-bit output, written here because the per-run secrets need
// SipHash-1-3 exactly. The round counts are parameters so the same code can be checked against
// the published SipHash-2-4 vectors as well.
#include <cstdint>
#include <span>

namespace orvalda::servidor_local {

// SipHash-c-d of `mensagem` under the key (k0, k1): k0 is the first eight key bytes read as a
// little-endian word, k1 the last eight.
std::uint64_t siphash(int rodadas_c, int rodadas_d, std::uint64_t k0, std::uint64_t k1,
                      std::span<const unsigned char> mensagem);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                               std::span<const unsigned char> mensagem) {
    return siphash(1, 3, k0, k1, mensagem);
}

} // namespace orvalda::servidor_local
