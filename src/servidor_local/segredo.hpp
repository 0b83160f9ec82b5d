#pragma once
// The per-run secrets of the local server: the key that the window presents once and the value
// of the cookie that replaces it. Each is the SHA-256 of a purpose label followed by four values
// drawn from per-thread keys of the operating system's random source (what makes it
// unpredictable) and the clock, process id and a heap address (what makes two draws differ).
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalda::servidor_local {

// Purpose labels: the key in the address, the value of the cookie.
inline constexpr std::string_view ROTULO_CHAVE = "ov_chave:local";
inline constexpr std::string_view ROTULO_TRANCA = "ov_tranca:cookie";
static_assert(ROTULO_CHAVE.size() == 14 && ROTULO_TRANCA.size() == 16);

// A 64-bit value computed with the calling thread's own 128-bit key, drawn from the operating
// system the first time that thread asks; every call on one thread gives another value.
// Throws std::system_error only when the random source itself is unavailable.
std::uint64_t valor_aleatorio();

// `valor_aleatorio` computed on a new thread, hence under a freshly drawn key.
std::uint64_t valor_aleatorio_na_thread();

// 64 lower-case hexadecimal digits. Starts (and waits for) three short threads, one at a time.
std::string sortear_segredo(std::string_view rotulo);

// The wall-clock reading as nanoseconds since the UNIX epoch, 128-bit little-endian; all zeros
// for a reading before the epoch.
std::array<unsigned char, 16> nanos_desde_epoca(std::chrono::system_clock::time_point instante);

} // namespace orvalda::servidor_local
