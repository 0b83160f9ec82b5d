/*
 * Tests how the launcher's Ed25519 public key is loaded from base64 text and how a detached base64
 * signature is checked against exact bytes. Each kind of malformed input (base64, length, curve
 * point, signature text) must give its own fixed message. Every refused signature carries
 * AVISO_SEGURANCA with the detail in parentheses. Known-answer vectors and an optional conformance
 * file, read with json::ler, check the arithmetic itself.
 */
#include "nucleo/assinatura.hpp"

#include "apoio/chaves_teste.hpp"
#include "apoio/conformidade.hpp"
#include "nucleo/json.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

namespace orvalda::nucleo {
namespace {

// Reads two hex digits per byte; an odd trailing digit is ignored, and "" gives "", which the
// first vector uses as its empty message.
std::string de_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Builds the key straight from 32 raw bytes, skipping carregar_chave_publica, so every conformance
// case reaches the signature check whatever its key.
ChavePublica chave_de(std::string_view bytes) {
    ChavePublica chave;
    std::copy(bytes.begin(), bytes.end(), chave.bytes.begin());
    return chave;
}

// Builds the exact text every refused signature must produce.
std::string recusa(const char* detalhe) { return std::string(AVISO_SEGURANCA) + " (" + detalhe + ")"; }

TEST(ChavePublica, CarregaTextoComLinhaNoFimERecusaOsDefeitos) {
    apoio::ParChaves par;
    const std::string boa = par.publica_base64();
    std::string bits_sobrando = apoio::base64(std::string(32, '\x01'));  // "AQEB...AQE=": last digit carries 2 spare bits
    // Of 32 bytes, 0x01 each, the last digit before '=' is 'E'. Turning it into 'F' sets a spare
    // bit while the decoded bytes stay the same.
    bits_sobrando[bits_sobrando.size() - 2] = 'F';
    std::string y2(32, '\0');
    y2[0] = 2;  // y = 2 gives no x on the curve
    // Read little-endian, these bytes give y = 2^255 − 1, which is past the field prime 2^255 −
    // 19, so the encoding is not canonical.
    std::string y_acima_de_p(32, '\xff');
    y_acima_de_p[31] = '\x7f';

    const std::pair<std::string, std::string> casos[] = {
        {"a chave pública do launcher não é base64 válido", "@@@@"},
        {"a chave pública do launcher não é base64 válido", boa.substr(0, 43)},  // without its "="
        {"a chave pública do launcher não é base64 válido", bits_sobrando},
        {"a chave pública do launcher não é base64 válido", boa.substr(0, 20) + " " + boa.substr(20)},
        {"a chave pública do launcher não tem 32 bytes", apoio::base64(std::string(33, 'a'))},
        {"a chave pública do launcher não tem 32 bytes", ""},
        {"a chave pública do launcher não é uma chave Ed25519 válida", apoio::base64(y2)},
        {"a chave pública do launcher não é uma chave Ed25519 válida", apoio::base64(y_acima_de_p)},
    };
    // The empty text decodes to zero bytes and is refused for its length, not as bad base64.
    for (const auto& [erro, texto] : casos) EXPECT_EQ(carregar_chave_publica(texto).error(), erro) << texto;

    // Whitespace and CR LF around an exact key are accepted and give the same 32 bytes.
    for (const std::string& texto : {boa + "\n", "  " + boa + "\r\n", boa}) {
        auto chave = carregar_chave_publica(texto);
        ASSERT_TRUE(chave) << chave.error();
        EXPECT_EQ(chave->bytes, par.publica());
    }
}

TEST(ChavePublica, PontoDeOrdemPequenaCarregaMasNadaConfere) {
    std::string identidade(32, '\0');
    identidade[0] = 1;  // the neutral point: on the curve, of order 1
    auto chave = carregar_chave_publica(apoio::base64(identidade));
    ASSERT_TRUE(chave) << chave.error();
    std::string sig(64, '\0');
    sig[0] = 1;  // R = neutral point, s = 0: the plain equation holds for every message
    // The small-order key loads, but is refused at the signature check with the same detail as any
    // mismatch.
    EXPECT_EQ(conferir_assinatura(*chave, "x", apoio::base64(sig)).error(), recusa("assinatura não confere"));
}

TEST(ConferirAssinatura, DocumentosDeAssinatura) {
    apoio::ParChaves par;
    const std::string bytes = "{\"formato\":1}";
    ChavePublica chave = chave_de({reinterpret_cast<const char*>(par.publica().data()), 32});
    const std::string sig = par.assinar(bytes);
    auto sig_bytes = par.assinatura(bytes);
    // Raw 64 bytes, cut or extended for the wrong-length cases.
    std::string crua(reinterpret_cast<const char*>(sig_bytes.data()), 64);

    std::string url_segura = sig;
    for (char& c : url_segura) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // A signature whose text holds '+' or '/', so that the URL-safe form really differs.
    std::string msg_com_simbolo = bytes;
    std::string sig_com_simbolo = sig;
    // Signatures are deterministic, so only a different message can give a text containing '+' or
    // '/'. A numeric suffix is added until one does.
    for (int i = 0; sig_com_simbolo.find_first_of("+/") == std::string::npos; ++i) {
        msg_com_simbolo = bytes + std::to_string(i);
        sig_com_simbolo = par.assinar(msg_com_simbolo);
    }
    std::string segura_com_simbolo = sig_com_simbolo;
    for (char& c : segura_com_simbolo) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string bits_sobrando = sig;  // 64 bytes: "==" after a digit of which 4 bits are spare
    // Flipping the lowest bit changes only spare bits. Only A, Q, g or w can stand here, and 'A'
    // goes to 'B' because 'A' ^ 1 is '@', which is outside the alphabet and would test a different
    // rule.
    bits_sobrando[85] = static_cast<char>(bits_sobrando[85] == 'A' ? 'B' : bits_sobrando[85] ^ 1);

    struct Caso {
        const char* nome;
        std::string bytes;
        std::optional<std::string> documento;
        const char* detalhe;  // nullptr: accepted
    };
    // Whitespace around the text is tolerated, but anything inside it is not. The alphabet must be
    // the standard one, padding is required, and the signed bytes are compared exactly.
    const Caso casos[] = {
        {"valida", bytes, sig, nullptr},
        {"com linha no fim", bytes, sig + "\n", nullptr},
        {"com brancos em volta", bytes, " \t" + sig + "\r\n ", nullptr},
        {"ausente", bytes, std::nullopt, "manifesto sem assinatura"},
        {"nao UTF-8", bytes, sig + "\xff", "assinatura ilegível"},
        {"alfabeto de URL", msg_com_simbolo, segura_com_simbolo, "assinatura ilegível"},
        {"sem preenchimento", bytes, sig.substr(0, sig.find('=')), "assinatura ilegível"},
        {"em duas linhas", bytes, sig.substr(0, 40) + "\n" + sig.substr(40), "assinatura ilegível"},
        {"bits sobrando", bytes, bits_sobrando, "assinatura ilegível"},
        {"vazia", bytes, "", "assinatura com tamanho errado"},
        {"63 bytes", bytes, apoio::base64(crua.substr(0, 63)), "assinatura com tamanho errado"},
        {"65 bytes", bytes, apoio::base64(crua + "x"), "assinatura com tamanho errado"},
        {"um branco a mais nos bytes", bytes + " ", sig, "assinatura não confere"},
        {"outra chave", bytes, apoio::ParChaves().assinar(bytes), "assinatura não confere"},
    };
    for (const auto& caso : casos) {
        auto r = conferir_assinatura(chave, caso.bytes, caso.documento);
        if (!caso.detalhe) EXPECT_TRUE(r) << caso.nome << ": " << r.error();
        else EXPECT_EQ(r.error(), recusa(caso.detalhe)) << caso.nome;
    }
    // The same message with the standard alphabet passes, so the URL case fails on its alphabet
    // alone.
    EXPECT_TRUE(conferir_assinatura(chave, msg_com_simbolo, sig_com_simbolo)) << "the standard form is accepted";
}

TEST(ConferirAssinatura, VetoresDaRfc8032) {
    struct Vetor {
        const char* semente;
        const char* publica;
        const char* mensagem;
        const char* assinatura;
    };
    const Vetor vetores[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vetores) {
        std::string semente = de_hex(v.semente), publica = de_hex(v.publica), sig = de_hex(v.assinatura);
        unsigned char pk[32], sk[64];
        crypto_sign_ed25519_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(semente.data()));
        // The seed must give the listed public key before the vector is trusted.
        ASSERT_EQ(std::string(reinterpret_cast<char*>(pk), 32), publica) << v.publica;

        auto chave = carregar_chave_publica(apoio::base64(publica));
        ASSERT_TRUE(chave) << chave.error();
        std::string mensagem = de_hex(v.mensagem);
        EXPECT_TRUE(conferir_assinatura(*chave, mensagem, apoio::base64(sig))) << v.assinatura;
        // Appending a single byte to the message must break the signature.
        EXPECT_FALSE(conferir_assinatura(*chave, mensagem + "!", apoio::base64(sig)));
    }
}

TEST(ConferirAssinatura, CasosLimiteDoEd25519SoOTerceiroPassa) {
    auto arquivo = apoio::pasta_conformidade() / "ed25519-speccheck" / "cases.json";
    // The test is skipped, not failed, when the data file is absent.
    if (!std::filesystem::exists(arquivo)) GTEST_SKIP() << "no conformance data at " << arquivo;
    std::stringstream conteudo;
    conteudo << std::ifstream(arquivo).rdbuf();
    auto casos = json::ler(conteudo.str());
    ASSERT_TRUE(casos) << casos.error();
    ASSERT_EQ(casos->lista()->size(), 12u);
    for (std::size_t i = 0; i < casos->lista()->size(); ++i) {
        const json::Valor& caso = (*casos->lista())[i];
        std::string publica = de_hex(*caso.membro("pub_key")->texto());
        auto r = conferir_assinatura(chave_de(publica), de_hex(*caso.membro("message")->texto()),
                                     apoio::base64(de_hex(*caso.membro("signature")->texto())));
        // Of the twelve cases, only the one at index 3 may be accepted.
        EXPECT_EQ(r.has_value(), i == 3) << "case " << i;
    }
}

} // namespace
} // namespace orvalda::nucleo
