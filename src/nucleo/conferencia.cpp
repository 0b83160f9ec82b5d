#include "nucleo/conferencia.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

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

// Where one local file lies: `relativo` under the folder descriptor `pasta` (AT_FDCWD when
// `relativo` is the whole path), and how messages name it.
struct Local {
    int pasta = AT_FDCWD;
    const char* relativo = nullptr;
    const std::filesystem::path* raiz = nullptr;  // the client folder; null when `relativo` is whole

    std::string nome() const {
        return raiz == nullptr ? std::string(relativo) : (*raiz / std::string_view(relativo)).string();
    }
};

// SHA-256 of an open file read to its end, as lower-case hexadecimal text.
std::expected<std::string, MensagemErro> resumir_arquivo(int fd, const Local& local) {
    Resumidor resumidor;
    if (resumidor.ctx == nullptr || EVP_DigestInit_ex(resumidor.ctx, EVP_sha256(), nullptr) != 1)
        throw InvarianteQuebrada("SHA-256 indisponível na libcrypto");
    auto buffer = std::make_unique<unsigned char[]>(TAMANHO_BUFFER);  // zero-filled
    for (;;) {
        const ssize_t lidos = ::read(fd, buffer.get(), TAMANHO_BUFFER);
        if (lidos < 0) {
            if (errno == EINTR) continue;
            const int numero = errno;
            return std::unexpected(fmt::format("erro lendo {}: {}", local.nome(), texto_do_erro(numero)));
        }
        if (lidos == 0) break;
        EVP_DigestUpdate(resumidor.ctx, buffer.get(), static_cast<std::size_t>(lidos));
    }
    unsigned char resumo[32];
    unsigned int tamanho = 0;
    EVP_DigestFinal_ex(resumidor.ctx, resumo, &tamanho);
    return para_hex(std::span<const unsigned char>(resumo, tamanho));
}

// The size and time of a file that its metadata alone does not settle: it must be hashed.
struct Metadados {
    std::uint64_t tamanho = 0;
    std::uint64_t mtime = 0;
};

// What needs no reading of the file: its metadata, not following a link in the name (no link is
// ever taken for the file, whatever it points at, and nothing but a regular file is ever
// opened), then the old stamp.
std::expected<std::variant<ResultadoConferencia, Metadados>, MensagemErro> olhar(const Entrada& entrada,
                                                                                 const Carimbo* antigo,
                                                                                 const Local& local) {
    struct stat info {};
    if (::fstatat(local.pasta, local.relativo, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ResultadoConferencia{.precisa_baixar = true};
        const int numero = errno;
        return std::unexpected(fmt::format("não consegui ler {}: {}", local.nome(), texto_do_erro(numero)));
    }
    if (!S_ISREG(info.st_mode)) return ResultadoConferencia{.precisa_baixar = true};
    const auto tamanho = static_cast<std::uint64_t>(info.st_size);
    if (tamanho != entrada.tamanho) return ResultadoConferencia{.precisa_baixar = true};
    const std::uint64_t mtime = nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);

    if (antigo != nullptr && mtime != 0 && antigo->mtime == mtime && antigo->tamanho == tamanho &&
        mesmo_resumo(antigo->sha256, entrada.sha256))
        return ResultadoConferencia{.precisa_baixar = false};
    return Metadados{.tamanho = tamanho, .mtime = mtime};
}

