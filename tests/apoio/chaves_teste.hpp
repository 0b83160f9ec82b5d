#pragma once
// Ed25519 key pairs made at test time, to sign documents as the game's maker signs them.
//
//   apoio::ParChaves par;                       // fresh random pair
//   std::string chave = par.publica_base64();   // 44 characters, as the built-in key text
//   std::string sig = par.assinar(bytes);       // detached ".sig" text: Base64 of 64 bytes, no line end
#include <array>
#include <string>
#include <string_view>

namespace orvalda::apoio {

class ParChaves {
public:
    ParChaves();
    const std::array<unsigned char, 32>& publica() const { return publica_; }
    std::string publica_base64() const;
    std::array<unsigned char, 64> assinatura(std::string_view bytes) const;
    std::string assinar(std::string_view bytes) const;

private:
    std::array<unsigned char, 32> publica_{};
    std::array<unsigned char, 64> secreta_{};
};

// Standard Base64 with "=" padding, no line breaks.
std::string base64(std::string_view bytes);

} // namespace orvalda::apoio
