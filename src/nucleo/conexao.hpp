#pragma once
// The one HTTPS connection through which the engine fetches anything: it reaches only addresses
// inside its base address (the fence), tests every address before its request and every redirect
// before following it. TLS is authenticated against root certificates compiled into the program;
// the system's certificate store is never read.
//
// Threads: a `Conexao` may be used by several threads at once (the download workers of one update
// share it by reference); it must outlive every request made through it. A request made through
// the `Conexao` itself connects afresh; a thread with a run of requests makes its own `Ligacao`,
// which keeps its connection open between them. Nothing is retried here.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/mensagem_erro.hpp"
#include "nucleo/url.hpp"

namespace orvalda::nucleo {

// What a connection is built from. The product uses `configuracao_do_produto()`; tests give their
// own server address, their test certificate authority and short limits.
struct ConfiguracaoConexao {
    std::string endereco_base;                      // https root, ending in "/"
    std::string raizes_pem;                         // trusted roots, PEM certificates
    std::chrono::milliseconds limite_conexao{20'000};  // opening a connection, TLS included
    std::chrono::milliseconds limite_espera{60'000};   // each wait for the server: head, each read
};

// The build settings: ENDERECO_BASE, the compiled-in roots, 20 s and 60 s.
ConfiguracaoConexao configuracao_do_produto();


class ClienteHttp;
class LigacaoHttp;

class Conexao {
public:
    Conexao(Url raiz, std::unique_ptr<ClienteHttp> cliente);
    Conexao(Conexao&&) noexcept;
    Conexao& operator=(Conexao&&) noexcept;
    ~Conexao();

    const Url& raiz() const { return raiz_; }
    ClienteHttp& cliente() const { return *cliente_; }

private:
    Url raiz_;
    std::unique_ptr<ClienteHttp> cliente_;
};

// One thread's requests through a `Conexao`, one after another: the open connection and its TLS
// session stay with the `Ligacao` from one request to the next, so a download worker connects once
// for all of its files. It belongs to the thread that made it, is never handed to another, and
// must not outlive its `Conexao`.
class Ligacao {
public:
    explicit Ligacao(const Conexao& conexao);
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    const Conexao& conexao() const { return conexao_; }
    LigacaoHttp& http() { return *http_; }

private:
    const Conexao& conexao_;
    std::unique_ptr<LigacaoHttp> http_;
};

std::expected<Conexao, MensagemErro> preparar_conexao();
std::expected<Conexao, MensagemErro> preparar_conexao(const ConfiguracaoConexao& configuracao);

// True when `endereco` lies inside `raiz`: same scheme, same host, same effective port, no user
// name or password, and a path that begins byte for byte with the fence's path.
bool dentro_da_base(const Url& endereco, const Url& raiz);

// Fails with "endereço inválido: {}" or "endereço recusado: {} fica fora de {}".
std::expected<void, MensagemErro> conferir_endereco(const Conexao& conexao, std::string_view endereco);

// Judges one redirect: `alvo` already resolved against the current address, `pedidos` the
// addresses requested so far in this chain with the current one already added. The error (the
// cause, never shown to the player) is "redirecionamentos demais" or
// "redirecionamento recusado para {}".
std::expected<void, std::string> politica_redirecionamento(const Url& raiz, const Url& alvo,
                                                           std::size_t pedidos);

// A request that got no response head, with its cause told apart.
struct FalhaEnvio {
    enum class Causa { tempo_esgotado, redirecionamento, sem_conexao, outra };
    Causa causa = Causa::outra;
    std::string texto;  // the HTTP client's own description
};

// The sentence for a failed send to `endereco` (the text the caller passed).
MensagemErro erro_de_rede(std::string_view endereco, const FalhaEnvio& falha);

// GET with "Cache-Control: no-cache". The whole body (possibly empty), or nothing when the server
// answers 403, 404 or 410. Other statuses outside 2xx fail with "{} respondeu {}".
std::expected<std::optional<std::string>, MensagemErro> buscar_se_existir(const Conexao& conexao,
                                                                          std::string_view endereco);

struct ArquivoBaixado {
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits of exactly those bytes
};

// Called on the downloading thread with the size of each piece written; it cannot stop the download.
using ProgressoBytes = std::function<void(std::uint64_t)>;

// GET streamed into `destino` in pieces of at most 256 KiB, hashed on the way. `destino` is
// created (or truncated) only for a 2xx answer; after a failure past that point it is left in
// place, possibly partly written, for the caller to delete. The digest of a larger body is
// computed on a helper thread a little behind the writing, so that hashing one piece overlaps
// receiving the next; at most 256 KiB wait for it.
std::expected<ArquivoBaixado, MensagemErro> baixar_url(const Conexao& conexao, std::string_view endereco,
                                                       const std::filesystem::path& destino,
                                                       const ProgressoBytes& progresso);
// The same on the caller's own `Ligacao`.
std::expected<ArquivoBaixado, MensagemErro> baixar_url(Ligacao& ligacao, std::string_view endereco,
                                                       const std::filesystem::path& destino,
                                                       const ProgressoBytes& progresso);

// 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string sha256_hex(std::span<const unsigned char, 32> digest);

} // namespace orvalda::nucleo
