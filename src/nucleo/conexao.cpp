#include "nucleo/conexao.hpp"

#include "nucleo/ajustes.hpp"
#include "nucleo/cliente_http.hpp"
#include "nucleo/hex.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace orvalda::nucleo {

ConfiguracaoConexao configuracao_do_produto() {
    return {std::string(endereco_base_do_produto()), std::string(raizes_tls_do_produto())};
}

Conexao::Conexao(Url raiz, std::unique_ptr<ClienteHttp> cliente) : raiz_(std::move(raiz)), cliente_(std::move(cliente)) {}
Conexao::Conexao(Conexao&&) noexcept = default;
Conexao& Conexao::operator=(Conexao&&) noexcept = default;
Conexao::~Conexao() = default;

Ligacao::Ligacao(const Conexao& conexao)
    : conexao_(conexao), http_(std::make_unique<LigacaoHttp>(conexao.cliente())) {}
Ligacao::~Ligacao() = default;

std::expected<Conexao, MensagemErro> preparar_conexao() { return preparar_conexao(configuracao_do_produto()); }

std::expected<Conexao, MensagemErro> preparar_conexao(const ConfiguracaoConexao& configuracao) {
    auto raiz = analisar_url(configuracao.endereco_base);
    if (!raiz)
        return std::unexpected(fmt::format("endereço base inválido {}: {}", configuracao.endereco_base, raiz.error()));
    if (raiz->esquema != "https")
        return std::unexpected(fmt::format("o endereço base {} não é https", configuracao.endereco_base));
    auto cliente = ClienteHttp::criar(*raiz, configuracao);
    if (!cliente) return std::unexpected(fmt::format("não consegui preparar a conexão: {}", cliente.error()));
    return Conexao(std::move(*raiz), std::move(*cliente));
}

bool dentro_da_base(const Url& endereco, const Url& raiz) {
    return endereco.esquema == raiz.esquema && endereco.host && raiz.host && *endereco.host == *raiz.host &&
           endereco.porta_efetiva() == raiz.porta_efetiva() && endereco.usuario.empty() && endereco.senha.empty() &&
           endereco.nome_caminho().starts_with(raiz.nome_caminho());
}

namespace {

// The address parsed and fenced; the request is then sent to the parsed form, so the HTTP client
// never reads the text by rules of its own.
std::expected<Url, MensagemErro> endereco_permitido(const Conexao& conexao, std::string_view endereco) {
    auto url = analisar_url(endereco);
    if (!url) return std::unexpected(fmt::format("endereço inválido: {}", endereco));
    if (!dentro_da_base(*url, conexao.raiz()))
        return std::unexpected(
            fmt::format("endereço recusado: {} fica fora de {}", endereco, conexao.raiz().href()));
    return url;
}

} // namespace

std::expected<void, MensagemErro> conferir_endereco(const Conexao& conexao, std::string_view endereco) {
    auto url = endereco_permitido(conexao, endereco);
    if (!url) return std::unexpected(url.error());
    return {};
}

std::expected<void, std::string> politica_redirecionamento(const Url& raiz, const Url& alvo, std::size_t pedidos) {
    if (pedidos >= 5) return std::unexpected(std::string("redirecionamentos demais"));
    if (dentro_da_base(alvo, raiz)) return {};
    return std::unexpected(fmt::format("redirecionamento recusado para {}", alvo.href()));
}

MensagemErro erro_de_rede(std::string_view endereco, const FalhaEnvio& falha) {
    switch (falha.causa) {
    case FalhaEnvio::Causa::tempo_esgotado:
        return fmt::format("{} demorou demais para responder", endereco);
    case FalhaEnvio::Causa::redirecionamento:
        return fmt::format("redirecionamento recusado em {}: o servidor tentou mandar para fora do endereço do jogo",
                           endereco);
    case FalhaEnvio::Causa::sem_conexao:
        return fmt::format("não consegui conectar em {}", endereco);
    case FalhaEnvio::Causa::outra:
        break;
    }
    return fmt::format("falha de rede em {}: {}", endereco, falha.texto);
}

std::string sha256_hex(std::span<const unsigned char, 32> digest) { return para_hex(digest); }

