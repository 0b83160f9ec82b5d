#include "certificados.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <stdexcept>

namespace orvalda::apoio {
namespace {

// A stateless deleter that takes the OpenSSL free function as a template argument, giving each
// handle type its own unique_ptr.
template <auto Liberar>
struct Liberador {
    template <typename T>
    void operator()(T* p) const { Liberar(p); }
};
using Chave = std::unique_ptr<EVP_PKEY, Liberador<EVP_PKEY_free>>;
using Certificado = std::unique_ptr<X509, Liberador<X509_free>>;

// Throws with the failed step's name after the fixed prefix, e.g. "test certificate: sign".
void exigir(bool ok, const char* o_que) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + o_que);
}

Chave nova_chave() {
    Chave chave(EVP_EC_gen("P-256"));
    exigir(chave != nullptr, "EC key");
    return chave;
}

// The context names the issuer and the subject so values such as "hash" and "keyid:always" can be
// computed from their keys; with no config database, `valor` must be plain extension text.
// X509_add_ext keeps its own copy, so the extension is freed here.
void estender(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    exigir(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Version 2 is the zero-based code for X.509 v3; validity runs from 3600 seconds before now to
// 86400 seconds after, and the name length -1 means the text is NUL-terminated.
Certificado novo_certificado(EVP_PKEY* chave, const char* nome, long serie) {
    Certificado cert(X509_new());
    exigir(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serie);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), chave);
    X509_NAME* sujeito = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(sujeito, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(nome), -1, -1, 0);
    return cert;
}

// The text a PEM writer leaves in a memory buffer.
template <typename Escrever>
std::string em_pem(Escrever escrever) {
    // The writer must return 1; the memory BIO's data is copied into the string before the BIO is
    // freed.
    BIO* bio = BIO_new(BIO_s_mem());
    exigir(bio != nullptr && escrever(bio) == 1, "PEM");
    char* dados = nullptr;
    long n = BIO_get_mem_data(bio, &dados);
    std::string texto(dados, static_cast<std::size_t>(n));
    BIO_free(bio);
    return texto;
}

std::string pem_certificado(X509* cert) {
    return em_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string pem_chave(EVP_PKEY* chave) {
    return em_pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, chave, nullptr, nullptr, 0, nullptr, nullptr); });
}

// A certificate for `chave` with the given name and extensions, signed by `chave_emissor`
// (`emissor` null: self-signed).
Certificado emitir(EVP_PKEY* chave, const char* nome, long serie, X509* emissor, EVP_PKEY* chave_emissor,
                   std::initializer_list<std::pair<int, const char*>> extensoes) {
    Certificado cert = novo_certificado(chave, nome, serie);
    // With no issuer the certificate signs itself, so its issuer name is its own subject and its
    // extensions are built against itself.
    X509* assinante = emissor ? emissor : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(assinante));
    // The server's authority key identifier is taken from the authority's subject key identifier,
    // which the authority's "hash" extension provides.
    for (auto [nid, valor] : extensoes) estender(cert.get(), assinante, nid, valor);
    exigir(X509_sign(cert.get(), chave_emissor, EVP_sha256()) > 0, "sign");
    return cert;
}

} // namespace

// Serial 1 goes to the authority and serial 2 to the server.
Certificados gerar_certificados() {
    Chave chave_ac = nova_chave();
    Certificado ac = emitir(chave_ac.get(), "Orvalda test CA", 1, nullptr, chave_ac.get(),
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
    Chave chave_srv = nova_chave();
    Certificado srv = emitir(chave_srv.get(), "127.0.0.1", 2, ac.get(), chave_ac.get(),
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              {NID_authority_key_identifier, "keyid:always"}});
    // Only the server key is exported; the authority key is freed on return, so nothing more can
    // be signed with it.
    return {pem_certificado(ac.get()), pem_certificado(srv.get()), pem_chave(chave_srv.get())};
}

} // namespace orvalda::apoio
