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

// A body written to its file and hashed, in order as it arrives. A body that fits in one piece is
// written and hashed as it comes. Past that, the bytes are copied into a ring of four 64 KiB
// pieces that helper threads take oldest first: one writes each piece to the file and another
// hashes it, or a single helper does both. The connection's thread then only receives and
// copies; writing and hashing overlap each other and receiving the next piece, and the file gets
// one write a piece. A piece is free again once every helper is done with it; a full ring makes
// the feeder wait. A helper only pays while it has a processor of its own: the processors are
// shared out among the larger bodies under way in the process, this one included, one for each
// body's feeder and the rest for its helpers. A body that gets no helper (the download workers
// on a machine of few cores), or whose helpers cannot start, has every piece written and hashed
// at once instead. After a failed write nothing more is written or hashed; the feeder learns of it
// at its next piece.
class GravacaoComResumo {
public:
    // Takes `fd` over; it is closed by `concluir` or, failing that, on destruction.
    explicit GravacaoComResumo(int fd) : fd_(fd) {
        ctx_ = EVP_MD_CTX_new();
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) erro_ = ENOMEM;
    }
    ~GravacaoComResumo() {
        terminar(false);
        if (contado_) grandes_.fetch_sub(1, std::memory_order_relaxed);
        if (fd_ >= 0) ::close(fd_);
        EVP_MD_CTX_free(ctx_);
    }
    GravacaoComResumo(const GravacaoComResumo&) = delete;
    GravacaoComResumo& operator=(const GravacaoComResumo&) = delete;

    // False once a write has failed (`erro()` tells why); the piece is then dropped.
    bool acrescentar(const char* dados, std::size_t n) {
        if (erro() != 0) return false;
        if (ajudantes_ == 0) {
            if (!contado_ && direto_ + n > PEDACO) iniciar();
            if (ajudantes_ == 0) {
                direto_ += n;
                if (!gravar(dados, n)) return false;
                resumir(dados, n);
                return true;
            }
        }
        while (n > 0) {
            Pedaco& p = pedacos_[entregues_ % PEDACOS];
            const std::size_t k = std::min(n, PEDACO - p.usado);
            std::memcpy(p.bytes.get() + p.usado, dados, k);
            p.usado += k;
            dados += k;
            n -= k;
            if (p.usado == PEDACO) entregar();
        }
        return true;
    }

    // The errno of the first failed write, or 0.
    int erro() const { return erro_.load(std::memory_order_relaxed); }

    // Writes and hashes what is still held, closes the file and gives the digest of every byte
    // fed, or the errno of the first write or of the close that failed. Nothing may be fed
    // afterwards.
    std::expected<std::array<unsigned char, 32>, int> concluir() {
        terminar(true);
        int e = erro();
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && e == 0) e = errno;
            fd_ = -1;
        }
        if (e != 0) return std::unexpected(e);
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
    enum Tarefa : unsigned { GRAVAR = 1, RESUMIR = 2 };
    struct Ajudante {
        std::thread thread;
        unsigned tarefas = 0;
        std::atomic<std::size_t> feitos{0};  // pieces this helper is done with
    };

    static inline std::atomic<unsigned> grandes_{0};  // larger bodies being written in the process

    int fd_;
    EVP_MD_CTX* ctx_ = nullptr;
    std::atomic<int> erro_{0};
    std::uint64_t direto_ = 0;   // bytes taken at once, before the helpers started
    bool contado_ = false;       // counted in `grandes_`
    std::array<Pedaco, PEDACOS> pedacos_;
    std::array<Ajudante, 2> ajudante_;
    std::size_t ajudantes_ = 0;  // helpers running
    // Written under `trava_` only; read without it by the short busy waits below.
    std::mutex trava_;
    std::condition_variable ha_pedaco_, ha_vaga_;
    std::atomic<std::size_t> entregues_{0};  // pieces handed over; the next one is being filled
    std::atomic<bool> fim_{false};

    // Writing, by whichever thread owns the file at the time, never by two.
    bool gravar(const char* dados, std::size_t n) {
        for (std::size_t feito = 0; feito < n;) {
            const ssize_t r = ::write(fd_, dados + feito, n - feito);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                erro_.store(r < 0 ? errno : EIO, std::memory_order_relaxed);
                return false;
            }
            feito += static_cast<std::size_t>(r);
        }
        return true;
    }

    void resumir(const char* dados, std::size_t n) { EVP_DigestUpdate(ctx_, dados, n); }

    // Pieces handed over that some helper is not yet done with.
    std::size_t ocupados() const {
        std::size_t livres_ate = entregues_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < ajudantes_; ++i)
            livres_ate = std::min(livres_ate, ajudante_[i].feitos.load(std::memory_order_relaxed));
        return entregues_.load(std::memory_order_relaxed) - livres_ate;
    }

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
        const unsigned processadores = std::thread::hardware_concurrency() / grandes;
        if (processadores < 2) return;
        const unsigned tarefas[2][2] = {{GRAVAR | RESUMIR, 0}, {GRAVAR, RESUMIR}};
        const std::size_t quantos = processadores >= 3 ? 2 : 1;
        try {
            for (auto& p : pedacos_) p.bytes = std::make_unique_for_overwrite<char[]>(PEDACO);
            for (std::size_t i = 0; i < quantos; ++i) {
                ajudante_[i].tarefas = tarefas[quantos - 1][i];
                ajudante_[i].thread = std::thread([this, i] { trabalhar(ajudante_[i]); });
                ajudantes_ = i + 1;
            }
        } catch (...) {
            terminar(false);  // a helper already started has had nothing handed over yet
            ajudantes_ = 0;
            for (auto& p : pedacos_) p.bytes.reset();
        }
    }

    // Hands the full piece over and waits until the next one is free.
    void entregar() {
        std::unique_lock trava(trava_);
        ++entregues_;
        ha_pedaco_.notify_all();
        if (ocupados() == PEDACOS) {
            trava.unlock();
            aguardar_acordado([&] { return ocupados() < PEDACOS; });
            trava.lock();
        }
        ha_vaga_.wait(trava, [&] { return ocupados() < PEDACOS; });
        pedacos_[entregues_ % PEDACOS].usado = 0;
    }

    // A helper: does its tasks with the pieces handed over, oldest first, until told the stream
    // ended. After a failed write it only frees the pieces, so the feeder never waits for good.
    void trabalhar(Ajudante& eu) {
        std::unique_lock trava(trava_);
        for (std::size_t vez = 0;; ++vez) {
            if (entregues_ == vez && !fim_) {
                trava.unlock();
                aguardar_acordado([&] {
                    return entregues_.load(std::memory_order_relaxed) > vez || fim_.load(std::memory_order_relaxed);
                });
                trava.lock();
            }
            ha_pedaco_.wait(trava, [&] { return entregues_ > vez || fim_; });
            if (entregues_ == vez) return;
            trava.unlock();
            const Pedaco& p = pedacos_[vez % PEDACOS];
            if (erro() == 0 && (eu.tarefas & GRAVAR)) gravar(p.bytes.get(), p.usado);
            if (erro() == 0 && (eu.tarefas & RESUMIR)) resumir(p.bytes.get(), p.usado);
            trava.lock();
            eu.feitos = vez + 1;
            ha_vaga_.notify_one();
        }
    }

    // Ends the helpers once they are done with every piece handed over, the one being filled as
    // well when `com_o_ultimo`.
    void terminar(bool com_o_ultimo) {
        if (ajudantes_ == 0) return;
        {
            std::lock_guard trava(trava_);
            if (com_o_ultimo && pedacos_[entregues_ % PEDACOS].usado > 0) ++entregues_;
            fim_ = true;
        }
        ha_pedaco_.notify_all();
        for (std::size_t i = 0; i < ajudantes_; ++i) ajudante_[i].thread.join();
        ajudantes_ = 0;
    }
};