// The digest of a file that `olhar` could not settle, against the entry's.
std::expected<ResultadoConferencia, MensagemErro> resumir(const Entrada& entrada, const Metadados& meta,
                                                          const Local& local) {
    Descritor arquivo{::openat(local.pasta, local.relativo, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (arquivo.fd < 0) {
        const int numero = errno;
        return std::unexpected(
            fmt::format("não consegui abrir {} para conferir: {}", local.nome(), texto_do_erro(numero)));
    }
    auto resumo = resumir_arquivo(arquivo.fd, local);
    if (!resumo) return std::unexpected(std::move(resumo.error()));
    if (!mesmo_resumo(*resumo, entrada.sha256)) return ResultadoConferencia{.precisa_baixar = true};
    return ResultadoConferencia{
        .precisa_baixar = false,
        .carimbo = Carimbo{.tamanho = meta.tamanho, .mtime = meta.mtime, .sha256 = std::move(*resumo)}};
}

std::expected<ResultadoConferencia, MensagemErro> conferir_em(const Entrada& entrada, const Carimbo* antigo,
                                                              const Local& local) {
    auto olhada = olhar(entrada, antigo, local);
    if (!olhada) return std::unexpected(std::move(olhada.error()));
    if (auto* pronto = std::get_if<ResultadoConferencia>(&*olhada)) return std::move(*pronto);
    return resumir(entrada, std::get<Metadados>(*olhada), local);
}

// What a worker sends for entry `indice`.
struct Desfecho {
    std::size_t indice = 0;
    std::expected<ResultadoConferencia, MensagemErro> resultado;
};

// Outcomes travel in batches: an unchanged file is settled in a few microseconds, less than one
// message through the channel would cost, and every message may wake the receiving thread, which
// then takes a processor from a worker. A batch goes out when full, before a file is hashed, right
// after a hashed file or a failure, and when the worker ends; a full batch of unchanged files is
// a fraction of a millisecond of work, so progress still moves smoothly.
using Lote = std::vector<Desfecho>;
constexpr std::size_t TAMANHO_LOTE = 256;

// Workers take the entries in runs of consecutive indices rather than one by one: fewer trips to
// the shared counter, and a run's stamps can all be looked up before its first file is.
constexpr std::size_t MAIOR_CORRIDA = 32;

// The client folder held open for the lookups of one check, so each one walks only the path
// below it; AT_FDCWD (whole paths) when it cannot be opened.
struct PastaAberta {
    int fd = AT_FDCWD;
    explicit PastaAberta(const std::filesystem::path& pasta) {
        const int aberta = ::open(pasta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (aberta >= 0) fd = aberta;
    }
    ~PastaAberta() {
        if (fd >= 0) ::close(fd);
    }
    PastaAberta(const PastaAberta&) = delete;
    PastaAberta& operator=(const PastaAberta&) = delete;
};

struct Compartilhado {
    std::span<const Entrada> entradas;
    const MapaCarimbos& antigos;
    const std::filesystem::path& pasta_cliente;
    int pasta = AT_FDCWD;
    unsigned trabalhadores = 1;
    // Each on a cache line of its own: every worker takes its runs from the counter, so the line
    // that holds it moves from core to core all the time, and the fields read beside it would go
    // with it.
    alignas(64) std::atomic<std::size_t> proximo{0};
    alignas(64) std::atomic<bool> parar{false};
};

// The entries [inicio, fim) that one worker holds, with their old stamps (null: none).
struct Corrida {
    std::size_t inicio = 0, fim = 0;
    std::array<const Carimbo*, MAIOR_CORRIDA> carimbos{};
};

// Claims the next run; false when every entry is taken. Runs shrink as the entries run out, down
// to one entry, so that a worker left with files to hash near the end does not keep the others
// waiting. The stamps are looked up together, before any file: the lookups do not depend on one
// another, so their cache misses overlap instead of coming one after the other.
bool tomar_corrida(Compartilhado& c, Corrida& corrida) {
    const std::size_t n = c.entradas.size();
    const std::size_t restantes = n - std::min(n, c.proximo.load(std::memory_order_relaxed));
    const std::size_t tamanho = tamanho_da_corrida(restantes, c.trabalhadores);
    corrida.inicio = c.proximo.fetch_add(tamanho, std::memory_order_relaxed);
    if (corrida.inicio >= n) return false;
    corrida.fim = std::min(n, corrida.inicio + tamanho);
    for (std::size_t i = corrida.inicio; i < corrida.fim; ++i) {
        const Entrada& entrada = c.entradas[i];
        const auto antigo = c.antigos.find(entrada.caminho);
        const Carimbo* carimbo = antigo == c.antigos.end() ? nullptr : &antigo->second;
        if (carimbo != nullptr) __builtin_prefetch(carimbo->sha256.data());
        __builtin_prefetch(entrada.sha256.data());
        corrida.carimbos[i - corrida.inicio] = carimbo;
    }
    return true;
}

void trabalhador_conferir(Compartilhado& c, Canal<Lote>::Remetente& remetente) {
    Lote lote;
    lote.reserve(TAMANHO_LOTE);
    auto despachar = [&] {  // false when the receiver is gone
        if (lote.empty()) return true;
        if (!remetente.enviar(std::exchange(lote, {}))) return false;
        lote.reserve(TAMANHO_LOTE);
        return true;
    };
    std::string inteiro;  // the whole path, when the client folder is not held open
    Corrida corrida;
    while (!c.parar.load(std::memory_order_relaxed) && tomar_corrida(c, corrida)) {
        for (std::size_t i = corrida.inicio; i < corrida.fim; ++i) {
            if (c.parar.load(std::memory_order_relaxed)) break;
            const Entrada& entrada = c.entradas[i];
            // A valid manifest path is, on this platform, already the file's path below the folder.
            if (!caminho_valido(entrada.caminho))
                throw InvarianteQuebrada(fmt::format("caminho já validado recusado: {}", entrada.caminho));
            const Carimbo* carimbo = corrida.carimbos[i - corrida.inicio];
            Local local{.pasta = c.pasta, .relativo = entrada.caminho.c_str(), .raiz = &c.pasta_cliente};
            if (c.pasta == AT_FDCWD) {
                inteiro = (c.pasta_cliente / entrada.caminho).string();
                local = Local{.relativo = inteiro.c_str()};
            }

            auto olhada = olhar(entrada, carimbo, local);
            if (!olhada) {
                lote.push_back({i, std::unexpected(std::move(olhada.error()))});
            } else if (auto* pronto = std::get_if<ResultadoConferencia>(&*olhada)) {
                lote.push_back({i, std::move(*pronto)});
                if (lote.size() < TAMANHO_LOTE) continue;
            } else {
                if (!despachar()) return;
                lote.push_back({i, resumir(entrada, std::get<Metadados>(*olhada), local)});
            }
            if (!despachar()) return;
        }
    }
    (void)despachar();
}

} // namespace

std::size_t tamanho_da_corrida(std::size_t restantes, unsigned trabalhadores) {
    return std::clamp<std::size_t>(restantes / (4 * std::max(trabalhadores, 1u)), 1, MAIOR_CORRIDA);
}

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
    if (a == b) return true;
    auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

std::expected<ResultadoConferencia, MensagemErro> conferir_arquivo(const Entrada& entrada,
                                                                   const Carimbo* antigo,
                                                                   const std::filesystem::path& caminho) {
    return conferir_em(entrada, antigo, Local{.relativo = caminho.c_str()});
}

std::expected<void, MensagemErro> conferir_em_paralelo(std::span<const Entrada> entradas,
                                                       const MapaCarimbos& antigos,
                                                       const std::filesystem::path& pasta_cliente,
                                                       VagasConferencia& vagas,
                                                       const SaidaProgresso& saida) {
    const std::size_t n = entradas.size();
    if (n == 0 || vagas.size() != n) throw InvarianteQuebrada("conferência sem entradas ou com vagas erradas");
    const PastaAberta pasta(pasta_cliente);
    const unsigned w = trabalhadores_conferencia(n, std::thread::hardware_concurrency());
    Compartilhado c{
        .entradas = entradas, .antigos = antigos, .pasta_cliente = pasta_cliente, .pasta = pasta.fd, .trabalhadores = w};

    auto [remetente, receptor] = Canal<Lote>::criar();
    Equipe equipe(c.parar);
    equipe.iniciar(w, [&c, remetente](unsigned) mutable { trabalhador_conferir(c, remetente); });
    remetente.soltar();

    std::uint64_t recebidos = 0;
    std::optional<MensagemErro> primeira_falha;
    while (auto lote = receptor.receber()) {
        for (auto& desfecho : *lote) {
            ++recebidos;
            if (!desfecho.resultado) {
                c.parar.store(true, std::memory_order_relaxed);
                if (!primeira_falha) primeira_falha = std::move(desfecho.resultado.error());
                continue;
            }
            vagas.guardar(desfecho.indice, std::move(*desfecho.resultado));
            if (!primeira_falha && (recebidos % LOTE_PROGRESSO == 0 || recebidos == n))
                saida(progresso::Conferindo{.total = n, .feitos = recebidos});
        }
    }
    equipe.juntar();
    if (primeira_falha) return std::unexpected(std::move(*primeira_falha));
    return {};
}

std::optional<ResultadoConferencia> VagasConferencia::operator[](std::size_t i) const {
    const std::uint8_t estado = estados_.at(i);
    if (!(estado & CHEIA)) return std::nullopt;
    ResultadoConferencia resultado{.precisa_baixar = (estado & BAIXAR) != 0};
    if (estado & CARIMBADA) resultado.carimbo = carimbos_.at(i);
    return resultado;
}

void VagasConferencia::guardar(std::size_t i, ResultadoConferencia resultado) {
    std::uint8_t& estado = estados_.at(i);
    estado = CHEIA | (resultado.precisa_baixar ? BAIXAR : 0) | (resultado.carimbo ? CARIMBADA : 0);
    if (resultado.carimbo) carimbos_.insert_or_assign(i, std::move(*resultado.carimbo));
    else carimbos_.erase(i);
}

std::expected<std::vector<ResultadoConferencia>, MensagemErro> coletar_conferencias(VagasConferencia vagas) {
    std::vector<ResultadoConferencia> resultados;
    resultados.reserve(vagas.size());
    for (std::size_t i = 0; i < vagas.size(); ++i) {
        const std::uint8_t estado = vagas.estados_[i];
        if (!(estado & VagasConferencia::CHEIA)) return std::unexpected(MensagemErro("a conferência parou no meio"));
        ResultadoConferencia& resultado =
            resultados.emplace_back(ResultadoConferencia{.precisa_baixar = (estado & VagasConferencia::BAIXAR) != 0});
        if (estado & VagasConferencia::CARIMBADA) resultado.carimbo = std::move(vagas.carimbos_.at(i));
    }
    return resultados;
}

} // namespace orvalda::nucleo
