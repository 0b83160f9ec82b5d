/*
 * Wraps libsodium for tests: each ParChaves draws a new Ed25519 key pair when it is built and
 * signs byte strings with detached 64-byte signatures, returned raw or as standard Base64, the
 * encoding also used for the public key.
 */
#include "chaves_teste.hpp"

#include <sodium.h>

#include <stdexcept>

namespace orvalda::apoio {

ParChaves::ParChaves() {
    // sodium_init returns a negative value only on failure, so calling it for every pair is
    // harmless.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_ed25519_keypair(publica_.data(), secreta_.data());
}

std::string ParChaves::publica_base64() const {
    return base64({reinterpret_cast<const char*>(publica_.data()), publica_.size()});
}

// Detached signing writes only the 64-byte signature; the optional length output is not needed and
// is passed as null.
std::array<unsigned char, 64> ParChaves::assinatura(std::string_view bytes) const {
    std::array<unsigned char, 64> sig{};
    crypto_sign_ed25519_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), secreta_.data());
    return sig;
}

std::string ParChaves::assinar(std::string_view bytes) const {
    auto sig = assinatura(bytes);
    return base64({reinterpret_cast<const char*>(sig.data()), sig.size()});
}

std::string base64(std::string_view bytes) {
    // The encoded length counts a terminating NUL: 32 bytes give 44 characters plus NUL, and 64
    // bytes give 88 plus NUL.
    std::string texto(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(texto.data(), texto.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    texto.resize(texto.size() - 1);  // the terminating NUL
    return texto;
}

} // namespace orvalda::apoio
