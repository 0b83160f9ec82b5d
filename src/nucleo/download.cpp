/*
 * Runs the download phase: `baixar_em_paralelo` starts a pool of workers that claim files from a
 * shared atomic counter and fetch each through `baixar_entrada`, which retries `tentar` into a
 * ".parcial" file and then swaps it into the target's place. Workers send byte deltas and per-file
 * outcomes over a channel; the calling thread alone sums them, records stamps in `novos` and
 * throttles calls to the progress sink. A shared stop flag makes workers quit before claiming
 * another file. The first failed file or a worker exception raised through `Equipe` sets that
 * flag.
 */
#include "nucleo/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "nucleo/caminho.hpp"
#include "nucleo/canal.hpp"
#include "nucleo/conferencia.hpp"
#include "nucleo/equipe.hpp"

namespace orvalda::nucleo {

namespace {

namespace fs = std::filesystem;

// Attempts per file, then the two progress thresholds used by `baixar_em_paralelo`: 512 KiB moved
// in either direction, or every 25th finished file.
constexpr unsigned TENTATIVAS = 3;
constexpr std::uint64_t PASSO_BYTES = 524'288;
constexpr std::uint64_t LOTE_ARQUIVOS = 25;

std::string texto_do_erro(int numero) { return std::system_category().message(numero); }

// Lower-cases ASCII letters only, so a stamp stores the manifest digest in lower case whatever
// case the manifest used.
std::string minusculas(std::string texto) {
    for (char& c : texto)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return texto;
}

// Worker-to-caller messages: a byte delta for file `indice` (negative when a failed attempt is
// taken back), or that file's final outcome.
struct Progresso {
    std::size_t indice = 0;
    std::int64_t delta = 0;
};
struct Concluido {
    std::size_t indice = 0;
    std::expected<std::optional<Carimbo>, MensagemErro> resultado;
};
using MensagemTrabalhador = std::variant<Progresso, Concluido>;

// State every worker borrows. `proximo` hands out the next unclaimed index, so no two workers get
// the same file. `parar` is also the flag `Equipe` raises when a worker throws.
struct Compartilhado {
    std::span<const Entrada* const> lista;
    const Conexao& conexao;
    const fs::path& pasta_cliente;
    std::string_view base;
    const AjustesDownload& ajustes;
    std::atomic<std::size_t> proximo{0};
    std::atomic<bool> parar{false};
};

void trabalhador_baixar(Compartilhado& c, Canal<MensagemTrabalhador>::Remetente& remetente) {
    // This worker's own connection, kept open from one file to the next.
    Ligacao ligacao(c.conexao);
    for (;;) {
        if (c.parar.load(std::memory_order_relaxed)) return;
        const std::size_t i = c.proximo.fetch_add(1, std::memory_order_relaxed);
        if (i >= c.lista.size()) return;
        const DeltaBytes enviar_progresso = [&remetente, i](std::int64_t delta) {
            (void)remetente.enviar(Progresso{i, delta});
        };
        auto resultado = baixar_entrada(ligacao, c.pasta_cliente, c.base, *c.lista[i], enviar_progresso, c.ajustes);
        if (!remetente.enviar(Concluido{i, std::move(resultado)})) return;
    }
}

// One attempt: the file in `temporario` with the right size and digest, or the attempt's failure.
std::expected<void, MensagemErro> tentar(Ligacao& ligacao, const std::string& endereco,
                                         const fs::path& temporario, const Entrada& entrada,
                                         const DeltaBytes& progresso, std::uint64_t& contados) {
    // `contados` totals what this attempt reported, so the caller can take back exactly that
    // amount if the attempt fails.
    const ProgressoBytes contar_bytes = [&](std::uint64_t n) {
        contados += n;
        progresso(static_cast<std::int64_t>(n));
    };
    auto baixado = baixar_url(ligacao, endereco, temporario, contar_bytes);
    if (!baixado) return std::unexpected(std::move(baixado.error()));
    // Size is checked before the digest, so a file of the wrong length reports the byte mismatch
    // rather than a digest mismatch.
    if (baixado->bytes != entrada.tamanho)
        return std::unexpected(
            fmt::format("{} veio com {} bytes, o manifesto diz {}", entrada.caminho, baixado->bytes, entrada.tamanho));
    if (!mesmo_resumo(baixado->sha256, entrada.sha256))
        return std::unexpected(fmt::format("{} veio corrompido (sha256 não bate)", entrada.caminho));
    return {};
}

} // namespace

unsigned trabalhadores_download(std::size_t k) { return static_cast<unsigned>(std::min<std::size_t>(k, 8)); }

std::string endereco_do_arquivo(std::string_view base, std::string_view caminho) {
    static constexpr char digitos[] = "0123456789ABCDEF";
    std::string endereco(base);
    if (endereco.empty() || endereco.back() != '/') endereco.push_back('/');
    endereco.reserve(endereco.size() + caminho.size());
    for (const char ch : caminho) {
        const auto b = static_cast<unsigned char>(ch);
        const bool livre = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           std::string_view("()+,-./@_~").find(ch) != std::string_view::npos;
        if (livre) {
            endereco.push_back(ch);
        } else {
            endereco.push_back('%');
            // High nibble, then low nibble: byte 0xC3 becomes "%C3". The unsigned cast keeps bytes
            // above 0x7F from indexing with a negative value.
            endereco.push_back(digitos[b >> 4]);
            endereco.push_back(digitos[b & 0x0f]);
        }
    }
    return endereco;
}

std::expected<std::optional<Carimbo>, MensagemErro> baixar_entrada(const Conexao& conexao,
                                                                   const fs::path& pasta_cliente,
                                                                   std::string_view base, const Entrada& entrada,
                                                                   const DeltaBytes& progresso,
                                                                   const AjustesDownload& ajustes) {
    // A connection used for this one file only, unlike the pool workers, which keep theirs across
    // files.
    Ligacao ligacao(conexao);
    return baixar_entrada(ligacao, pasta_cliente, base, entrada, progresso, ajustes);
}

std::expected<std::optional<Carimbo>, MensagemErro> baixar_entrada(Ligacao& ligacao, const fs::path& pasta_cliente,
                                                                   std::string_view base, const Entrada& entrada,
                                                                   const DeltaBytes& progresso,
                                                                   const AjustesDownload& ajustes) {
    const auto relativo = validar_caminho(entrada.caminho);
    // Callers pass only validated paths, so a rejection here is a broken invariant and throws
    // instead of returning a failure.
    if (!relativo) throw InvarianteQuebrada(fmt::format("caminho já validado recusado: {}", entrada.caminho));
    const fs::path alvo = pasta_cliente / *relativo;
    // The partial file sits in the target's own folder, so the later rename stays within one
    // directory.
    const fs::path temporario = alvo.parent_path() / (alvo.filename().string() + ".parcial");

    std::error_code erro;
    fs::create_directories(alvo.parent_path(), erro);
    if (erro)
        return std::unexpected(fmt::format("não consegui criar {}: {}", alvo.parent_path().string(), erro.message()));

    const std::string endereco = endereco_do_arquivo(base, entrada.caminho);
    for (unsigned tentativa = 1;; ++tentativa) {
        std::uint64_t contados = 0;
        auto r = tentar(ligacao, endereco, temporario, entrada, progresso, contados);
        if (r) break;
        // Takes back this attempt's bytes and deletes its partial file, so the next attempt starts
        // from zero and net progress stays exact.
        progresso(-static_cast<std::int64_t>(contados));
        ::unlink(temporario.c_str());
        if (tentativa == TENTATIVAS)
            return std::unexpected(
                fmt::format("não consegui baixar {} ({} tentativas): {}", entrada.caminho, TENTATIVAS, r.error()));
        // With the default 400 ms pause, attempt 1 waits 400 ms and attempt 2 waits 800 ms.
        // Attempt 3 never sleeps because it returns above.
        std::this_thread::sleep_for(ajustes.pausa * tentativa);
    }

    // unlink, not remove: a folder in the target's place must fail here, never be deleted.
    struct stat info {};
    // Only an existing entry is unlinked; a missing target goes straight to the rename.
    if (::lstat(alvo.c_str(), &info) == 0 && ::unlink(alvo.c_str()) != 0)
        return std::unexpected(fmt::format("não consegui substituir {}: {}", alvo.string(), texto_do_erro(errno)));
    if (::rename(temporario.c_str(), alvo.c_str()) != 0)
        return std::unexpected(fmt::format("não consegui renomear {}: {}", temporario.string(), texto_do_erro(errno)));

    // The file is already in place here, so unreadable metadata yields no stamp rather than an
    // error.
    if (::stat(alvo.c_str(), &info) != 0) return std::optional<Carimbo>{};
    // Size and mtime come from the placed file. The digest comes from the manifest, since `tentar`
    // already matched the two.
    return Carimbo{.tamanho = static_cast<std::uint64_t>(info.st_size),
                   .mtime = nanossegundos_desde_1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                   .sha256 = minusculas(entrada.sha256)};
}

std::expected<void, MensagemErro> baixar_em_paralelo(std::span<const Entrada* const> lista, const Conexao& conexao,
                                                     const fs::path& pasta_cliente, std::string_view base,
                                                     MapaCarimbos& novos, std::uint64_t bytes_total,
                                                     const SaidaProgresso& saida, std::uint64_t& bytes_baixados,
                                                     const AjustesDownload& ajustes) {
    // Reset first, so an early throw leaves 0.
    bytes_baixados = 0;
    const std::size_t k = lista.size();
    if (k == 0) throw InvarianteQuebrada("download sem arquivos");
    Compartilhado c{.lista = lista, .conexao = conexao, .pasta_cliente = pasta_cliente, .base = base, .ajustes = ajustes};

    auto [remetente, receptor] = Canal<MensagemTrabalhador>::criar();
    // The pool shares `c.parar`, so a worker that throws also stops the others between files.
    Equipe equipe(c.parar);
    equipe.iniciar(trabalhadores_download(k), [&c, remetente](unsigned) mutable { trabalhador_baixar(c, remetente); });
    // Each worker holds its own copy of the sender. The caller releases its own, so only the
    // workers keep the channel fed.
    remetente.soltar();

    std::uint64_t movidos = 0;
    std::int64_t liquido = 0;
    std::uint64_t feitos = 0;
    std::size_t atual = 0;
    std::optional<MensagemErro> primeira_falha;
    auto liquido_positivo = [&] { return liquido > 0 ? static_cast<std::uint64_t>(liquido) : 0u; };

    while (auto mensagem = receptor.receber()) {
        bool forcar = false;
        if (auto* p = std::get_if<Progresso>(&*mensagem)) {
            liquido += p->delta;
            // `movidos` adds absolute deltas, so taken-back bytes also count toward the 512 KiB
            // step, while `liquido` keeps the signed net.
            movidos += p->delta < 0 ? static_cast<std::uint64_t>(-p->delta) : static_cast<std::uint64_t>(p->delta);
            atual = p->indice;
        } else {
            auto& concluido = std::get<Concluido>(*mensagem);
            ++feitos;
            atual = concluido.indice;
            if (!concluido.resultado) {
                // Raises the stop flag and keeps only the first error. The `continue` skips the
                // sink, and failures from files still under way are dropped.
                c.parar.store(true, std::memory_order_relaxed);
                if (!primeira_falha) primeira_falha = std::move(concluido.resultado.error());
                continue;
            }
            if (*concluido.resultado) novos[lista[atual]->caminho] = std::move(**concluido.resultado);
            // With k = 60, this forces reports at the 25th, 50th and 60th finished file. Failed
            // files also count in `feitos`.
            forcar = feitos % LOTE_ARQUIVOS == 0 || feitos == k;
        }
        // After a failure nothing more is sent, though messages are still drained and successful
        // stamps still recorded.
        if (!primeira_falha && (movidos >= PASSO_BYTES || forcar)) {
            saida(progresso::Baixando{.total = k,
                                      .feitos = feitos,
                                      .arquivo = lista[atual]->caminho,
                                      .bytesTotal = bytes_total,
                                      .bytesFeitos = liquido_positivo()});
            movidos = 0;
        }
    }
    // Set before joining, so the count is in place even if `juntar` rethrows a worker's exception.
    bytes_baixados = liquido_positivo();
    equipe.juntar();
    if (primeira_falha) return std::unexpected(std::move(*primeira_falha));
    return {};
}

} // namespace orvalda::nucleo