namespace {

bool ausente(long status) { return status == 403 || status == 404 || status == 410; }
bool sucesso(long status) { return status >= 200 && status <= 299; }

// The whole body in memory; the limit covers the whole read.
class CorpoEmMemoria final : public ReceptorCorpo {
public:
    std::string corpo;
    bool ler_corpo(long status) override { return sucesso(status); }
    bool receber(const char* dados, std::size_t n) override {
        corpo.append(dados, n);
        return true;
    }
    bool limite_por_leitura() const override { return false; }
};

// SHA-256 of a stream, fed in order. A body that fits in one piece is hashed as it comes. Past
// that, the bytes are copied into a ring of four 64 KiB pieces that a helper thread hashes in
// order, so that hashing one piece overlaps receiving and writing the next; a full ring makes the
// feeder wait. A helper only pays while it has a processor of its own: when the larger bodies
// under way in the process, this one included, would need more than all of them with a helper
// each (the download workers on a machine of few cores), or when the helper cannot start, every
// byte is hashed at once instead.
class ResumoSha256 {
public:
    ResumoSha256() {
        ctx_ = EVP_MD_CTX_new();
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    ~ResumoSha256() {
        encerrar();
        if (contado_) grandes_.fetch_sub(1, std::memory_order_relaxed);
        EVP_MD_CTX_free(ctx_);
    }
    ResumoSha256(const ResumoSha256&) = delete;
    ResumoSha256& operator=(const ResumoSha256&) = delete;

    void acrescentar(const char* dados, std::size_t n) {
        if (!ajudante_.joinable()) {
            if (sem_ajudante_ || direto_ + n <= PEDACO) {
                EVP_DigestUpdate(ctx_, dados, n);
                direto_ += n;
                return;
            }
            iniciar();
            if (sem_ajudante_) {
                EVP_DigestUpdate(ctx_, dados, n);
                return;
            }
        }
        while (n > 0) {
            Pedaco& p = pedacos_[enchendo_];
            const std::size_t k = std::min(n, PEDACO - p.usado);
            std::memcpy(p.bytes.get() + p.usado, dados, k);
            p.usado += k;
            dados += k;
            n -= k;
            if (p.usado == PEDACO) entregar();
        }
    }

    // The digest of every byte fed; nothing may be fed afterwards.
    std::array<unsigned char, 32> concluir() {
        if (ajudante_.joinable()) {
            {
                std::lock_guard trava(trava_);
                if (pedacos_[enchendo_].usado > 0) ++pendentes_;
                fim_ = true;
            }
            ha_pedaco_.notify_one();
            ajudante_.join();
        }
        std::array<unsigned char, 32> digest{};
        unsigned tamanho = 0;
        EVP_DigestFinal_ex(ctx_, digest.data(), &tamanho);
        return digest;
    }

private:
    static constexpr std::size_t PEDACO = 65536;
    static constexpr std::size_t PEDACOS = 4;
    struct Pedaco {
        std::unique_ptr<char[]> bytes;
        std::size_t usado = 0;
    };

    static inline std::atomic<unsigned> grandes_{0};  // larger bodies being hashed in the process

    EVP_MD_CTX* ctx_ = nullptr;
    std::uint64_t direto_ = 0;   // bytes hashed at once, before the helper started
    bool sem_ajudante_ = false;
    bool contado_ = false;       // counted in `grandes_`
    std::array<Pedaco, PEDACOS> pedacos_;
    std::size_t enchendo_ = 0;   // the piece the feeder fills (touched by the feeder only)
    // Written under `trava_` only; read without it by the short busy waits below.
    std::mutex trava_;
    std::condition_variable ha_pedaco_, ha_vaga_;
    std::atomic<std::size_t> pendentes_{0};  // pieces handed over and not yet hashed
    std::atomic<bool> fim_{false};
    std::thread ajudante_;

    // Waits up to a fifth of a millisecond, awake, for `pronto`. At full speed each side waits
    // for the other for a fraction of one piece; put to sleep instead, a thread can take a
    // millisecond to wake on a virtual machine, by which time the ring has filled. The condition
    // variables, waited on afterwards under the lock, cover the longer pauses of the stream.
    template <typename Condicao>
    static void aguardar_acordado(Condicao pronto) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        for (unsigned i = 1; !pronto(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= limite) return;
        }
    }

    // Runs inside curl's write callback, so nothing may be thrown from here.
    void iniciar() {
        contado_ = true;
        const unsigned grandes = grandes_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (2 * grandes > std::thread::hardware_concurrency()) {
            sem_ajudante_ = true;
            return;
        }
        try {
            for (auto& p : pedacos_) p.bytes = std::make_unique_for_overwrite<char[]>(PEDACO);
            ajudante_ = std::thread([this] { resumir(); });
        } catch (...) {
            for (auto& p : pedacos_) p.bytes.reset();
            sem_ajudante_ = true;
        }
    }

    // Hands the full piece over and waits until the next one is free.
    void entregar() {
        std::unique_lock trava(trava_);
        ++pendentes_;
        ha_pedaco_.notify_one();
        enchendo_ = (enchendo_ + 1) % PEDACOS;
        if (pendentes_ == PEDACOS) {
            trava.unlock();
            aguardar_acordado([&] { return pendentes_.load(std::memory_order_relaxed) < PEDACOS; });
            trava.lock();
        }
        ha_vaga_.wait(trava, [&] { return pendentes_ < PEDACOS; });
        pedacos_[enchendo_].usado = 0;
    }

