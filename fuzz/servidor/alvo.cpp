// Drives the request handler with arbitrary methods, targets and headers against a small client
// folder that has a secret file and links beside and inside it. Input: a peer byte, then lines:
// the method, the target, and "name: value" headers. The answer must never carry the secret
// file's text (unless the request itself did, as a redirect echoes the query), and the close
// action may run only for an answer of 200.
#include "servidor_local/resposta.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace orvalda::servidor_local;

constexpr std::string_view SEGREDO = "SEGREDO-DE-FORA-3f9a";

struct Pasta {
    fs::path raiz;
    fs::path cliente;
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
    Pasta() {
        char modelo[] = "/tmp/ov-fuzz-servidor-XXXXXX";
        raiz = mkdtemp(modelo);
        cliente = raiz / "cliente";
        fs::create_directories(cliente / "entrar");
        std::ofstream(cliente / "index.html") << "raiz";
        std::ofstream(cliente / "entrar" / "index.html") << "entrar";
        std::ofstream(cliente / "a.js") << "0123456789";
        std::ofstream(raiz / "segredo.txt") << SEGREDO;
        fs::create_directories(raiz / "fora");
        std::ofstream(raiz / "fora" / "index.html") << SEGREDO;
        fs::create_symlink("../segredo.txt", cliente / "link");
        fs::create_symlink("../fora", cliente / "pasta_link");
    }
};

// Keeps what would go on the wire, file bodies included.
class SaidaMemoria final : public http::Saida {
public:
    explicit SaidaMemoria(std::string& destino) : destino_(destino) {}
    bool escrever(std::string_view cabeca, std::string_view corpo, int arquivo, std::uint64_t n) override {
        destino_ += cabeca;
        destino_ += corpo;
        char bloco[4096];
        while (arquivo >= 0 && n > 0) {
            const ssize_t r = read(arquivo, bloco, std::min<std::uint64_t>(n, sizeof bloco));
            if (r <= 0) return false;
            destino_.append(bloco, static_cast<std::size_t>(r));
            n -= static_cast<std::uint64_t>(r);
        }
        return true;
    }
    void concluir(bool) override {}

private:
    std::string& destino_;
};

std::string_view linha(std::string_view& resto) {
    const auto fim = resto.find('\n');
    const auto l = resto.substr(0, fim);
    resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
    return l;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    static const Pasta pasta;
    static const SegredosServidor segredos{std::string(64, 'c'), std::string(64, 't')};
    if (tamanho == 0) return 0;

    namespace ip = boost::asio::ip;
    std::optional<ip::address> par;
    switch (dados[0] % 4) {
    case 0: par = ip::make_address_v4("127.0.0.1"); break;
    case 1: par = ip::address_v6::loopback(); break;
    case 2: par = ip::make_address_v4("192.168.0.2"); break;
    default: break;
    }
    std::string_view resto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
    const std::string metodo(linha(resto));
    const std::string alvo(linha(resto));
    http::Cabecalhos cabecalhos;
    while (!resto.empty()) {
        const auto l = linha(resto);
        const auto dois = l.find(':');
        cabecalhos.emplace_back(std::string(l.substr(0, dois)),
                                dois == std::string_view::npos ? std::string() : std::string(l.substr(dois + 1)));
    }

    std::string enviado;
    bool fechou = false;
    const AcaoFechar fechar = [&] { fechou = true; };
    const GravarIdioma gravar = [](const fs::path&, std::string_view c) -> std::expected<void, orvalda::MensagemErro> {
        if (c.size() != 2) std::abort();
        return {};
    };
    http::Requisicao requisicao(par, metodo, alvo, std::move(cabecalhos), std::make_shared<SaidaMemoria>(enviado));
    responder_requisicao(pasta.cliente, segredos, fechar, gravar, std::move(requisicao));

    const std::string_view entrada(reinterpret_cast<const char*>(dados), tamanho);
    if (enviado.find(SEGREDO) != std::string::npos && entrada.find(SEGREDO) == std::string_view::npos) std::abort();
    if (!enviado.starts_with("HTTP/1.1 ")) std::abort();
    if (fechou && !enviado.starts_with("HTTP/1.1 200 ")) std::abort();
    return 0;
}
