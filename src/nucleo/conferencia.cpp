#include "nucleo/conferencia.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "nucleo/caminho.hpp"
#include "nucleo/canal.hpp"
#include "nucleo/equipe.hpp"
#include "nucleo/hex.hpp"

namespace orvalda::nucleo {

namespace {

constexpr std::size_t TAMANHO_BUFFER = 262144;
constexpr std::uint64_t LOTE_PROGRESSO = 20;

std::string texto_do_erro(int numero) { return std::system_category().message(numero); }

// The file descriptor is closed on every way out.
struct Descritor {
    int fd = -1;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

struct Resumidor {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Resumidor() { EVP_MD_CTX_free(ctx); }
};

// SHA-256 of an open file read to its end, as lower-case hexadecimal text.
std::expected<std::string, MensagemErro> resumir_arquivo(int fd, const std::filesystem::path& caminho) {
    Resumidor resumidor;
    if (resumidor.ctx == nullptr || EVP_DigestInit_ex(resumidor.ctx, EVP_sha256(), nullptr) != 1)
        throw InvarianteQuebrada("SHA-256 indisponível na libcrypto");
    auto buffer = std::make_unique<unsigned char[]>(TAMANHO_BUFFER);  // zero-filled
    for (;;) {
        const ssize_t lidos = ::read(fd, buffer.get(), TAMANHO_BUFFER);
        if (lidos < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("erro lendo {}: {}", caminho.string(), texto_do_erro(errno)));
        }
        if (lidos == 0) break;
        EVP_DigestUpdate(resumidor.ctx, buffer.get(), static_cast<std::size_t>(lidos));
    }
    unsigned char resumo[32];
    unsigned int tamanho = 0;
    EVP_DigestFinal_ex(resumidor.ctx, resumo, &tamanho);
    return para_hex(std::span<const unsigned char>(resumo, tamanho));
}

// What a worker sends for entry `indice`.
struct Desfecho {
    std::size_t indice = 0;
    std::expected<ResultadoConferencia, MensagemErro> resultado;
};

struct Compartilhado {
    std::span<const Entrada> entradas;
    const MapaCarimbos& antigos;
    const std::filesystem::path& pasta_cliente;
    std::atomic<std::size_t> proximo{0};
    std::atomic<bool> parar{false};
};

void trabalhador_conferir(Compartilhado& c, Canal<Desfecho>::Remetente& remetente) {
    for (;;) {
        if (c.parar.load(std::memory_order_relaxed)) return;
        const std::size_t i = c.proximo.fetch_add(1, std::memory_order_relaxed);
        if (i >= c.entradas.size()) return;
        const Entrada& entrada = c.entradas[i];
        const auto relativo = validar_caminho(entrada.caminho);
        if (!relativo) throw InvarianteQuebrada(fmt::format("caminho já validado recusado: {}", entrada.caminho));
        const auto antigo = c.antigos.find(entrada.caminho);
        const Carimbo* carimbo = antigo == c.antigos.end() ? nullptr : &antigo->second;
        if (!remetente.enviar({i, conferir_arquivo(entrada, carimbo, c.pasta_cliente / *relativo)})) return;
    }
}

} // namespace

unsigned trabalhadores_conferencia(std::size_t n, unsigned paralelos) {
    const unsigned p = paralelos == 0 ? 4u : std::min(paralelos, 8u);
    return static_cast<unsigned>(std::min<std::size_t>(n, p));
}

std::uint64_t nanossegundos_desde_1970(std::int64_t segundos, std::int64_t nanossegundos) {
    if (segundos < 0) return 0;
    constexpr std::uint64_t maximo = std::numeric_limits<std::uint64_t>::max();
    const auto s = static_cast<std::uint64_t>(segundos);
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(nanossegundos, 0));
    if (s > (maximo - ns) / 1'000'000'000u) return maximo;
    return s * 1'000'000'000u + ns;
}

bool mesmo_resumo(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

std::expected<ResultadoConferencia, MensagemErro> conferir_arquivo(const Entrada& entrada,
                                                                   const Carimbo* antigo,
                                                                   const std::filesystem::path& caminho) {
    // lstat: a link in a listed name is never taken for the file, whatever it points at, and
    // nothing but a regular file (no folder, pipe or device) is ever opened.
    struct stat info {};
    if (::lstat(caminho.c_str(), &info) != 0) {
        if (errno == ENOENT) return ResultadoConferencia{.precisa_baixar = true};
        return std::unexpected(fmt::format("não consegui ler {}: {}", caminho.string(), texto_do_erro(errno)));
    }
    if (!S_ISREG(info.st_mode)) return ResultadoConferencia{.precisa_baixar = true};
    const auto tamanho = static_cast<std::uint64_t>(info.st_size);
    if (tamanho != entrada.tamanho) return ResultadoConferencia{.precisa_baixar = true};
    const std::uint64_t mtime = nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);

    if (antigo != nullptr && mtime != 0 && antigo->mtime == mtime && antigo->tamanho == tamanho &&
        mesmo_resumo(antigo->sha256, entrada.sha256))
        return ResultadoConferencia{.precisa_baixar = false};

    Descritor arquivo{::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (arquivo.fd < 0)
        return std::unexpected(
            fmt::format("não consegui abrir {} para conferir: {}", caminho.string(), texto_do_erro(errno)));
    auto resumo = resumir_arquivo(arquivo.fd, caminho);
    if (!resumo) return std::unexpected(std::move(resumo.error()));
    if (!mesmo_resumo(*resumo, entrada.sha256)) return ResultadoConferencia{.precisa_baixar = true};
    return ResultadoConferencia{.precisa_baixar = false,
                                .carimbo = Carimbo{.tamanho = tamanho, .mtime = mtime, .sha256 = std::move(*resumo)}};
}

std::expected<void, MensagemErro> conferir_em_paralelo(std::span<const Entrada> entradas,
                                                       const MapaCarimbos& antigos,
                                                       const std::filesystem::path& pasta_cliente,
                                                       VagasConferencia& vagas,
                                                       const SaidaProgresso& saida) {
    const std::size_t n = entradas.size();
    if (n == 0 || vagas.size() != n) throw InvarianteQuebrada("conferência sem entradas ou com vagas erradas");
    Compartilhado c{.entradas = entradas, .antigos = antigos, .pasta_cliente = pasta_cliente};
    const unsigned w = trabalhadores_conferencia(n, std::thread::hardware_concurrency());

    auto [remetente, receptor] = Canal<Desfecho>::criar();
    Equipe equipe(c.parar);
    equipe.iniciar(w, [&c, remetente](unsigned) mutable { trabalhador_conferir(c, remetente); });
    remetente.soltar();

    std::uint64_t recebidos = 0;
    std::optional<MensagemErro> primeira_falha;
    while (auto desfecho = receptor.receber()) {
        ++recebidos;
        if (!desfecho->resultado) {
            c.parar.store(true, std::memory_order_relaxed);
            if (!primeira_falha) primeira_falha = std::move(desfecho->resultado.error());
            continue;
        }
        vagas[desfecho->indice] = std::move(*desfecho->resultado);
        if (!primeira_falha && (recebidos % LOTE_PROGRESSO == 0 || recebidos == n))
            saida(progresso::Conferindo{.total = n, .feitos = recebidos});
    }
    equipe.juntar();
    if (primeira_falha) return std::unexpected(std::move(*primeira_falha));
    return {};
}

std::expected<std::vector<ResultadoConferencia>, MensagemErro> coletar_conferencias(VagasConferencia vagas) {
    std::vector<ResultadoConferencia> resultados;
    resultados.reserve(vagas.size());
    for (auto& vaga : vagas) {
        if (!vaga) return std::unexpected(MensagemErro("a conferência parou no meio"));
        resultados.push_back(std::move(*vaga));
    }
    return resultados;
}

} // namespace orvalda::nucleo