    // The helper: hashes the pieces handed over, oldest first, until told the stream ended.
    void resumir() {
        std::size_t vez = 0;
        std::unique_lock trava(trava_);
        for (;;) {
            if (pendentes_ == 0 && !fim_) {
                trava.unlock();
                aguardar_acordado([&] {
                    return pendentes_.load(std::memory_order_relaxed) > 0 || fim_.load(std::memory_order_relaxed);
                });
                trava.lock();
            }
            ha_pedaco_.wait(trava, [&] { return pendentes_ > 0 || fim_; });
            if (pendentes_ == 0) return;
            trava.unlock();
            EVP_DigestUpdate(ctx_, pedacos_[vez].bytes.get(), pedacos_[vez].usado);
            vez = (vez + 1) % PEDACOS;
            trava.lock();
            --pendentes_;
            ha_vaga_.notify_one();
        }
    }

    void encerrar() {
        if (!ajudante_.joinable()) return;
        {
            std::lock_guard trava(trava_);
            fim_ = true;
        }
        ha_pedaco_.notify_one();
        ajudante_.join();
    }
};

// Each piece straight to the file as it arrives, and into the digest.
class CorpoEmArquivo final : public ReceptorCorpo {
public:
    CorpoEmArquivo(const std::filesystem::path& destino, const ProgressoBytes& progresso)
        : destino_(destino), progresso_(progresso) {}
    ~CorpoEmArquivo() override { fechar(); }

    std::optional<MensagemErro> erro;
    std::uint64_t total = 0;

    bool ler_corpo(long status) override {
        if (!sucesso(status)) return false;
        fd_ = ::open(destino_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            erro = fmt::format("não consegui criar {}: {}", destino_.string(), texto_errno());
            return false;
        }
        resumo_.emplace();
        return true;
    }

    bool receber(const char* dados, std::size_t n) override {
        for (std::size_t feito = 0; feito < n;) {
            ssize_t r = ::write(fd_, dados + feito, n - feito);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                erro = fmt::format("não consegui gravar em {}: {}", destino_.string(), texto_errno());
                return false;
            }
            feito += static_cast<std::size_t>(r);
        }
        resumo_->acrescentar(dados, n);
        total += n;
        if (progresso_) progresso_(n);
        return true;
    }

    bool limite_por_leitura() const override { return true; }

    // Closes the file; the digest of what was written, or the failure of the close.
    std::expected<std::string, MensagemErro> concluir() {
        if (!fechar()) return std::unexpected(fmt::format("não consegui gravar em {}: {}", destino_.string(), texto_errno()));
        return sha256_hex(resumo_->concluir());
    }

private:
    const std::filesystem::path& destino_;
    const ProgressoBytes& progresso_;
    int fd_ = -1;
    std::optional<ResumoSha256> resumo_;

    static std::string texto_errno() { return std::error_code(errno, std::generic_category()).message(); }

    bool fechar() {
        if (fd_ < 0) return true;
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }
};

} // namespace

std::expected<std::optional<std::string>, MensagemErro> buscar_se_existir(const Conexao& conexao,
                                                                          std::string_view endereco) {
    auto url = endereco_permitido(conexao, endereco);
    if (!url) return std::unexpected(url.error());
    CorpoEmMemoria corpo;
    Envio envio = conexao.cliente().pedir(*url, {"Cache-Control: no-cache"}, corpo);
    if (envio.falha_envio) return std::unexpected(erro_de_rede(endereco, *envio.falha_envio));
    if (ausente(envio.status)) return std::optional<std::string>();
    if (!sucesso(envio.status)) return std::unexpected(fmt::format("{} respondeu {}", endereco, envio.status));
    if (envio.falha_corpo)
        return std::unexpected(fmt::format("não consegui ler a resposta de {}: {}", endereco, *envio.falha_corpo));
    return std::optional<std::string>(std::move(corpo.corpo));
}

std::expected<ArquivoBaixado, MensagemErro> baixar_url(const Conexao& conexao, std::string_view endereco,
                                                       const std::filesystem::path& destino,
                                                       const ProgressoBytes& progresso) {
    Ligacao ligacao(conexao);
    return baixar_url(ligacao, endereco, destino, progresso);
}

std::expected<ArquivoBaixado, MensagemErro> baixar_url(Ligacao& ligacao, std::string_view endereco,
                                                       const std::filesystem::path& destino,
                                                       const ProgressoBytes& progresso) {
    auto url = endereco_permitido(ligacao.conexao(), endereco);
    if (!url) return std::unexpected(url.error());
    CorpoEmArquivo corpo(destino, progresso);
    Envio envio = ligacao.http().pedir(*url, {}, corpo);
    if (envio.falha_envio) return std::unexpected(erro_de_rede(endereco, *envio.falha_envio));
    if (!sucesso(envio.status)) return std::unexpected(fmt::format("{} respondeu {}", endereco, envio.status));
    if (corpo.erro) return std::unexpected(*corpo.erro);
    if (envio.falha_corpo) {
        (void)corpo.concluir();
        return std::unexpected(fmt::format("a conexão com {} caiu no meio: {}", endereco, *envio.falha_corpo));
    }
    auto sha256 = corpo.concluir();
    if (!sha256) return std::unexpected(sha256.error());
    return ArquivoBaixado{corpo.total, std::move(*sha256)};
}

} // namespace orvalda::nucleo
