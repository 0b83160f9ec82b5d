// The local server over real sockets on 127.0.0.1: admission, control routes, static files,
// hostile requests and the start-up state.
#include "cliente_teste.hpp"
#include "servidor_local/arquivos.hpp"
#include "servidor_local/estado.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace orvalda::servidor_local {
namespace {

namespace fs = std::filesystem;
using teste::Conexao;
using teste::pedir;

// Every refused admission must carry this exact body, with a plain-text UTF-8 type and no-store
// caching.
constexpr std::string_view RECUSA = "403 - o jogo abre pelo launcher\n\n"
                                    "Este endereço é do launcher do Orvalda, não do navegador.\n"
                                    "Feche esta aba e abra o jogo pelo atalho Orvalda.\n";
// Written only outside the client folder, so finding it in any body means a request reached a file
// outside that folder.
constexpr std::string_view SEGREDO_DE_FORA = "SEGREDO-DE-FORA";

// Parent folders are created first. The stream is a temporary, so the file is flushed and closed
// at the end of the statement.
void escrever(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string mil_bytes() {
    std::string s(1000, '\0');
    // Byte i is i modulo 251, so a slice taken from the wrong offset shows up as different bytes,
    // and the data includes NUL bytes.
    for (int i = 0; i < 1000; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// A temporary data folder "raiz" with the client folder "raiz/cliente" and, beside it, files
// that must never be served.
class PastaTeste {
public:
    PastaTeste() {
        char modelo[] = "/tmp/ov-servidor-XXXXXX";
        // mkdtemp fills in the XXXXXX inside modelo, and the result is copied into raiz_ before
        // modelo goes out of scope.
        raiz_ = mkdtemp(modelo);
        const auto c = cliente();
        escrever(c / "index.html", "<h1>raiz</h1>");
        escrever(c / "entrar/index.html", "entrar");
        escrever(c / "mil.bin", mil_bytes());
        escrever(c / "vazio.txt", "");
        // A file named js, with no dot, checks that a name with no dot is used whole as its
        // extension.
        escrever(c / "js", "sem ponto");
        escrever(c / "dados.JSON", "{}");
        escrever(c / "a.b/c", "c");
        escrever(c / "com espaço.txt", "espaço");
        escrever(c / "pasta_sem_index/x.txt", "x");
        // Creates index.html as a folder, so index_pasta has no index file it can serve.
        fs::create_directories(c / "index_pasta/index.html");
        escrever(raiz_ / "segredo.txt", SEGREDO_DE_FORA);
        escrever(raiz_ / "fora/segredo.txt", SEGREDO_DE_FORA);
        escrever(raiz_ / "fora/index.html", SEGREDO_DE_FORA);
        // The links: one leaving the folder, one pointing inside it, one to an outside folder, one
        // to an inside folder, and one from entrar that climbs out. The tests expect every one of
        // them to be refused.
        fs::create_symlink("../segredo.txt", c / "link_fora");
        fs::create_symlink("index.html", c / "link_dentro");
        fs::create_symlink("../fora", c / "pasta_link");
        fs::create_symlink("entrar", c / "entrar_link");
        fs::create_symlink("../../fora/index.html", c / "entrar/index_link.html");
        // A FIFO, which the server must not serve as a file.
        mkfifo((c / "fifo").c_str(), 0600);
    }
    ~PastaTeste() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if cleanup fails.
        fs::remove_all(raiz_, ec);
    }
    fs::path raiz() const { return raiz_; }
    fs::path cliente() const { return raiz_ / "cliente"; }

private:
    fs::path raiz_;
};

std::uint16_t porta_de(const std::string& url) {
    // Reads the number after the fixed loopback prefix. std::stoi stops at the trailing slash, so
    // a URL ending in :8123/ gives 8123.
    return static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
}

// A started server with its own state (any free port), counting close actions and language writes.
class Servidor : public ::testing::Test {
protected:
    void SetUp() override {
        // Each dependency is a lambda on the fixture: the folder comes from pasta_, closing counts
        // into fechamentos_, and language writes record the folder and code under mutex_.
        dependencias_.resolver_pasta_cliente = [this] { return std::expected<fs::path, MensagemErro>(pasta_.cliente()); };
        dependencias_.acao_fechar = [this] { fechamentos_++; };
        dependencias_.gravar_idioma = [this](const fs::path& p, std::string_view codigo) -> std::expected<void, MensagemErro> {
            // The failure path returns before locking and records nothing.
            if (falhar_idioma_) return std::unexpected(MensagemErro("não consegui gravar o idioma"));
            std::lock_guard t(mutex_);
            idioma_pasta_ = p;
            idioma_ = codigo;
            return {};
        };
        // With the range 0 to 0 given to estado_, the system picks the port.
        auto r = estado_.garantir(dependencias_);
        ASSERT_TRUE(r) << r.error();
        servidor_ = *r;
        porta_ = porta_de(servidor_.url);
        // A second garantir must hand back the running server, with the same key, rather than
        // start another.
        auto segunda = estado_.garantir(dependencias_);
        ASSERT_TRUE(segunda);
        ASSERT_EQ(segunda->chave, servidor_.chave);
        // The cookie, learnt the way the window learns it.
        auto troca = pedir(porta_, "/?ov_chave=" + servidor_.chave);
        ASSERT_TRUE(troca);
        ASSERT_EQ(troca->status, 302);
        const auto cookie = troca->cabecalho("Set-Cookie").value();
        // The cookie value is the 64 characters after ov_tranca=, ahead of its attributes.
        tranca_ = cookie.substr(std::string("ov_tranca=").size(), 64);
    }

    // The close action runs after the answer has gone out, so the client may see the answer first.
    bool esperar_fechamentos(int n) {
        // Polls every 10 ms for at most 500 rounds, about five seconds. It then requires exactly
        // n, so an extra close also fails.
        for (int i = 0; i < 500 && fechamentos_ < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fechamentos_ == n;
    }

    std::string cookie() const { return "Cookie: ov_tranca=" + tranca_ + "\r\n"; }
    // Adds the admitting cookie line in front of any extra headers.
    std::optional<teste::RespostaHttp> obter(std::string_view alvo, std::string extra = {}, std::string_view metodo = "GET") {
        return pedir(porta_, alvo, cookie() + extra, metodo);
    }

    PastaTeste pasta_;
    DependenciasServidor dependencias_;
    EstadoServidorLocal estado_{ConfiguracaoEscuta{0, 0}};
    ServidorLocal servidor_;
    std::uint16_t porta_ = 0;
    std::string tranca_;
    // Atomic because the close action runs on a server thread while the test thread reads the
    // count.
    std::atomic<int> fechamentos_{0};
    std::atomic<bool> falhar_idioma_{false};
    // Guards idioma_pasta_ and idioma_, which the server thread writes and the test thread reads.
    std::mutex mutex_;
    fs::path idioma_pasta_;
    std::string idioma_;
};

TEST_F(Servidor, AdmissaoPorChaveECookie) {
    const std::string k = servidor_.chave;
    std::string chave_com_escapes;
    // Every character of the key becomes %XX in upper-case hex, so the server must decode the key
    // before comparing it.
    for (char ch : k) chave_com_escapes += "%" + fmt::format("{:02X}", static_cast<unsigned char>(ch));
    struct Caso { std::string nome, alvo, extra; int status; std::string corpo; };
    // The cases show these rules. A wrong or empty ov_chave refuses even with a good cookie. An
    // undecodable ov_chave counts as absent and leaves the cookie to decide. Only the first
    // ov_chave and the first ov_tranca are read, and pieces without = are skipped. The cookie name
    // is case-sensitive, the header name is not, and a second Cookie header is ignored.
    const Caso casos[] = {
        {"sem chave nem cookie", "/index.html", "", 403, std::string(RECUSA)},
        {"chave errada com cookie certo", "/index.html?ov_chave=" + std::string(64, 'a'), cookie(), 403, std::string(RECUSA)},
        {"chave vazia com cookie certo", "/index.html?ov_chave=", cookie(), 403, std::string(RECUSA)},
        {"chave com escape ruim conta como nenhuma", "/index.html?ov_chave=%zz", cookie(), 200, "<h1>raiz</h1>"},
        {"chave com escape ruim e sem cookie", "/index.html?ov_chave=%zz", "", 403, std::string(RECUSA)},
        {"só o primeiro ov_chave decide", "/index.html?ov_chave=errada&ov_chave=" + k, cookie(), 403, std::string(RECUSA)},
        {"cookie de outra execução", "/index.html", "Cookie: ov_tranca=" + std::string(64, '0') + "\r\n", 403, std::string(RECUSA)},
        {"cookie certo entre outros", "/index.html", "Cookie: outro=1;  ov_tranca = " + tranca_ + " ; x=2\r\n", 200, "<h1>raiz</h1>"},
        {"primeiro ov_tranca errado", "/index.html", "Cookie: ov_tranca=x; ov_tranca=" + tranca_ + "\r\n", 403, std::string(RECUSA)},
        {"pedaço sem igual é pulado", "/index.html", "Cookie: ov_tranca; ov_tranca=" + tranca_ + "\r\n", 200, "<h1>raiz</h1>"},
        {"nome do cookie com outra caixa", "/index.html", "Cookie: OV_TRANCA=" + tranca_ + "\r\n", 403, std::string(RECUSA)},
        {"só o primeiro cabeçalho Cookie conta", "/index.html", "Cookie: a=1\r\n" + cookie(), 403, std::string(RECUSA)},
        {"cabeçalho cookie em minúsculas", "/index.html", "cookie: ov_tranca=" + tranca_ + "\r\n", 200, "<h1>raiz</h1>"},
        {"chave em escapes é decodificada", "/?ov_chave=" + chave_com_escapes, "", 302, ""},
    };
    for (const auto& c : casos) {
        const auto r = pedir(porta_, c.alvo, c.extra);
        ASSERT_TRUE(r) << c.nome;
        EXPECT_EQ(r->status, c.status) << c.nome;
        EXPECT_EQ(r->corpo, c.corpo) << c.nome;
        // A refusal always carries the plain-text type and no-store, whatever triggered it.
        if (c.status == 403) {
            EXPECT_EQ(r->cabecalho("Content-Type"), "text/plain; charset=utf-8") << c.nome;
            EXPECT_EQ(r->cabecalho("Cache-Control"), "no-store") << c.nome;
        }
    }
}

TEST_F(Servidor, TrocaDaChaveRedirecionaSemElaComOsCabecalhosEmOrdem) {
    const std::string k = servidor_.chave;
    struct Caso { std::string alvo, local; };
    // Location keeps the path and the other query pieces, drops every ov_chave piece and every
    // empty piece, keeps the fragment, and leaves path escapes undecoded. For example,
    // /e?a=1&&ov_chave=K&ov_chave=zz&b=2#frag becomes /e?a=1&b=2#frag.
    const Caso casos[] = {
        {"/entrar/index.html?api=1&ov_chave=" + k + "&som=0", "/entrar/index.html?api=1&som=0"},
        {"/entrar/index.html?ov_chave=" + k, "/entrar/index.html"},
        {"/e?a=1&&ov_chave=" + k + "&ov_chave=zz&b=2#frag", "/e?a=1&b=2#frag"},
        {"/e?ov_chave=" + k + "#f", "/e#f"},
        {"/%41?ov_chave=" + k, "/%41"},
    };
    for (const auto& c : casos) {
        const auto r = pedir(porta_, c.alvo);
        ASSERT_TRUE(r) << c.alvo;
        EXPECT_EQ(r->status, 302) << c.alvo;
        // The header order is fixed: Location, Set-Cookie, Content-Type, Cache-Control. The cookie
        // carries the same value SetUp learnt, with HttpOnly and SameSite=Lax.
        ASSERT_GE(r->cabecalhos.size(), 4u);
        EXPECT_EQ(r->cabecalhos[0].first, "Location") << c.alvo;
        EXPECT_EQ(r->cabecalhos[0].second, c.local) << c.alvo;
        EXPECT_EQ(r->cabecalhos[1].second, "ov_tranca=" + tranca_ + "; Path=/; HttpOnly; SameSite=Lax");
        EXPECT_EQ(r->cabecalhos[2].second, "text/plain; charset=utf-8");
        EXPECT_EQ(r->cabecalhos[3].second, "no-store");
        EXPECT_EQ(r->corpo, "");
    }
    // A path sent as raw UTF-8 cannot go in "Location": the redirect goes out without it.
    const auto r = pedir(porta_, "/a\xc3\xa7\xc3\xa3o?ov_chave=" + k);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_FALSE(r->cabecalho("Location"));
    EXPECT_TRUE(r->cabecalho("Set-Cookie"));
}

TEST_F(Servidor, MetodoDiferenteDeGetOuHeadAntesDeTudo) {
    for (const char* metodo : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
        // Even with a valid key and a declared empty body, other methods get 405 before admission
        // or routing.
        const auto r = pedir(porta_, "/?ov_chave=" + servidor_.chave, "Content-Length: 0\r\n", metodo);
        ASSERT_TRUE(r) << metodo;
        EXPECT_EQ(r->status, 405) << metodo;
        EXPECT_EQ(r->corpo, "405 - só GET");
    }
    // The method is matched ignoring case, so get is served like GET.
    const auto minusculo = obter("/index.html", {}, "get");
    ASSERT_TRUE(minusculo);
    EXPECT_EQ(minusculo->status, 200);
}

TEST_F(Servidor, RotaDeFechar) {
    // Without the cookie, the close route is refused and the close action never runs.
    auto sem_cookie = pedir(porta_, "/__fechar");
    ASSERT_TRUE(sem_cookie);
    EXPECT_EQ(sem_cookie->status, 403);
    EXPECT_EQ(fechamentos_, 0);

    // The trailing slash turns the request into a file lookup.
    auto barra = obter("/__fechar/");
    ASSERT_TRUE(barra);
    EXPECT_EQ(barra->status, 404); // a static path
    EXPECT_EQ(fechamentos_, 0);

    // A query does not stop the route from matching. The answer is fechando, and the close action
    // runs once.
    auto r = obter("/__fechar?x=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->corpo, "fechando");
    EXPECT_TRUE(esperar_fechamentos(1));

    // HEAD also triggers the close and answers with a zero Content-Length.
    auto head = obter("/__fechar", {}, "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->cabecalho("Content-Length"), "0");
    EXPECT_TRUE(esperar_fechamentos(2));
}

TEST_F(Servidor, RotaDeIdioma) {
    struct Caso { std::string consulta; int status; std::string corpo; std::string gravado; };
    // The first l decides, and it must be a known code exactly as sent. Upper case, a long name, a
    // missing l and an escaped %65n get 400 with nothing written, and a fragment is not part of
    // the value.
    const Caso casos[] = {
        {"?l=en", 200, "en", "en"},
        {"?x=1&l=es", 200, "es", "es"},
        {"?l=EN", 400, "400 - idioma desconhecido", ""},
        {"?l=english", 400, "400 - idioma desconhecido", ""},
        {"?l=xx&l=en", 400, "400 - idioma desconhecido", ""},
        {"", 400, "400 - idioma desconhecido", ""},
        {"?l=%65n", 400, "400 - idioma desconhecido", ""},
        {"?l=ru#x", 200, "ru", "ru"},
    };
    for (const auto& c : casos) {
        {
            // Cleared before each case so that a refused request shows up as nothing written.
            std::lock_guard t(mutex_);
            idioma_.clear();
        }
        const auto r = obter("/__idioma" + c.consulta);
        ASSERT_TRUE(r) << c.consulta;
        EXPECT_EQ(r->status, c.status) << c.consulta;
        EXPECT_EQ(r->corpo, c.corpo) << c.consulta;
        std::lock_guard t(mutex_);
        EXPECT_EQ(idioma_, c.gravado) << c.consulta;
        if (!c.gravado.empty()) {
            // The language is written to the data folder, the parent of the client folder.
            EXPECT_EQ(idioma_pasta_, pasta_.raiz());
        }
    }
    // When the write fails, its message becomes the 500 body.
    falhar_idioma_ = true;
    const auto r = obter("/__idioma?l=pt");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->corpo, "não consegui gravar o idioma");
}

TEST_F(Servidor, ArquivosEstaticos) {
    struct Caso { std::string alvo; int status; std::string corpo; std::string tipo; };
    const std::string nao_existe = "404 - não existe";
    // Repeated leading slashes and one trailing slash are tolerated, and a folder serves its
    // index.html. These give 404: a doubled slash inside the path, a folder without an index, an
    // index.html that is a folder, a FIFO, and any symlink, even one pointing inside. Bad escapes
    // and invalid UTF-8 give 400, and + is not read as a space.
    const Caso casos[] = {
        {"/", 200, "<h1>raiz</h1>", "text/html; charset=utf-8"},
        {"///", 200, "<h1>raiz</h1>", "text/html; charset=utf-8"},
        {"/entrar/", 200, "entrar", "text/html; charset=utf-8"},
        {"/entrar", 200, "entrar", "text/html; charset=utf-8"},
        {"//entrar/index.html/", 200, "entrar", "text/html; charset=utf-8"},
        {"/entrar/index.html?v=1#x", 200, "entrar", "text/html; charset=utf-8"},
        {"/js", 200, "sem ponto", "text/javascript; charset=utf-8"},
        {"/dados.JSON", 200, "{}", "application/json; charset=utf-8"},
        {"/a.b/c", 200, "c", "application/octet-stream"},
        {"/com%20espa%C3%A7o.txt", 200, "espaço", "text/plain; charset=utf-8"},
        {"/com espa\xc3\xa7o.txt", 400, "400 - caminho mal formado", ""}, // a raw space ends the target
        {"/entrar//index.html", 404, nao_existe, ""},
        {"/nada.js", 404, nao_existe, ""},
        {"/pasta_sem_index", 404, nao_existe, ""},
        {"/index_pasta", 404, nao_existe, ""},
        {"/fifo", 404, nao_existe, ""},
        {"/link_dentro", 404, nao_existe, ""},
        {"/entrar_link", 404, nao_existe, ""},
        {"/entrar_link/index.html", 404, nao_existe, ""},
        {"/%zz", 400, "400 - caminho mal formado", ""},
        {"/%c3%28", 400, "400 - caminho mal formado", ""},
        {"/a+b", 404, nao_existe, ""},
    };
    for (const auto& c : casos) {
        const auto r = obter(c.alvo);
        ASSERT_TRUE(r) << c.alvo;
        EXPECT_EQ(r->status, c.status) << c.alvo;
        if (c.status == 400 && r->corpo == "400") continue; // refused by the request parser itself
        EXPECT_EQ(r->corpo, c.corpo) << c.alvo;
        // Only served files are checked for their type, no-store and byte-range support.
        if (!c.tipo.empty()) {
            EXPECT_EQ(r->cabecalho("Content-Type"), c.tipo) << c.alvo;
            EXPECT_EQ(r->cabecalho("Cache-Control"), "no-store");
            EXPECT_EQ(r->cabecalho("Accept-Ranges"), "bytes");
        }
    }
}

TEST_F(Servidor, NenhumaGrafiaDeSubidaSaiDaPasta) {
    const std::string longo(1025, 'a');
    // Covers dot segments in every spelling, escaped slashes and backslashes, drive letters, NUL
    // and control bytes, a C1 character, and double escaping. It also covers names of 1025 and
    // 20000 bytes and links out of the folder. Each must give 404 or 400 and never an outside
    // file's content.
    const std::string alvos[] = {
        "/../segredo.txt", "/entrar/../../segredo.txt", "/%2e%2e/segredo.txt", "/%2E%2E%2Fsegredo.txt",
        "/entrar/..%2F..%2Fsegredo.txt", "/%2F..%2Fsegredo.txt", "/..%5Csegredo.txt", "/..\\segredo.txt",
        "/%5c..%5csegredo.txt", "/.%2e/segredo.txt", "/%2e%2e", "/./index.html", "/a/../index.html",
        "/C:/segredo.txt", "/c%3A/segredo.txt", "/index.html%00.txt", "/%00", "/%01x", "/%7f", "/%c2%85",
        "/" + longo, "/" + std::string(20000, 'b'), "/link_fora", "/pasta_link/segredo.txt", "/pasta_link",
        "/pasta_link/", "/entrar/index_link.html", "/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc/passwd", "/..%252fsegredo.txt",
        "/%+2%+e%+2%+e/segredo.txt",
    };
    for (const auto& alvo : alvos) {
        const auto r = obter(alvo);
        ASSERT_TRUE(r) << alvo;
        EXPECT_TRUE(r->status == 404 || r->status == 400) << alvo << " -> " << r->status;
        EXPECT_EQ(r->corpo.find(SEGREDO_DE_FORA), std::string::npos) << alvo;
        // Guards against the system password file appearing through a deep climb.
        EXPECT_EQ(r->corpo.find("root:"), std::string::npos) << alvo;
    }
}

TEST_F(Servidor, IntervalosHeadEArquivoVazio) {
    const std::string mil = mil_bytes();
    struct Caso { std::string range; int status; std::string conteudo_range; std::string corpo; };
    const Caso casos[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", mil.substr(0, 100)},
        {"bytes=900-", 206, "bytes 900-999/1000", mil.substr(900)},
        {"bytes=-100", 206, "bytes 900-999/1000", mil.substr(900)},
        {"bytes=-5000", 206, "bytes 0-999/1000", mil},
        {"bytes=0-5000", 206, "bytes 0-999/1000", mil},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=5-3", 416, "bytes */1000", ""},
        {"bytes=-0", 416, "bytes */1000", ""},
        {"bytes=0-1,5-9", 416, "bytes */1000", ""},
        {"bytes=x-y", 416, "bytes */1000", ""},
        {"items=0-9", 416, "bytes */1000", ""},
    };
    for (const auto& c : casos) {
        const auto r = obter("/mil.bin", "Range: " + c.range + "\r\n");
        ASSERT_TRUE(r) << c.range;
        EXPECT_EQ(r->status, c.status) << c.range;
        EXPECT_EQ(r->cabecalho("Content-Range"), c.conteudo_range) << c.range;
        EXPECT_EQ(r->corpo, c.corpo) << c.range;
        EXPECT_EQ(r->cabecalho("Accept-Ranges"), "bytes") << c.range;
    }
    // Only the first "Range" header counts.
    const auto dois = obter("/mil.bin", "range: bytes=0-0\r\nRange: bytes=1-1\r\n");
    ASSERT_TRUE(dois);
    // The lower-case range header came first, so only byte 0 is returned.
    EXPECT_EQ(dois->corpo, mil.substr(0, 1));

    const auto vazio_range = obter("/vazio.txt", "Range: bytes=0-\r\n");
    ASSERT_TRUE(vazio_range);
    EXPECT_EQ(vazio_range->status, 416);
    EXPECT_EQ(vazio_range->cabecalho("Content-Range"), "bytes */0");
    const auto vazio = obter("/vazio.txt");
    ASSERT_TRUE(vazio);
    EXPECT_EQ(vazio->status, 200);
    EXPECT_EQ(vazio->cabecalho("Content-Length"), "0");

    // HEAD: the same status and headers as GET, the full length, no body (the connection stays
    // usable, so no stray body bytes were sent).
    Conexao c(porta_);
    ASSERT_TRUE(c.enviar("HEAD /mil.bin HTTP/1.1\r\nHost: x\r\n" + cookie() + "Range: bytes=10-19\r\n\r\n"));
    const auto head = c.ler(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    // On HEAD, Content-Length is the range's length: 10 bytes for 10-19.
    EXPECT_EQ(head->cabecalho("Content-Length"), "10");
    EXPECT_EQ(head->cabecalho("Content-Range"), "bytes 10-19/1000");
    ASSERT_TRUE(c.enviar("HEAD /mil.bin HTTP/1.1\r\nHost: x\r\n" + cookie() + "\r\n"));
    const auto head_inteiro = c.ler(true);
    ASSERT_TRUE(head_inteiro);
    EXPECT_EQ(head_inteiro->status, 200);
    EXPECT_EQ(head_inteiro->cabecalho("Content-Length"), "1000");
    EXPECT_EQ(head_inteiro->cabecalho("Content-Type"), "application/octet-stream");
    // A GET after two HEADs on the same connection reads exactly its own body, which shows neither
    // HEAD sent body bytes.
    ASSERT_TRUE(c.enviar("GET /js HTTP/1.1\r\nHost: x\r\n" + cookie() + "\r\n"));
    const auto depois = c.ler();
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->corpo, "sem ponto");
}

TEST_F(Servidor, PedidosMalFormadosRecebem400EFecham) {
    const std::string pedidos[] = {
        "LIXO\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET /\r\n\r\n",
        "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 31),
        "GET / HTTP/1.1\r\nSem dois pontos\r\n\r\n",
        "GET / HTTP/1.1\r\nX\x01: y\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        " GET / HTTP/1.1\r\n\r\n",
    };
    for (const auto& pedido : pedidos) {
        Conexao c(porta_);
        ASSERT_TRUE(c.enviar(pedido));
        const auto r = c.ler();
        ASSERT_TRUE(r) << pedido;
        EXPECT_EQ(r->status, 400) << pedido;
        // After the 400 the server closes the connection instead of reading further.
        EXPECT_TRUE(c.fechada()) << pedido;
    }
}

TEST_F(Servidor, CabecalhoDe10MBNaoDerrubaOServidor) {
    {
        Conexao c(porta_);
        std::string pedido = "GET / HTTP/1.1\r\nHost: x\r\nX-Grande: ";
        // A 10 MiB header value.
        pedido += std::string(10 * 1024 * 1024, 'a');
        pedido += "\r\n\r\n";
        c.enviar(pedido); // the server stops reading early; the send may fail
        const auto r = c.ler();
        // The server may stop reading before the whole head arrives, so the answer can be missing.
        // If it arrives, it must be 431.
        if (r) {
            EXPECT_EQ(r->status, 431);
        }
        EXPECT_TRUE(c.fechada());
    }
    // A new connection is still served, so the server survived the oversized head.
    const auto depois = obter("/js");
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->status, 200);
}

TEST_F(Servidor, CorpoNoGetEPedidosEmSequenciaNaMesmaConexao) {
    Conexao c(porta_);
    const std::string k = cookie();
    // Four pipelined requests in one send. The first has a five-byte body that must be skipped,
    // not read as the next request, and the last one asks for the connection to close.
    ASSERT_TRUE(c.enviar("GET /js HTTP/1.1\r\nHost: x\r\n" + k + "Content-Length: 5\r\n\r\nhello"
                         "GET /mil.bin HTTP/1.1\r\nHost: x\r\n" + k + "Range: bytes=0-2\r\n\r\n"
                         "GET /nada HTTP/1.1\r\nHost: x\r\n" + k + "\r\n"
                         "GET /entrar/ HTTP/1.1\r\nHost: x\r\n" + k + "Connection: close\r\n\r\n"));
    const auto a = c.ler(), b = c.ler(), d = c.ler(), e = c.ler();
    ASSERT_TRUE(a && b && d && e);
    EXPECT_EQ(a->corpo, "sem ponto");
    EXPECT_EQ(b->status, 206);
    EXPECT_EQ(b->corpo, mil_bytes().substr(0, 3));
    EXPECT_EQ(d->status, 404);
    EXPECT_EQ(e->corpo, "entrar");
    EXPECT_EQ(e->cabecalho("Connection"), "close");
    // After Connection: close, the server ends the stream.
    EXPECT_TRUE(c.fechada());
}

TEST_F(Servidor, ConexoesOciosasNaoPrendemOsTrabalhadores) {
    std::vector<std::unique_ptr<Conexao>> ociosas;
    // 40 idle connections, half of them holding an incomplete head, while 12 threads make 20
    // requests each on their own connections. All 240 responses must arrive whole.
    for (int i = 0; i < 40; ++i) ociosas.push_back(std::make_unique<Conexao>(porta_));
    // Half of them send an incomplete request and then nothing more.
    for (int i = 0; i < 20; ++i) ociosas[i]->enviar("GET /js HTTP/1.1\r\nHost: x\r\n");
    std::atomic<int> certas{0};
    std::vector<std::thread> clientes;
    for (int t = 0; t < 12; ++t)
        clientes.emplace_back([&] {
            Conexao c(porta_);
            for (int i = 0; i < 20; ++i) {
                if (!c.enviar("GET /mil.bin HTTP/1.1\r\nHost: x\r\n" + cookie() + "\r\n")) return;
                const auto r = c.ler();
                if (r && r->status == 200 && r->corpo == mil_bytes()) certas++;
            }
        });
    for (auto& t : clientes) t.join();
    EXPECT_EQ(certas, 12 * 20);
}

DependenciasServidor dependencias_de(const fs::path& pasta);

TEST(AbrirNoCliente, ParteAParteRecusaLinksComoOOpenat2) {
    PastaTeste pasta;
    // An O_PATH handle to the client folder serves as the base for abrir_parte_a_parte.
    const int dir = open(pasta.cliente().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct Caso { const char* caminho; bool abre; };
    // Only regular files reached through real folders open. A symlink in any component, pointing
    // in or out, fails, and so does a missing name.
    const Caso casos[] = {
        {"index.html", true},           {"entrar/index.html", true},       {"a.b/c", true},
        {"link_fora", false},           {"link_dentro", false},            {"pasta_link/segredo.txt", false},
        {"entrar_link/index.html", false}, {"entrar/index_link.html", false}, {"nada", false},
    };
    for (const auto& c : casos) {
        const int fd = abrir_parte_a_parte(dir, c.caminho);
        struct stat st{};
        // Success means the descriptor refers to a regular file.
        EXPECT_EQ(fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode), c.abre) << c.caminho;
        if (fd >= 0) close(fd);
        // abrir_no_cliente, given the folder path, must agree with abrir_parte_a_parte in every
        // case.
        const auto achado = abrir_no_cliente(pasta.cliente(), c.caminho);
        EXPECT_EQ(achado.tipo == Encontrado::Tipo::arquivo, c.abre) << c.caminho;
    }
    close(dir);
}

// Permissions, seen by a user that is not root (root reads everything): a folder that can be
// searched but not listed still serves its index.html; a file that cannot be read is found
// with nothing open, which the send step answers with the server's plain 404.
TEST(AbrirNoCliente, PermissoesDeUmUsuarioComum) {
    PastaTeste pasta;
    escrever(pasta.cliente() / "sopasso/index.html", "sopasso");
    escrever(pasta.cliente() / "trancado.txt", "trancado");
    // 0755 on the root lets the unprivileged user reach the client folder. 0311 on sopasso allows
    // search but not listing, and trancado.txt has no permissions at all.
    fs::permissions(pasta.raiz(), fs::perms(0755));
    fs::permissions(pasta.cliente() / "sopasso", fs::perms(0311));
    fs::permissions(pasta.cliente() / "trancado.txt", fs::perms::none);
    // A child process does the lookups, as "nobody" when the tests run as root.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
            const auto pasta_aberta = servir_arquivo(pasta.cliente(), "/sopasso", std::nullopt);
            const auto* indice = std::get_if<Arquivo>(&pasta_aberta.corpo);
            const auto trancado = servir_arquivo(pasta.cliente(), "/trancado.txt", std::nullopt);
            const auto* fechado = std::get_if<Arquivo>(&trancado.corpo);
            std::_Exit(pasta_aberta.status == 200 && indice && indice->arquivo.fd() >= 0 && indice->quantidade == 7 &&
                               trancado.status == 200 && fechado && fechado->arquivo.fd() < 0
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ServidorLento, ClienteQueNaoLeNaoPrendeTrabalhadores) {
    PastaTeste pasta;
    // A 32 MiB file.
    escrever(pasta.cliente() / "grande.bin", std::string(32 * 1024 * 1024, 'g'));
    http::OpcoesHttp opcoes;
    // espera_envio is set to 300 ms for this server.
    opcoes.espera_envio = std::chrono::milliseconds(300);
    EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0, opcoes});
    const auto servidor = estado.garantir(dependencias_de(pasta.cliente()));
    ASSERT_TRUE(servidor) << servidor.error();
    const auto porta = porta_de(servidor->url);
    auto troca = pedir(porta, "/?ov_chave=" + servidor->chave);
    ASSERT_TRUE(troca);
    const auto set_cookie = troca->cabecalho("Set-Cookie").value();
    // Rebuilds a Cookie line from Set-Cookie, keeping name=value up to the first ;.
    const std::string cookie = "Cookie: " + set_cookie.substr(0, set_cookie.find(';')) + "\r\n";

    // More slow clients than workers: each asks for a file far larger than the socket buffers
    // and then reads nothing.
    std::vector<std::unique_ptr<Conexao>> lentos;
    // Opens twice TRABALHADORES connections, each requesting the large file.
    for (int i = 0; i < 2 * TRABALHADORES; ++i) {
        lentos.push_back(std::make_unique<Conexao>(porta));
        int pequeno = 4096;
        // A 4096-byte receive buffer keeps the unread data small, so the server's sends block
        // early.
        setsockopt(lentos.back()->fd(), SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
        lentos.back()->enviar("GET /grande.bin HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
    }
    // A fresh request must still be answered while those transfers are stalled.
    const auto r = pedir(porta, "/js", cookie);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->corpo, "sem ponto");
}

// A connection that has sent no whole request within the idle wait is closed by the server,
// whatever it sent meanwhile: nothing, half a request, one byte at a time, or a first request
// that was answered. The server goes on answering new connections.
TEST(ServidorOcioso, ConexaoSemPedidoCompletoNoPrazoEhFechada) {
    PastaTeste pasta;
    http::OpcoesHttp opcoes;
    // espera_ociosa is set to 300 ms for this server.
    opcoes.espera_ociosa = std::chrono::milliseconds(300);
    EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0, opcoes});
    const auto servidor = estado.garantir(dependencias_de(pasta.cliente()));
    ASSERT_TRUE(servidor) << servidor.error();
    const auto porta = porta_de(servidor->url);
    auto troca = pedir(porta, "/?ov_chave=" + servidor->chave);
    ASSERT_TRUE(troca);
    const auto set_cookie = troca->cabecalho("Set-Cookie").value();
    const std::string cookie = "Cookie: " + set_cookie.substr(0, set_cookie.find(';')) + "\r\n";

    // Four connections: one silent, one with half a request, one sending a byte at a time, and one
    // whose first request is answered.
    Conexao calada(porta), metade(porta), gotejando(porta), respondida(porta);
    ASSERT_TRUE(metade.enviar("GET /js HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(respondida.enviar("GET /js HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    const auto r = respondida.ler();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->corpo, "sem ponto");
    const std::string pedido = "GET /js HTTP/1.1\r\nHost: x\r\nX-Longo: " + std::string(200, 'a');
    // The request is 236 bytes. At one byte every 10 ms it takes about 2.4 s, far past 300 ms, so
    // trickling bytes does not keep the connection open. The loop stops at the first failed send.
    for (std::size_t i = 0; i < pedido.size() && gotejando.enviar(pedido.substr(i, 1)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Closed means the end of the stream (or a reset), not the client's own 10 s wait running out.
    auto fechada_pelo_servidor = [](Conexao& c) {
        char bloco[4096];
        for (;;) {
            const ssize_t n = recv(c.fd(), bloco, sizeof bloco, 0);
            if (n > 0) continue; // an answer the server sent first, such as a refusal
            // Zero is end of stream, and a negative result counts only as a reset. The client's
            // own ten-second receive timeout therefore fails the check.
            return n == 0 || errno == ECONNRESET;
        }
    };
    EXPECT_TRUE(fechada_pelo_servidor(calada));
    EXPECT_TRUE(fechada_pelo_servidor(metade));
    EXPECT_TRUE(fechada_pelo_servidor(gotejando));
    EXPECT_TRUE(fechada_pelo_servidor(respondida));
    // After closing the idle connections, the server still answers a new one.
    const auto depois = pedir(porta, "/js", cookie);
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->corpo, "sem ponto");
}

TEST(ServidorPar, PeerQueNaoEhLoopbackRecebe403Simples) {
    PastaTeste pasta;
    // The cookie sends segredos.tranca, so only the peer address decides the outcome.
    SegredosServidor segredos{std::string(64, 'a'), std::string(64, 'b')};
    int fechamentos = 0;
    const AcaoFechar fechar = [&] { fechamentos++; };
    const GravarIdioma gravar = [](const fs::path&, std::string_view) -> std::expected<void, MensagemErro> { return {}; };
    namespace ip = boost::asio::ip;
    struct Caso { const char* nome; std::optional<ip::address> par; int status; };
    // Only loopback passes: any IPv4 address starting with 127 and ::1 get 200. Another host, a
    // link-local IPv6 address, an IPv4-mapped loopback, and an unknown peer get 403.
    const Caso casos[] = {
        {"outra máquina", ip::make_address("10.0.0.7"), 403},
        {"IPv4 em forma IPv6", ip::make_address("::ffff:127.0.0.1"), 403},
        {"sem endereço", std::nullopt, 403},
        {"IPv6 qualquer", ip::make_address("fe80::1"), 403},
        {"127.5.6.7", ip::make_address("127.5.6.7"), 200},
        {"::1", ip::make_address("::1"), 200},
    };
    for (const auto& c : casos) {
        int par[2];
        // responder_requisicao writes its answer to par[0], and the test reads it from par[1]
        // until the stream ends.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
        http::Requisicao requisicao(c.par, "GET", "/__fechar",
                                    {{"Cookie", "ov_tranca=" + segredos.tranca}},
                                    std::make_shared<http::SaidaSocket>(par[0]));
        responder_requisicao(pasta.cliente(), segredos, fechar, gravar, std::move(requisicao));
        std::string recebido;
        char bloco[4096];
        ssize_t n;
        while ((n = read(par[1], bloco, sizeof bloco)) > 0) recebido.append(bloco, static_cast<std::size_t>(n));
        close(par[1]);
        EXPECT_TRUE(recebido.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.nome << ": " << recebido;
        if (c.status == 403) {
            // This refusal is the bare 403 body, without the refusal page or a Cache-Control
            // header.
            EXPECT_TRUE(recebido.ends_with("\r\n\r\n403")) << c.nome;
            EXPECT_EQ(recebido.find("Cache-Control"), std::string::npos) << c.nome;
        }
    }
    EXPECT_EQ(fechamentos, 2); // only the two loopback requests reached the close route
}

// ---------------------------------------------------------------------------------------------
// Start-up and state

// A listening socket of the test's own, to take a port away from the server.
class PortaOcupada {
public:
    explicit PortaOcupada(std::uint16_t porta = 0) {
        // Binds and listens on loopback. Port 0 lets the system choose, and getsockname reads back
        // the port actually bound.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(porta);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ok_ is true only when both bind and listen succeed.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
    }
    ~PortaOcupada() { liberar(); }
    void liberar() {
        // Closing frees the port. fd_ is reset so a second call, or the destructor, closes nothing
        // more.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool ok() const { return ok_; }
    std::uint16_t porta() const { return porta_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t porta_ = 0;
};

// The lowest port the system hands out as a connection's own local port.
std::uint16_t inicio_portas_efemeras() {
    std::ifstream faixa("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned baixa = 0;
    // Uses the first number of the local port range. If it is unreadable, not above 1024, or above
    // 65535, 32768 is used.
    return faixa >> baixa && baixa > 1024 && baixa <= 65535 ? static_cast<std::uint16_t>(baixa) : 32768;
}

// A port reserved against the other tests running meanwhile, as the window tests reserve theirs:
// an exclusive lock on a file named after the port, in a folder all of this user's tests share.
// A test that frees a port for a server keeps the lock, so nobody else takes the port meanwhile.
class ReservaPorta {
public:
    explicit ReservaPorta(std::uint16_t porta) {
        const char* tmp = std::getenv("TMPDIR");
        // One folder per user id, under TMPDIR when it is set and not empty, or else /tmp.
        const fs::path pasta = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("orvalda-reservas-{}", getuid());
        std::error_code erro;
        fs::create_directories(pasta, erro);
        fd_ = open((pasta / fmt::format("porta-{}", porta)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // LOCK_NB makes a port already locked by another process fail at once, and ok() then
        // reports false. The lock lasts until the descriptor is closed.
        if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ReservaPorta(const ReservaPorta&) = delete;
    ReservaPorta& operator=(const ReservaPorta&) = delete;
    ~ReservaPorta() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Two neighbouring ports, reserved and both taken by the test; nothing when the machine has none
// free. They lie below the ports the system gives outgoing connections: the test frees one of
// them for the server to take, and a connection of another test running meanwhile must not take
// it first.
struct DuasPortas {
    std::unique_ptr<ReservaPorta> reserva_primeira, reserva_segunda;
    std::unique_ptr<PortaOcupada> primeira, segunda;
};

std::optional<DuasPortas> duas_portas() {
    // Example with an ephemeral start of 32768: topo is 32766 and base is 10000, so porta falls
    // between 10000 and 32765 and porta+1 is at most 32766, still below the ephemeral start.
    const unsigned topo = inicio_portas_efemeras() - 2u;
    const unsigned base = std::min(10000u, topo / 2);
    std::mt19937 sorteio(std::random_device{}());
    for (int tentativa = 0; tentativa < 200; ++tentativa) {
        const auto porta = static_cast<std::uint16_t>(base + sorteio() % (topo - base));
        DuasPortas d{std::make_unique<ReservaPorta>(porta),
                     std::make_unique<ReservaPorta>(static_cast<std::uint16_t>(porta + 1)), nullptr, nullptr};
        // Both locks are taken before binding. A pair that fails is dropped, and its destructors
        // release whatever was locked.
        if (!d.reserva_primeira->ok() || !d.reserva_segunda->ok()) continue;
        d.primeira = std::make_unique<PortaOcupada>(porta);
        d.segunda = std::make_unique<PortaOcupada>(static_cast<std::uint16_t>(porta + 1));
        // Returns only when both ports are locked and bound by the test.
        if (d.primeira->ok() && d.segunda->ok()) return d;
    }
    return std::nullopt;
}

// Uses a fixed folder, a close action that does nothing, and a language write that always
// succeeds.
DependenciasServidor dependencias_de(const fs::path& pasta) {
    DependenciasServidor d;
    d.resolver_pasta_cliente = [pasta] { return std::expected<fs::path, MensagemErro>(pasta); };
    d.acao_fechar = [] {};
    d.gravar_idioma = [](const fs::path&, std::string_view) -> std::expected<void, MensagemErro> { return {}; };
    return d;
}

TEST(EstadoServidor, PortaOcupadaPassaParaAProximaETodasOcupadasFalham) {
    PastaTeste pasta;
    auto portas = duas_portas();
    ASSERT_TRUE(portas);
    const std::uint16_t p = portas->primeira->porta();
    {
        // With only the second port freed, the server skips the busy first port and listens on
        // p+1.
        portas->segunda->liberar();
        EstadoServidorLocal estado(ConfiguracaoEscuta{p, static_cast<std::uint16_t>(p + 1)});
        const auto r = estado.garantir(dependencias_de(pasta.cliente()));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->url, fmt::format("http://127.0.0.1:{}/", p + 1));
    }
    // Taking p+1 back leaves the whole range busy, so garantir fails with the range and the
    // EADDRINUSE message.
    portas->segunda = std::make_unique<PortaOcupada>(static_cast<std::uint16_t>(p + 1));
    ASSERT_TRUE(portas->segunda->ok());
    EstadoServidorLocal estado(ConfiguracaoEscuta{p, static_cast<std::uint16_t>(p + 1)});
    const auto falha = estado.garantir(dependencias_de(pasta.cliente()));
    ASSERT_FALSE(falha);
    EXPECT_EQ(falha.error(), fmt::format("não consegui abrir nenhuma porta entre {} e {} em 127.0.0.1: {}", p, p + 1,
                                         std::error_code(EADDRINUSE, std::generic_category()).message()));
    // Once p+1 is free again, the same state object starts a server on the next call, with a
    // 64-character key, so the earlier failure is not kept.
    portas->segunda->liberar();
    const auto depois = estado.garantir(dependencias_de(pasta.cliente()));
    ASSERT_TRUE(depois) << depois.error();
    EXPECT_EQ(depois->url, fmt::format("http://127.0.0.1:{}/", p + 1));
    EXPECT_EQ(depois->chave.size(), 64u);
}

TEST(EstadoServidor, ChamadasSimultaneasIniciamUmServidor) {
    PastaTeste pasta;
    EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0});
    const auto deps = dependencias_de(pasta.cliente());
    // Each slot starts as an error, so a thread that never assigned its slot fails the check.
    std::vector<std::expected<ServidorLocal, MensagemErro>> resultados(8, std::unexpected(MensagemErro()));
    std::vector<std::thread> threads;
    // Eight threads call garantir on one state at once. Each must get the same URL and key.
    for (auto& r : resultados) threads.emplace_back([&] { r = estado.garantir(deps); });
    for (auto& t : threads) t.join();
    for (const auto& r : resultados) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->url, resultados[0]->url);
        EXPECT_EQ(r->chave, resultados[0]->chave);
    }
}

TEST(EstadoServidor, FalhasDaPastaDoCliente) {
    PastaTeste pasta;
    EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0});

    // A folder that cannot be created: its parent is a file.
    auto sob_arquivo = dependencias_de(pasta.cliente() / "js" / "cliente");
    const auto r = estado.garantir(sob_arquivo);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("não consegui criar a pasta do cliente " + (pasta.cliente() / "js" / "cliente").string() + ": "))
        << r.error();

    // A missing folder is created; every file is then 404.
    const auto nova = pasta.raiz() / "nova" / "cliente";
    // The missing folders are created and the server starts. It answers 404 at the root because
    // the new folder is empty.
    const auto iniciado = estado.garantir(dependencias_de(nova));
    ASSERT_TRUE(iniciado) << iniciado.error();
    EXPECT_TRUE(fs::is_directory(nova));
    const auto porta = porta_de(iniciado->url);
    auto troca = pedir(porta, "/?ov_chave=" + iniciado->chave);
    ASSERT_TRUE(troca);
    const auto cookie = troca->cabecalho("Set-Cookie").value();
    const auto r404 = pedir(porta, "/", "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
    ASSERT_TRUE(r404);
    EXPECT_EQ(r404->status, 404);

    // An unresolvable folder rejects even though the server runs.
    DependenciasServidor sem_pasta = dependencias_de(nova);
    // A failing resolver's message is returned unchanged even while the server runs. The next good
    // call returns the same key, so the failure did not stop the server.
    sem_pasta.resolver_pasta_cliente = [] { return std::expected<fs::path, MensagemErro>(std::unexpected("sem pasta")); };
    const auto rejeitado = estado.garantir(sem_pasta);
    ASSERT_FALSE(rejeitado);
    EXPECT_EQ(rejeitado.error(), "sem pasta");
    EXPECT_EQ(estado.garantir(dependencias_de(nova))->chave, iniciado->chave);
}

// A close action whose copy fails stands for an internal fault in the middle of a start.
struct CopiaQueFalha {
    CopiaQueFalha() = default;
    // Copying throws only while falhar is set. It is static so the test can switch it on around
    // the call.
    CopiaQueFalha(const CopiaQueFalha&) { if (falhar) throw std::runtime_error("cópia"); }
    void operator()() const {}
    static inline bool falhar = false;
};

TEST(EstadoServidor, FalhaInternaDeixaOEstadoInconsistente) {
    PastaTeste pasta;
    EstadoServidorLocal estado(ConfiguracaoEscuta{0, 0});
    auto deps = dependencias_de(pasta.cliente());
    // The assignment happens while falhar is false. With a call operator that does nothing, the
    // throw can only come from a copy made during garantir.
    deps.acao_fechar = CopiaQueFalha{};
    CopiaQueFalha::falhar = true;
    EXPECT_THROW((void)estado.garantir(deps), std::runtime_error);
    CopiaQueFalha::falhar = false;
    // After the throw, even good dependencies get the inconsistent-state error instead of a new
    // start.
    const auto depois = estado.garantir(dependencias_de(pasta.cliente()));
    ASSERT_FALSE(depois);
    EXPECT_EQ(depois.error(), "o estado do servidor local ficou inconsistente");
}

} // namespace
} // namespace orvalda::servidor_local
