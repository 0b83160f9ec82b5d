#pragma once
// Detached Ed25519 signatures made with the game maker's key, checked in the strict form: the
// scalar below the group order, R and the key canonical and not of small order, the plain
// (cofactorless) equation. A signature document is Base64 text (standard alphabet, canonical "="
// padding, nothing but white space around it) of the 64 signature bytes.
//
// A `ChavePublica` is read-only once loaded and may be shared between threads.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/mensagem_erro.hpp"

namespace orvalda::nucleo {

// Begins every refusal of a signature, of a manifest address not ending in ".json" and of a
// server manifest older than the local one; the detail follows in parentheses.
inline constexpr std::string_view AVISO_SEGURANCA =
    "A atualização não passou na conferência de segurança. Tente de novo mais tarde.";

// AVISO_SEGURANCA + " (" + detalhe + ")".
MensagemErro recusa_de_seguranca(std::string_view detalhe);

struct ChavePublica {
    std::array<unsigned char, 32> bytes{};
};

// The key compiled into the program.
std::expected<ChavePublica, MensagemErro> carregar_chave_publica();
// The same rules over a given key text (Base64 of 32 bytes, white space around it allowed).
std::expected<ChavePublica, MensagemErro> carregar_chave_publica(std::string_view texto);

// Nothing when `documento` is a valid signature of exactly `bytes`, else the refusal text.
// `documento` absent: the signature document was not found.
std::expected<void, MensagemErro> conferir_assinatura(const ChavePublica& chave, std::string_view bytes,
                                                      const std::optional<std::string>& documento);

} // namespace orvalda::nucleo
