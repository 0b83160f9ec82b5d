/*
 * Tests fetching a signed manifest from a local HTTPS test server. The manifest is fetched first
 * and its address must then end in .json. The signature is then fetched from the sibling .sig path
 * with the same query, and it is checked before the bytes are read as JSON. Sitio bundles the
 * server, a key pair, the loaded public key and a connection prepared for that server, and
 * publicar registers the responses. The tests compare exact error texts and the server's request
 * history.
 */
#include "nucleo/manifesto_remoto.hpp"

#include "apoio/chaves_teste.hpp"
#include "apoio/servidor_https.hpp"
#include "nucleo/manifesto.hpp"

#include <gtest/gtest.h>

namespace orvalda::nucleo {
namespace {

using apoio::Resposta;

// A one-entry manifest whose sha256 field is 64 characters long. The signature covers these exact
// bytes, so any edit to the string needs no other change.
const std::string MANIFESTO =
    R"({"formato":1,"versao":"2.4.0","gerado_em":"2026-12-01T10:00:00Z","arquivos":[)"
    R"({"caminho":"entrar/index.html","tamanho":5,"sha256":")" + std::string(64, 'a') + R"("}]})";

// Expected text of a security refusal. For example, recusa("x") gives AVISO_SEGURANCA followed by
// " (x)".
std::string recusa(const char* detalhe) { return std::string(AVISO_SEGURANCA) + " (" + detalhe + ")"; }

// A game site with a key pair; `publicar` puts a manifest and, when given, its signature text.
struct Sitio {
    apoio::ServidorHttps servidor;
    apoio::ParChaves par;
    // Members are initialized in declaration order, so par exists before chave reads its public
    // key, and servidor exists before conexao uses its base and roots.
    ChavePublica chave = *carregar_chave_publica(par.publica_base64());
    Conexao conexao = *preparar_conexao({servidor.base(), servidor.raizes_pem()});

    // Plain concatenation. The paths passed here have no leading "/", unlike those given to
    // responder.
    std::string endereco(std::string_view caminho) const { return servidor.base() + std::string(caminho); }
    void publicar(const std::string& caminho, const std::string& bytes, std::optional<std::string> sig) {
        servidor.responder("/" + caminho, Resposta{.corpo = bytes});
        // The signature path swaps everything from the last '.' for ".sig", so "jogo/m.json"
        // becomes "jogo/m.sig".
        std::string sig_caminho = caminho.substr(0, caminho.rfind('.')) + ".sig";
        // With no signature, nothing is registered for the .sig path.
        if (sig) servidor.responder("/" + sig_caminho, Resposta{.corpo = *sig});
    }
};

TEST(BuscarManifesto, AssinadoChegaComOsBytesExatosEAAssinaturaAoLado) {
    Sitio sitio;
    // The signature text carries a trailing newline, and the fetch still accepts it.
    sitio.publicar("jogo/m.json", MANIFESTO, sitio.par.assinar(MANIFESTO) + "\n");
    // Only the path part must end in .json. The query and fragment are extra.
    auto r = buscar_manifesto(sitio.conexao, sitio.endereco("jogo/m.json?v=3#topo"), sitio.chave);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->bytes, MANIFESTO);
    EXPECT_EQ(r->manifesto.versao, "2.4.0");
    auto historico = sitio.servidor.historico();
    ASSERT_EQ(historico.size(), 2u);
    // The second request is the signature. The query "?v=3" is kept and the fragment "#topo" is
    // not sent.
    EXPECT_EQ(historico[1].alvo, "/jogo/m.sig?v=3");
    EXPECT_EQ(historico[1].cabecalho("Cache-Control"), "no-cache");

    auto resumo = resumo_do_servidor(sitio.conexao, sitio.endereco("jogo/m.json"), sitio.chave);
    ASSERT_TRUE(resumo) << resumo.error();
    EXPECT_EQ(resumo->versao, "2.4.0");
    EXPECT_EQ(resumo->arquivos, 1u);
}

// The suffix check is case-sensitive and ignores ".json" found in a query or fragment. The bare
// name "json" has no dot.
TEST(BuscarManifesto, EnderecoQueNaoTerminaEmJson) {
    Sitio sitio;
    for (const char* caminho : {"m.JSON", "m.txt?f=.json", "m.txt#.json", "json"}) {
        std::string alvo(caminho);
        // Each manifest path is served, so the refusal comes from the suffix rule and not from
        // absence.
        sitio.servidor.responder("/" + alvo.substr(0, alvo.find_first_of("?#")), Resposta{.corpo = MANIFESTO});
        EXPECT_EQ(buscar_manifesto(sitio.conexao, sitio.endereco(caminho), sitio.chave).error(),
                  recusa("endereço do manifesto não termina em .json"))
            << caminho;
    }
    // Four requests, one manifest per case, and no .sig request among them.
    EXPECT_EQ(sitio.servidor.historico().size(), 4u) << "no signature was asked for";
    // Absence is told first, even for an address that would be refused.
    EXPECT_EQ(buscar_manifesto(sitio.conexao, sitio.endereco("nada.txt"), sitio.chave).error(),
              sitio.endereco("nada.txt") + " não existe no servidor");
}

TEST(BuscarManifesto, FalhasDoManifestoEDaAssinatura) {
    Sitio sitio;
    const std::string sig = sitio.par.assinar(MANIFESTO);
    // A 0xFF byte is put before the closing "]}". That byte never occurs in UTF-8, yet the text is
    // validly signed.
    const std::string nao_utf8 = MANIFESTO.substr(0, MANIFESTO.size() - 2) + "\xff]}";
    const std::string nao_json = MANIFESTO + ",";
    sitio.publicar("ausente.json", MANIFESTO, std::nullopt);
    // The trailing space is added after signing, so the bytes no longer match the signature.
    sitio.publicar("mudado.json", MANIFESTO + " ", sig);
    sitio.publicar("estranho.json", nao_json + "x", sitio.par.assinar(nao_json));  // not signed as sent
    sitio.publicar("latin1.json", nao_utf8, sitio.par.assinar(nao_utf8));
    sitio.publicar("invalido.json", nao_json, sitio.par.assinar(nao_json));
    sitio.publicar("quebrada.json", MANIFESTO, std::nullopt);
    sitio.servidor.responder("/quebrada.sig", Resposta{.status = 500});
    // A 403 on the manifest is reported the same way as a missing file.
    sitio.servidor.responder("/proibido.json", Resposta{.status = 403});

    // The UTF-8 and JSON errors carry no security prefix. The JSON error is taken from interpretar
    // itself, so its text is not fixed here.
    const std::pair<std::string, std::string> casos[] = {
        {"ausente.json", recusa("manifesto sem assinatura")},
        {"mudado.json", recusa("assinatura não confere")},
        {"estranho.json", recusa("assinatura não confere")},  // never read as JSON first
        {"latin1.json", "o manifesto do servidor não está em UTF-8"},
        {"invalido.json", interpretar(nao_json).error()},
        {"quebrada.json", sitio.endereco("quebrada.sig") + " respondeu 500"},
        {"proibido.json", sitio.endereco("proibido.json") + " não existe no servidor"},
    };
    // Both entry points must fail with the same text for each case.
    for (const auto& [caminho, erro] : casos) {
        EXPECT_EQ(buscar_manifesto(sitio.conexao, sitio.endereco(caminho), sitio.chave).error(), erro) << caminho;
        EXPECT_EQ(resumo_do_servidor(sitio.conexao, sitio.endereco(caminho), sitio.chave).error(), erro) << caminho;
    }
    // An address outside the server's base is refused, and the message names that base.
    EXPECT_EQ(buscar_manifesto(sitio.conexao, "https://outro.example/m.json", sitio.chave).error(),
              "endereço recusado: https://outro.example/m.json fica fora de " + sitio.servidor.base());
}

} // namespace
} // namespace orvalda::nucleo
