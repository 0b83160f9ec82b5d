#include "nucleo/assinatura.hpp"

#include "nucleo/ajustes.hpp"
#include "nucleo/texto.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace orvalda::nucleo {
namespace {

void iniciar_sodium() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    });
}

// Standard-alphabet Base64 in its one canonical form: "=" padding present, no other character,
// no non-zero bits left over in the last digit (checked by encoding the result again).
std::optional<std::string> base64_canonico(std::string_view texto) {
    std::string bytes(texto.size() / 4 * 3 + 3, '\0');
    std::size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), texto.data(), texto.size(),
                          nullptr, &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size())
        return std::nullopt;
    bytes.resize(tamanho);
    std::string de_novo(sodium_base64_ENCODED_LEN(tamanho, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(de_novo.data(), de_novo.size(), reinterpret_cast<const unsigned char*>(bytes.data()), tamanho,
                      sodium_base64_VARIANT_ORIGINAL);
    de_novo.pop_back();  // the terminating NUL
    if (de_novo != texto) return std::nullopt;
    return bytes;
}

// True when the 32 bytes decode to a point of edwards25519 (RFC 8032, 5.1.3): y below p, and
// x^2 = (y^2 - 1) / (d y^2 + 1) a square, with x = 0 only for a clear sign bit.
bool ponto_da_curva(const std::array<unsigned char, 32>& codigo) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    auto novo = [] { return Bn(BN_new(), &BN_free); };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    Bn p = novo(), y = novo(), d = novo(), t = novo(), u = novo(), v = novo(), x2 = novo(), e = novo(), um = novo();
    if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !um) throw std::runtime_error("out of memory");

    BN_set_word(p.get(), 1);
    BN_lshift(p.get(), p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_one(um.get());

    std::array<unsigned char, 32> ly = codigo;
    bool sinal = (ly[31] & 0x80) != 0;
    ly[31] &= 0x7f;
    BN_lebin2bn(ly.data(), 32, y.get());
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    // d = -121665 / 121666 (mod p)
    BN_set_word(t.get(), 121666);
    BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get());
    BN_set_word(d.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());

    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());             // y^2
    BN_mod_sub(u.get(), t.get(), um.get(), p.get(), ctx.get());    // y^2 - 1
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), um.get(), p.get(), ctx.get());    // d y^2 + 1 (never 0: d is no square)
    BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get());
    BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
    if (BN_is_zero(x2.get())) return !sinal;

    BN_copy(e.get(), p.get());                                     // Euler's criterion: x2^((p-1)/2) = 1
    BN_sub_word(e.get(), 1);
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

} // namespace

MensagemErro recusa_de_seguranca(std::string_view detalhe) {
    MensagemErro texto(AVISO_SEGURANCA);
    texto += " (";
    texto += detalhe;
    texto += ")";
    return texto;
}

std::expected<ChavePublica, MensagemErro> carregar_chave_publica() {
    return carregar_chave_publica(texto_chave_publica_do_produto());
}

std::expected<ChavePublica, MensagemErro> carregar_chave_publica(std::string_view texto) {
    iniciar_sodium();
    auto bytes = base64_canonico(aparar_espacos(texto));
    if (!bytes) return std::unexpected(MensagemErro("a chave pública do launcher não é base64 válido"));
    if (bytes->size() != 32) return std::unexpected(MensagemErro("a chave pública do launcher não tem 32 bytes"));
    ChavePublica chave;
    std::copy(bytes->begin(), bytes->end(), chave.bytes.begin());
    if (!ponto_da_curva(chave.bytes))
        return std::unexpected(MensagemErro("a chave pública do launcher não é uma chave Ed25519 válida"));
    return chave;
}

std::expected<void, MensagemErro> conferir_assinatura(const ChavePublica& chave, std::string_view bytes,
                                                      const std::optional<std::string>& documento) {
    iniciar_sodium();
    if (!documento) return std::unexpected(recusa_de_seguranca("manifesto sem assinatura"));
    if (!utf8_valido(*documento)) return std::unexpected(recusa_de_seguranca("assinatura ilegível"));
    auto assinatura = base64_canonico(aparar_espacos(*documento));
    if (!assinatura) return std::unexpected(recusa_de_seguranca("assinatura ilegível"));
    if (assinatura->size() != crypto_sign_ed25519_BYTES)
        return std::unexpected(recusa_de_seguranca("assinatura com tamanho errado"));
    // libsodium's verification is the strict one: s below the group order, R and the key
    // canonical and not of small order, and the encoding of [s]B - [k]A compared with R.
    if (crypto_sign_ed25519_verify_detached(reinterpret_cast<const unsigned char*>(assinatura->data()),
                                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                            chave.bytes.data()) != 0)
        return std::unexpected(recusa_de_seguranca("assinatura não confere"));
    return {};
}

} // namespace orvalda::nucleo