// The body to its file as it arrives, and into the digest.
class CorpoEmArquivo final : public ReceptorCorpo {
public:
    CorpoEmArquivo(const std::filesystem::path& destino, const ProgressoBytes& progresso)
        : destino_(destino), progresso_(progresso) {}

    std::optional<MensagemErro> erro;
    std::uint64_t total = 0;

    bool ler_corpo(long status) override {
        if (!sucesso(status)) return false;
        const int fd = ::open(destino_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            erro = fmt::format("não consegui criar {}: {}", destino_.string(), texto_errno(errno));
            return false;
        }
        gravacao_.emplace(fd);
        return true;
    }

    bool receber(const char* dados, std::size_t n) override {
        if (!gravacao_->acrescentar(dados, n)) {
            erro = falha_ao_gravar(gravacao_->erro());
            return false;
        }
        total += n;
        if (progresso_) progresso_(n);
        return true;
    }

    bool limite_por_leitura() const override { return true; }

    // Every byte received in the file and the file closed: the digest, or why that failed.
    std::expected<std::string, MensagemErro> concluir() {
        if (!gravacao_) return std::unexpected(fmt::format("não consegui criar {}", destino_.string()));
        auto digest = gravacao_->concluir();
        if (!digest) return std::unexpected(falha_ao_gravar(digest.error()));
        return sha256_hex(*digest);
    }

private:
    const std::filesystem::path& destino_;
    const ProgressoBytes& progresso_;
    std::optional<GravacaoComResumo> gravacao_;

    static std::string texto_errno(int e) { return std::error_code(e, std::generic_category()).message(); }
    MensagemErro falha_ao_gravar(int e) const {
        return fmt::format("não consegui gravar em {}: {}", destino_.string(), texto_errno(e));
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
