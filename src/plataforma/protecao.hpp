#pragma once
// Per-user data protection: authenticated encryption (XChaCha20-Poly1305) under a random key
// that only this user can read, kept in a 0600 file. Bytes protected under another key, or
// altered in any way, do not open.
//
// Thread rules: an object holds only the key file's path; calls may run on any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvalda::plataforma {

class ProtecaoDados {
public:
    explicit ProtecaoDados(std::filesystem::path arquivo_chave);

    // Seals `dados`; creates the key file (and its folder) on first use. The error is the
    // system's text.
    std::expected<std::vector<std::uint8_t>, std::string> proteger(
        std::span<const std::uint8_t> dados) const;

    // The original bytes, or nothing when `protegido` was not sealed under this user's key
    // (or there is no key yet).
    std::optional<std::vector<std::uint8_t>> desproteger(
        std::span<const std::uint8_t> protegido) const;

private:
    std::filesystem::path arquivo_chave_;
};

} // namespace orvalda::plataforma
