#include "nucleo/conexao.hpp"

#include "apoio/servidor_https.hpp"
#include "nucleo/hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalda::nucleo {
namespace {

using namespace std::chrono_literals;
using apoio::Resposta;
using apoio::ServidorHttps;

std::string sha256_de(std::string_view bytes) {
    std::array<unsigned char, 32> d{};
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
    return para_hex(d);
}

std::string ler_arquivo(const std::filesystem::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
}

// A body that is not one repeated byte, so misplaced pieces change the digest.
std::string corpo_de(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

Conexao conectar(const ServidorHttps& servidor, std::string caminho = "", std::chrono::milliseconds espera = 60s) {
    auto c = preparar_conexao({servidor.base() + caminho, servidor.raizes_pem(), 20s, espera});
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
}

class PastaTemporaria {
public:
    PastaTemporaria() {
        std::string modelo = (std::filesystem::temp_directory_path() / "orvalda-conexao-XXXXXX").string();
        caminho_ = mkdtemp(modelo.data());
    }
    ~PastaTemporaria() { std::filesystem::remove_all(caminho_); }
    std::filesystem::path operator/(std::string_view nome) const { return caminho_ / nome; }

private:
    std::filesystem::path caminho_;
};

TEST(PrepararConexao, RecusaBaseInvalidaOuSemHttpsOuSemRaizes) {
    const std::string raiz = "-----BEGIN CERTIFICATE-----\n";
    EXPECT_EQ(preparar_conexao({"jogo.example/", raiz}).error(), "endereço base inválido jogo.example/: missing scheme");
    EXPECT_EQ(preparar_conexao({"http://jogo.example/", raiz}).error(), "o endereço base http://jogo.example/ não é https");
    EXPECT_EQ(preparar_conexao({"https://jogo.example/", ""}).error(),
              "não consegui preparar a conexão: no trusted root certificates");
    EXPECT_TRUE(preparar_conexao({"https://jogo.example/", raiz}));
}

TEST(PrepararConexao, ProdutoUsaAsRaizesEmbutidas) {
    auto config = configuracao_do_produto();
    EXPECT_NE(config.raizes_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(config.limite_conexao, 20s);
    EXPECT_EQ(config.limite_espera, 60s);
    EXPECT_TRUE(preparar_conexao());
}

struct CasoCerca {
    const char* nome;
    const char* base;
    const char* endereco;
    bool permitido;
};

class Cerca : public testing::TestWithParam<CasoCerca> {};

TEST_P(Cerca, ConfereEnderecoContraABase) {
    const auto& caso = GetParam();
    auto conexao = preparar_conexao({caso.base, "-----BEGIN CERTIFICATE-----\n"});
    ASSERT_TRUE(conexao);
    auto r = conferir_endereco(*conexao, caso.endereco);
    if (caso.permitido) {
        EXPECT_TRUE(r) << r.error();
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("endereço recusado: ") + caso.endereco + " fica fora de " + conexao->raiz().href());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, Cerca,
    testing::Values(
        CasoCerca{"MesmoSitio", "https://jogo.example/cliente/", "https://jogo.example/cliente/a.json?v=1#x", true},
        CasoCerca{"Porta443Explicita", "https://jogo.example/cliente/", "https://jogo.example:443/cliente/a", true},
        CasoCerca{"HostEmMaiusculas", "https://jogo.example/cliente/", "https://JOGO.Example/cliente/a", true},
        CasoCerca{"Ipv4EmHexadecimal", "https://127.0.0.1/", "https://0x7f.1/a", true},
        CasoCerca{"BaseComPorta443", "https://jogo.example:443/", "https://jogo.example/a", true},
        CasoCerca{"EsquemaHttp", "https://jogo.example/cliente/", "http://jogo.example/cliente/a", false},
        CasoCerca{"OutraPorta", "https://jogo.example/cliente/", "https://jogo.example:8443/cliente/a", false},
        CasoCerca{"NomeDeUsuario", "https://jogo.example/cliente/", "https://eu@jogo.example/cliente/a", false},
        CasoCerca{"SoSenha", "https://jogo.example/cliente/", "https://:x@jogo.example/cliente/a", false},
        CasoCerca{"OutroHost", "https://jogo.example/", "https://jogo.example.evil.test/", false},
        CasoCerca{"ForaDoCaminho", "https://jogo.example/cliente/", "https://jogo.example/outro/a", false},
        CasoCerca{"PontosSaemDoCaminho", "https://jogo.example/cliente/", "https://jogo.example/cliente/../segredo", false},
        CasoCerca{"PontosCodificados", "https://jogo.example/cliente/", "https://jogo.example/cliente/%2e%2E/x", false},
        CasoCerca{"IrmaoSemBarra", "https://jogo.example/cliente/", "https://jogo.example/clientes/a", false},
        // A fence path without a final "/" is a plain byte prefix: the sibling passes.
        CasoCerca{"IrmaoComBaseSemBarra", "https://jogo.example/cliente", "https://jogo.example/clientes/a", true},
        // The backslash ends the host, so the "@" lies in the path: the request goes to jogo.example.
        CasoCerca{"BarraInvertida", "https://jogo.example/", "https://jogo.example\\@evil.test/", true},
        CasoCerca{"BarraInvertidaForaDoCaminho", "https://jogo.example/c/", "https://jogo.example\\@evil.test/c/", false}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Cerca, EnderecoRelativoOuQueNaoAnalisaEInvalido) {
    auto conexao = preparar_conexao({"https://jogo.example/", "-----BEGIN CERTIFICATE-----\n"});
    for (const char* endereco : {"a.json", "/cliente/a.json", "https://jogo example/", "https://[::1/", ""})
        EXPECT_EQ(conferir_endereco(*conexao, endereco).error(), std::string("endereço inválido: ") + endereco);
}

TEST(Redirecionamento, PoliticaContaOsPedidosEJulgaOAlvo) {
    auto raiz = *analisar_url("https://jogo.example/c/");
    auto dentro = *analisar_url("https://jogo.example/c/b");
    auto fora = *analisar_url("https://evil.test/c/b");
    EXPECT_TRUE(politica_redirecionamento(raiz, dentro, 4));
    EXPECT_EQ(politica_redirecionamento(raiz, dentro, 5).error(), "redirecionamentos demais");
    EXPECT_EQ(politica_redirecionamento(raiz, fora, 1).error(), "redirecionamento recusado para https://evil.test/c/b");
}

struct CasoStatus {
    unsigned status;
    std::optional<std::string> esperado;  // the body, or nothing for "absent"
    bool erro;
};

TEST(BuscarSeExistir, StatusDecideEntreCorpoAusenciaEErro) {
    ServidorHttps servidor;
    auto conexao = conectar(servidor);
    const CasoStatus casos[] = {
        {200, "conteudo", false}, {204, "", false},     {403, std::nullopt, false}, {404, std::nullopt, false},
        {410, std::nullopt, false}, {401, std::nullopt, true}, {500, std::nullopt, true}, {300, std::nullopt, true},
        {304, std::nullopt, true},
    };
    for (const auto& caso : casos) {
        std::string caminho = "/s" + std::to_string(caso.status);
        servidor.responder(caminho, Resposta{.status = caso.status, .corpo = caso.status == 204 ? "" : "conteudo"});
        std::string endereco = servidor.base() + caminho.substr(1);
        auto r = buscar_se_existir(conexao, endereco);
        if (caso.erro) {
            ASSERT_FALSE(r) << caso.status;
            EXPECT_EQ(r.error(), endereco + " respondeu " + std::to_string(caso.status));
        } else {
            ASSERT_TRUE(r) << caso.status << ": " << r.error();
            EXPECT_EQ(*r, caso.esperado) << caso.status;
        }
    }
}

TEST(BuscarSeExistir, CorpoVazioNaoEAusenciaEPedidoLevaOsCabecalhos) {
    ServidorHttps servidor;
    servidor.responder("/vazio.sig", Resposta{});
    auto conexao = conectar(servidor);
    auto r = buscar_se_existir(conexao, servidor.base() + "vazio.sig?v=2#frag");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, "");
    auto pedido = servidor.historico().at(0);
    EXPECT_EQ(pedido.alvo, "/vazio.sig?v=2");
    EXPECT_EQ(pedido.cabecalho("User-Agent"), "Orvalda-launcher");
    EXPECT_EQ(pedido.cabecalho("Cache-Control"), "no-cache");
}

TEST(BuscarSeExistir, EnderecoForaDaBaseNaoChegaAoServidor) {
    ServidorHttps servidor;
    auto conexao = conectar(servidor, "jogo/");
    auto r = buscar_se_existir(conexao, servidor.base() + "outro.json");
    EXPECT_EQ(r.error(), "endereço recusado: " + servidor.base() + "outro.json fica fora de " + servidor.base() + "jogo/");
    EXPECT_TRUE(servidor.historico().empty());
}

// A chain of `n` redirects ending at "/fim", each hop a relative or absolute Location.
void montar_cadeia(ServidorHttps& servidor, int n) {
    for (int i = 0; i < n; ++i) {
        std::string proximo = i + 1 == n ? "/fim" : "/r" + std::to_string(i + 1);
        if (i % 2) proximo = servidor.base() + proximo.substr(1);
        servidor.responder("/r" + std::to_string(i), Resposta::redirecionar(i % 3 ? 302 : 301, proximo));
    }
    servidor.responder("/fim", Resposta{.corpo = "chegou"});
}

TEST(Redirecionamento, QuatroSaoSeguidosOQuintoFalha) {
    const std::string frase = ": o servidor tentou mandar para fora do endereço do jogo";
    for (int n : {1, 4, 5}) {
        ServidorHttps servidor;
        montar_cadeia(servidor, n);
        auto conexao = conectar(servidor);
        std::string endereco = servidor.base() + "r0";
        auto r = buscar_se_existir(conexao, endereco);
        if (n <= 4) {
            ASSERT_TRUE(r) << n << ": " << r.error();
            EXPECT_EQ(**r, "chegou");
        } else {
            EXPECT_EQ(r.error(), "redirecionamento recusado em " + endereco + frase);
            EXPECT_EQ(servidor.pedidos("/fim"), 0u);
        }
        PastaTemporaria pasta;
        auto b = baixar_url(conexao, endereco, pasta / "f", {});
        EXPECT_EQ(b.has_value(), n <= 4) << n;
    }
}

TEST(Redirecionamento, ParaForaDaBaseEhRecusadoSemSerPedido) {
    ServidorHttps servidor, vizinho;
    vizinho.responder("/x", Resposta{.corpo = "vizinho"});
    auto porta = std::to_string(servidor.porta());
    const std::string alvos[] = {
        "https://localhost:" + porta + "/x",               // another host
        "http://127.0.0.1:" + porta + "/x",                // another scheme
        vizinho.base() + "x",                              // another port
        "https://eu:senha@127.0.0.1:" + porta + "/jogo/x", // user info
        "/fora/x",                                          // outside the path
        "https://[::1/",                                    // not an address
    };
    auto conexao = conectar(servidor, "jogo/");
    for (const auto& alvo : alvos) {
        servidor.responder("/jogo/r", Resposta::redirecionar(307, alvo));
        std::string endereco = servidor.base() + "jogo/r";
        auto r = buscar_se_existir(conexao, endereco);
        EXPECT_EQ(r.error(), "redirecionamento recusado em " + endereco +
                                 ": o servidor tentou mandar para fora do endereço do jogo")
            << alvo;
    }
    EXPECT_EQ(vizinho.pedidos("/x"), 0u);
    EXPECT_EQ(servidor.pedidos("/x") + servidor.pedidos("/fora/x") + servidor.pedidos("/jogo/x"), 0u);
}

TEST(ErroDeRede, ConexaoRecusadaTempoEsgotadoECertificadoEstranho) {
    {
        auto base = "https://127.0.0.1:" + std::to_string(apoio::porta_sem_servidor()) + "/";
        ServidorHttps qualquer;
        auto conexao = preparar_conexao({base, qualquer.raizes_pem()});
        EXPECT_EQ(buscar_se_existir(*conexao, base + "m.json").error(), "não consegui conectar em " + base + "m.json");
    }
    {
        ServidorHttps servidor;
        servidor.responder("/lento", Resposta{.corpo = "x", .espera_antes_da_cabeca = 5s});
        auto conexao = conectar(servidor, "", 300ms);
        std::string endereco = servidor.base() + "lento";
        EXPECT_EQ(buscar_se_existir(conexao, endereco).error(), endereco + " demorou demais para responder");
        PastaTemporaria pasta;
        EXPECT_EQ(baixar_url(conexao, endereco, pasta / "f", {}).error(), endereco + " demorou demais para responder");
        EXPECT_FALSE(std::filesystem::exists(pasta / "f"));
    }
    {
        ServidorHttps servidor, outro;
        servidor.responder("/m.json", Resposta{.corpo = "{}"});
        auto conexao = preparar_conexao({servidor.base(), outro.raizes_pem()});
        auto r = buscar_se_existir(*conexao, servidor.base() + "m.json");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("falha de rede em " + servidor.base() + "m.json: ")) << r.error();
    }
}

TEST(ErroDeRede, ApertoDeMaoTlsSemRespostaEsgotaOLimiteDeConexao) {
    // A socket that listens but never answers: TCP connects, the TLS handshake waits forever.
    int mudo = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    ASSERT_EQ(bind(mudo, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(listen(mudo, 4), 0);
    getsockname(mudo, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    std::string base = "https://127.0.0.1:" + std::to_string(ntohs(endereco.sin_port)) + "/";
    ServidorHttps qualquer;
    auto conexao = preparar_conexao({base, qualquer.raizes_pem(), 300ms, 60s});
    EXPECT_EQ(buscar_se_existir(*conexao, base + "m.json").error(), base + "m.json demorou demais para responder");
    close(mudo);
}

TEST(ErroDeRede, CausasNaOrdemDasFrases) {
    using Causa = FalhaEnvio::Causa;
    EXPECT_EQ(erro_de_rede("u", {Causa::tempo_esgotado, "t"}), "u demorou demais para responder");
    EXPECT_EQ(erro_de_rede("u", {Causa::sem_conexao, "t"}), "não consegui conectar em u");
    EXPECT_EQ(erro_de_rede("u", {Causa::outra, "SSL error"}), "falha de rede em u: SSL error");
}

TEST(CorpoInterrompido, CorteOuParadaNoMeioDeixamOArquivoParcial) {
    ServidorHttps servidor;
    const std::string corpo = corpo_de(300000);
    servidor.responder("/cortado", Resposta{.corpo = corpo, .cortar_apos = 100000});
    servidor.responder("/parado", Resposta{.corpo = corpo, .parar_apos = 70000, .parada = 5s});
    // The limit also covers each request's own connection and TLS handshake, so it leaves room
    // for a slow one (a loaded machine, ThreadSanitizer).
    auto conexao = conectar(servidor, "", 1500ms);
    PastaTemporaria pasta;
    for (auto [caminho, parcial] : {std::pair{"cortado", 100000u}, std::pair{"parado", 70000u}}) {
        std::string endereco = servidor.base() + caminho;
        auto r = baixar_url(conexao, endereco, pasta / caminho, {});
        ASSERT_FALSE(r) << caminho;
        EXPECT_TRUE(r.error().starts_with("a conexão com " + endereco + " caiu no meio: ")) << r.error();
        EXPECT_EQ(ler_arquivo(pasta / caminho), corpo.substr(0, parcial));
        auto b = buscar_se_existir(conexao, endereco);
        ASSERT_FALSE(b);
        EXPECT_TRUE(b.error().starts_with("não consegui ler a resposta de " + endereco + ": ")) << b.error();
    }
}

TEST(BaixarUrl, GravaEmPedacosEResumeOsBytes) {
    ServidorHttps servidor;
    const std::string grande = corpo_de(1 << 20 | 12345);
    servidor.responder("/grande.bin", Resposta{.corpo = grande});
    servidor.responder("/vazio.bin", Resposta{});
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;

    std::uint64_t soma = 0, maior = 0;
    auto r = baixar_url(conexao, servidor.base() + "grande.bin", pasta / "g", [&](std::uint64_t n) {
        soma += n;
        maior = std::max(maior, n);
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->bytes, grande.size());
    EXPECT_EQ(r->sha256, sha256_de(grande));
    EXPECT_EQ(soma, grande.size());
    EXPECT_LE(maior, 262144u);
    EXPECT_EQ(ler_arquivo(pasta / "g"), grande);

    std::ofstream(pasta / "v") << "conteudo antigo";
    auto v = baixar_url(conexao, servidor.base() + "vazio.bin", pasta / "v", {});
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->bytes, 0u);
    EXPECT_EQ(v->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ler_arquivo(pasta / "v"), "");
}

TEST(BaixarUrl, StatusForaDe2xxNaoCriaODestino) {
    ServidorHttps servidor;
    servidor.responder("/proibido", Resposta{.status = 403});
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    for (const char* caminho : {"nada", "proibido"}) {
        std::string endereco = servidor.base() + caminho;
        auto r = baixar_url(conexao, endereco, pasta / caminho, {});
        EXPECT_EQ(r.error(), endereco + (caminho[0] == 'n' ? " respondeu 404" : " respondeu 403"));
        EXPECT_FALSE(std::filesystem::exists(pasta / caminho));
    }
}

TEST(BaixarUrl, DestinoQueNaoPodeSerCriadoOuGravado) {
    ServidorHttps servidor;
    servidor.responder("/a", Resposta{.corpo = "a"});
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    auto destino = pasta / "nao-existe" / "a";
    EXPECT_EQ(baixar_url(conexao, servidor.base() + "a", destino, {}).error(),
              "não consegui criar " + destino.string() + ": No such file or directory");
    if (std::filesystem::exists("/dev/full")) {  // opens, and refuses every write
        EXPECT_EQ(baixar_url(conexao, servidor.base() + "a", "/dev/full", {}).error(),
                  "não consegui gravar em /dev/full: No space left on device");
    }
}

// A write that fails well into a large body, after the first pieces went to the file: the
// download stops with that write's failure, not a digest of what was received.
TEST(BaixarUrl, GravacaoQueFalhaNoMeioDoCorpo) {
    ServidorHttps servidor;
    const std::string corpo = corpo_de(2 << 20);
    servidor.responder("/grande", Resposta{.corpo = corpo});
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    const auto destino = pasta / "g";

    // Writes past 300,000 bytes of a file fail with EFBIG instead of raising SIGXFSZ.
    rlimit antes{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
    auto sinal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limite = antes;
    limite.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
    auto r = baixar_url(conexao, servidor.base() + "grande", destino, {});
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinal);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui gravar em " + destino.string() + ": File too large");
    const std::string gravado = ler_arquivo(destino);
    EXPECT_LE(gravado.size(), 300000u);
    EXPECT_EQ(gravado, corpo.substr(0, gravado.size()));
}

TEST(BaixarUrl, GotejamentoLentoPassaPorqueOLimiteEhPorLeitura) {
    ServidorHttps servidor;
    // Five pieces 300 ms apart take longer than the limit, which leaves the handshake room.
    servidor.responder("/gotas", Resposta{.corpo = "abcdefghij", .gota = 2, .intervalo_gota = 300ms});
    auto conexao = conectar(servidor, "", 1200ms);
    PastaTemporaria pasta;
    auto r = baixar_url(conexao, servidor.base() + "gotas", pasta / "g", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ler_arquivo(pasta / "g"), "abcdefghij");
}

TEST(Concorrencia, OitoThreadsBaixamPelaMesmaConexao) {
    ServidorHttps servidor;
    constexpr int arquivos = 16;
    std::vector<std::string> corpos;
    for (int i = 0; i < arquivos; ++i) {
        corpos.push_back(corpo_de(1000 + 7919 * i));
        servidor.responder("/f" + std::to_string(i), Resposta{.corpo = corpos.back()});
    }
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    std::atomic<int> erros{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 6; ++k) {
                int i = (t * 5 + k) % arquivos;
                std::string nome = "t" + std::to_string(t) + "-" + std::to_string(k);
                auto r = baixar_url(conexao, servidor.base() + "f" + std::to_string(i), pasta / nome, {});
                if (!r || r->sha256 != sha256_de(corpos[i])) ++erros;
                auto b = buscar_se_existir(conexao, servidor.base() + "f" + std::to_string(i));
                if (!b || **b != corpos[i]) ++erros;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(erros.load(), 0);
}

// Sizes around the digest's pieces of 64 KiB and its ring of four, one after another on one
// `Ligacao`, which connects once for all of them.
TEST(BaixarUrl, ResumoCertoEmTodoTamanhoNumaLigacaoSo) {
    ServidorHttps servidor;
    const std::size_t tamanhos[] = {0, 1, 65535, 65536, 65537, 4 * 65536, 4 * 65536 + 1, 5 * 65536 - 1, 3 << 20};
    std::vector<std::string> corpos;
    for (std::size_t i = 0; i < std::size(tamanhos); ++i) {
        corpos.push_back(corpo_de(tamanhos[i]));
        servidor.responder("/t" + std::to_string(i), Resposta{.corpo = corpos.back()});
    }
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    Ligacao ligacao(conexao);
    for (std::size_t i = 0; i < std::size(tamanhos); ++i) {
        SCOPED_TRACE(tamanhos[i]);
        std::uint64_t soma = 0;
        auto r = baixar_url(ligacao, servidor.base() + "t" + std::to_string(i), pasta / "t",
                            [&](std::uint64_t n) { soma += n; });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->bytes, tamanhos[i]);
        EXPECT_EQ(soma, tamanhos[i]);
        EXPECT_EQ(r->sha256, sha256_de(corpos[i]));
        EXPECT_EQ(ler_arquivo(pasta / "t"), corpos[i]);
    }
    EXPECT_EQ(servidor.conexoes(), 1u);
}

// Eight threads, each on a `Ligacao` of its own over one `Conexao`: every thread keeps its one
// connection for all of its files.
TEST(Concorrencia, OitoLigacoesUmaConexaoCada) {
    ServidorHttps servidor;
    constexpr int arquivos = 16;
    std::vector<std::string> corpos;
    for (int i = 0; i < arquivos; ++i) {
        corpos.push_back(corpo_de(1000 + 60'000 * i));
        servidor.responder("/f" + std::to_string(i), Resposta{.corpo = corpos.back()});
    }
    auto conexao = conectar(servidor);
    PastaTemporaria pasta;
    std::atomic<int> erros{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Ligacao ligacao(conexao);
            for (int k = 0; k < 6; ++k) {
                int i = (t * 5 + k) % arquivos;
                std::string nome = "t" + std::to_string(t) + "-" + std::to_string(k);
                auto r = baixar_url(ligacao, servidor.base() + "f" + std::to_string(i), pasta / nome, {});
                if (!r || r->sha256 != sha256_de(corpos[i])) ++erros;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(erros.load(), 0);
    EXPECT_EQ(servidor.conexoes(), 8u);
}

TEST(Sha256Hex, EscreveOsTrintaEDoisBytes) {
    std::array<unsigned char, 32> d{};
    d[0] = 0xab;
    d[31] = 0x01;
    EXPECT_EQ(sha256_hex(d), "ab" + std::string(60, '0') + "01");
}

} // namespace
} // namespace orvalda::nucleo
