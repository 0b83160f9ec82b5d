/*
 * Checks the URL parser (analisar_url and Url) three ways. First, against the web platform's
 * urltestdata.json when it is present: every failure case and every special-scheme case must pass,
 * while the rest are only counted and printed. Second, against a short list of IDNA cases whose
 * hrefs or refusals are fixed here. Third, differentially against the URL class of /usr/bin/node:
 * inputs built here are written to a temporary JSON file, node's hrefs are read back from a pipe,
 * and the two results are compared, allowing two known kinds of difference.
 */
#include "nucleo/url.hpp"

#include "nucleo/json.hpp"
#include "apoio/conformidade.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace orvalda::nucleo {
namespace {

// No port gives "", as URL.port does, rather than "0".
std::string porta_texto(const Url& u) { return u.porta ? std::to_string(*u.porta) : ""; }

// The components of a parsed URL as the browser's URL object names them.
std::vector<std::pair<std::string, std::string>> componentes(const Url& u) {
    // A URL without a host gets an empty hostname and host.
    std::string hostname = u.host.value_or("");
    // host gets ":port" only when a port is present. search and hash are "" both when the query or
    // fragment is absent and when it is empty, so a lone "?" or "#" leaves them empty.
    return {
        {"href", u.href()},
        {"protocol", u.esquema + ":"},
        {"username", u.usuario},
        {"password", u.senha},
        {"host", u.porta ? hostname + ":" + porta_texto(u) : hostname},
        {"hostname", hostname},
        {"port", porta_texto(u)},
        {"pathname", u.nome_caminho()},
        {"search", u.consulta && !u.consulta->empty() ? "?" + *u.consulta : ""},
        {"hash", u.fragmento && !u.fragmento->empty() ? "#" + *u.fragmento : ""},
    };
}

// What went wrong with one case, or "" when our parser agrees with it.
std::string conferir_caso(const json::Valor& caso) {
    // Every object case is taken to have a string "input".
    const std::string& entrada = *caso.membro("input")->texto();
    const json::Valor* base_texto = caso.membro("base");
    std::optional<Url> base;
    // A base is used only when "base" is a string. A null or missing base means the input is
    // parsed alone.
    if (base_texto && base_texto->texto()) {
        auto b = analisar_url(*base_texto->texto());
        // If the base itself is refused, the case passes only when it expects failure.
        if (!b) return caso.membro("failure") ? "" : "base fails: " + b.error();
        base = std::move(*b);
    }
    auto url = analisar_url(entrada, base ? &*base : nullptr);
    // A failure case passes only when the parse is refused. An accepted parse is reported with the
    // href it produced.
    if (caso.membro("failure")) return url ? "accepted as " + url->href() : "";
    if (!url) return "refused: " + url.error();
    std::string erro;
    for (const auto& [nome, valor] : componentes(*url)) {
        const json::Valor* esperado = caso.membro(nome);
        // Only the components the case lists are compared. Each mismatch is appended as "name=ours
        // (wanted theirs)".
        if (esperado && *esperado->texto() != valor) erro += nome + "=" + valor + " (wanted " + *esperado->texto() + ") ";
    }
    return erro;
}

// A case counts as special when its expected protocol is one of the six special schemes. Failure
// cases have no "protocol" and return false here.
bool caso_especial(const json::Valor& caso) {
    const json::Valor* protocolo = caso.membro("protocol");
    if (!protocolo) return false;
    for (const char* p : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"})
        if (*protocolo->texto() == p) return true;
    return false;
}

TEST(UrlConformidade, CasosDaPlataformaWeb) {
    // The file is looked up under apoio::pasta_conformidade(). Without it the test is skipped
    // rather than failed.
    std::filesystem::path arquivo = apoio::pasta_conformidade() / "urltestdata.json";
    if (!std::filesystem::exists(arquivo)) GTEST_SKIP() << "no conformance data at " << arquivo;
    std::stringstream conteudo;
    conteudo << std::ifstream(arquivo, std::ios::binary).rdbuf();
    auto documento = json::ler(conteudo.str());
    ASSERT_TRUE(documento) << documento.error();

    std::size_t exigidos = 0, outros = 0, outros_ok = 0;
    std::string falhas_exigidas, falhas_outras;
    // The document is a top-level array. Its string members are skipped by the objeto() check.
    for (const json::Valor& caso : *documento->lista()) {
        if (!caso.objeto()) continue;  // comments
        std::string erro = conferir_caso(caso);
        std::string linha = *caso.membro("input")->texto() + " -> " + erro + "\n";
        // Only failure cases and special-scheme cases are required. The rest are counted as
        // passing or failing.
        if (caso.membro("failure") || caso_especial(caso)) {
            ++exigidos;
            if (!erro.empty()) falhas_exigidas += linha;
        } else {
            ++outros;
            if (erro.empty()) ++outros_ok;
            else falhas_outras += linha;
        }
    }
    // Only the required failures fail the test. The other results are printed to stdout and never
    // change the outcome.
    EXPECT_EQ(falhas_exigidas, "") << "of " << exigidos << " special-scheme and failure cases";
    std::cout << "special-scheme and failure cases: " << exigidos << "; other cases: " << outros_ok << " of "
              << outros << " pass\n" << falhas_outras;
}

// Inputs of our own, shaped like the addresses the fence sees: pieces of scheme, user info, host,
// port, path, query and fragment combined at random (fixed seed), some with white space inside.
std::vector<std::pair<std::string, std::string>> entradas_diferenciais() {
    // Each list mixes well-formed and malformed pieces. Empty strings appear several times so that
    // sections are often left out.
    const std::vector<std::string> esquemas = {"https://", "HTTPS://", "https:", "https:\\\\", "http://", "ftp://", "wss://",
                                               "foo://", "https:/", " https://"};
    const std::vector<std::string> usuarios = {"", "", "", "u@", "u:p@", "@", ":@", "a%40b@", "a@b@", "u:@"};
    const std::vector<std::string> hosts = {"jogo.example", "JOGO.Example", "127.0.0.1", "0x7f.1", "2130706433",
                                            "[::1]", "[0:0::1]", "0177.0.0.1", "1.2.3.4.", "xn--bcher-kva.de",
                                            "b\xc3\xbc" "cher.de", "a..b", "%41.com", "exa mple", "256.0.0.1",
                                            "[::ffff:1.2.3.4]", "[1:2:3:4:5:6:7:8]", "0x100000000", "1.0x2.3", "",
                                            "jogo.example.", "[::1", "a%2Fb", "EX%C3%84MPLE.com"};
    const std::vector<std::string> portas = {"", "", ":443", ":80", ":", ":0443", ":65536", ":8a", ":65535"};
    const std::vector<std::string> caminhos = {"", "/", "/a/b", "/a/../b", "/./a", "/%2e%2E/x", "/a b", "/\xc3\xa9",
                                               "\\a\\b", "//x", "/a/./../..", "/%zz", "/c/d.json", "/a/%2e",
                                               "/{x}^`|", "/a\tb"};
    const std::vector<std::string> consultas = {"", "", "?q=1", "?a b'\"", "?", "?\xc3\xa9&x=%zz", "?{|}"};
    const std::vector<std::string> fragmentos = {"", "", "#f", "#a b`", "#"};
    std::vector<std::pair<std::string, std::string>> saida;
    // A 32-bit xorshift generator (shifts 13, 17, 5) with a fixed seed, so the same 3000 inputs
    // are produced on every run.
    std::uint32_t x = 12345;
    auto sorteio = [&](const std::vector<std::string>& v) -> const std::string& {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return v[x % v.size()];
    };
    // Each input takes one piece from every list, in URL order, and has no base.
    for (int i = 0; i < 3000; ++i) {
        std::string e = sorteio(esquemas) + sorteio(usuarios) + sorteio(hosts) + sorteio(portas) + sorteio(caminhos) +
                        sorteio(consultas) + sorteio(fragmentos);
        // Every seventh input (i = 0, 7, 14, …) gets a control character inserted at its middle:
        // "\n" when i is even and "\t" when odd, so 0 gets "\n" and 7 gets "\t".
        if (i % 7 == 0) e.insert(e.size() / 2, i % 2 ? "\t" : "\n");
        saida.emplace_back(std::move(e), "");
    }
    // Hosts that only UTS #46 decides: symbols, mapping, deviation characters, joiners, bidi rules.
    for (const char* host : {"\xe2\x98\x83.net", "\xf0\x9f\x92\xa9.la", "fa\xc3\x9f.de", "\xef\xbc\xa7\xef\xbc\xaf.com",
                             "a\xe3\x80\x82b", "a\xc2\xadb.com", "\xe2\x85\xa7.com", "a\xe2\x80\x8db.com",
                             "\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d.in", "\xcc\x81a.com", "\xd7\x90\xd7\x91.com", "\xd7\x901.com", "xn--n3h.com", "xn--\xc3\xbc.com", "\xcf\x82.gr", "-\xc3\xa9-.com",
                             "\xc3\xa9..com", "\xef\xbf\xbd.com", "\xe2\x80\x8c.com", "a\xf3\xa0\x80\x81b.com", "\xc3\xa9:8080"})
        saida.emplace_back(std::string("https://") + host + "/x", "");
    for (const char* relativo : {"../a", "//outro/x", "?y", "#z", "/abs", "a\\b", "https:rel", "http:rel", "",
                                 "..", "./../../x", "\\\\h\\p", "https://jogo.example:443/c/", "%2e%2e/x"})
        saida.emplace_back(relativo, "https://jogo.example/c/d?x#y");
    return saida;
}

// Node 20 predates two rules of the current standard that we follow: '^' is percent-encoded in
// paths, and a final ".." segment of a non-special URL with a host leaves the path "/".
bool diferenca_conhecida_do_node(Url nosso, const std::string& deles) {
    // Replaces every "%5E" with "^", so an href that differs from node's only in that encoding
    // compares equal.
    auto sem_circunflexo = [](std::string href) {
        for (std::size_t i; (i = href.find("%5E")) != std::string::npos;) href.replace(i, 3, "^");
        return href;
    };
    if (sem_circunflexo(nosso.href()) == deles) return true;
    // The second allowance applies only to a non-special URL whose path is exactly one empty
    // segment. Clearing that path, and comparing again, tests whether node produced the path-less
    // form.
    if (nosso.especial() || nosso.caminho != std::vector<std::string>{""}) return false;
    nosso.caminho.clear();
    return nosso.href() == deles;
}

// Node's own IDNA does not check the bidi rule; UTS #46 with bidi checks refuses a label that
// mixes a right-to-left letter into a left-to-right label, or begins with a digit before one.
TEST(UrlIdna, RegrasQueONodeNaoConfere) {
    // A nullptr expectation means the input must be refused.
    const std::pair<const char*, const char*> casos[] = {
        {"https://\xe2\x98\x83.net/", "https://xn--n3h.net/"},
        {"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/"},
        {"https://\xd7\x90\xd7\x91.com/", "https://xn--4dbc.com/"},
        {"https://a\xd7\x90.com/", nullptr},
        {"https://1\xd7\x90.com/", nullptr},
        {"https://\xd7\x90.1a/", nullptr},
    };
    for (const auto& [entrada, esperado] : casos) {
        auto url = analisar_url(entrada);
        // On refusal the error text is compared instead, so it shows up in the failure message.
        if (esperado) EXPECT_EQ(url ? url->href() : url.error(), esperado) << entrada;
        else EXPECT_FALSE(url) << entrada << " -> " << url->href();
    }
}

TEST(UrlDiferencial, ConcordaComONode) {
    // Without node at that exact path the differential test is skipped, not failed.
    if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "no /usr/bin/node";
    auto entradas = entradas_diferenciais();
    json::Lista lista;
    // Each input goes to node as an [input, base] pair. An empty base is falsy in the script, so
    // new URL(e) is used alone.
    for (const auto& [entrada, base] : entradas) lista.push_back(json::Lista{entrada, base});
    // The process id in the name keeps concurrent test runs from overwriting each other's file.
    auto arquivo = std::filesystem::temp_directory_path() / ("orvalda-url-" + std::to_string(getpid()) + ".json");
    std::ofstream(arquivo, std::ios::binary) << json::escrever(json::Valor(std::move(lista)));
    // The script takes the file path from process.argv[1], prints a single JSON array and maps
    // each throw to null. That null becomes "(failure)" below.
    std::string comando = "/usr/bin/node -e '"
                          "const casos = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
                          "console.log(JSON.stringify(casos.map(([e, b]) => {"
                          "  try { return (b ? new URL(e, b) : new URL(e)).href; } catch { return null; } })));' " +
                          arquivo.string();
    std::string resposta;
    // Reads the whole pipe in 64 KiB chunks. If popen fails, the response stays empty and the
    // assertion below reports it.
    if (FILE* f = popen(comando.c_str(), "r")) {
        char buf[65536];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) resposta.append(buf, n);
        pclose(f);
    }
    // The temporary file is removed before any assertion can end the test.
    std::filesystem::remove(arquivo);
    auto hrefs = json::ler(resposta);
    // Results are matched by index, so node must return exactly one result per input.
    ASSERT_TRUE(hrefs && hrefs->lista() && hrefs->lista()->size() == entradas.size()) << resposta.substr(0, 200);

    std::size_t diferentes = 0;
    std::string relato;
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        const auto& [entrada, base_texto] = entradas[i];
        std::optional<Url> base;
        // The bases used here are assumed to parse, so the result is dereferenced unchecked.
        if (!base_texto.empty()) base = *analisar_url(base_texto);
        auto nosso = analisar_url(entrada, base ? &*base : nullptr);
        const json::Valor& deles = (*hrefs->lista())[i];
        std::string a = nosso ? nosso->href() : "(failure)";
        std::string b = deles.texto() ? *deles.texto() : "(failure)";
        // Short-circuit evaluation increments diferentes for every real difference, but only the
        // first 20 are appended to the report. For example, 25 differences give a count of 25 and
        // 20 report lines.
        if (a != b && !(nosso && diferenca_conhecida_do_node(*nosso, b)) && ++diferentes <= 20) relato += entrada + " : ours " + a + ", node " + b + "\n";
    }
    EXPECT_EQ(diferentes, 0u) << relato;
}

} // namespace
} // namespace orvalda::nucleo
