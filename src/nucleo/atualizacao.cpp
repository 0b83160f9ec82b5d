#include "nucleo/atualizacao.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nucleo/conferencia.hpp"
#include "nucleo/limpeza.hpp"
#include "nucleo/manifesto_remoto.hpp"
#include "nucleo/registros_json.hpp"
#include "nucleo/texto.hpp"
#include "nucleo/trava.hpp"
#include "plataforma/leitura.hpp"

namespace orvalda::nucleo {

namespace {

namespace fs = std::filesystem;

struct Descritor {
    int fd = -1;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes `bytes` whole as the file's new content. They go to a sibling first, which then
// replaces the file in one step, so a run killed or failing while writing leaves the previous
// content; the error is the system's text.
std::expected<void, std::string> gravar_inteiro(const fs::path& arquivo, std::string_view bytes) {
    const fs::path novo = arquivo.parent_path() / ("." + arquivo.filename().string() + ".novo");
    auto falha = [&novo](int erro) {
        ::unlink(novo.c_str());
        return std::unexpected(std::system_category().message(erro));
    };
    Descritor d{::open(novo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (d.fd < 0) return std::unexpected(std::system_category().message(errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(d.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return falha(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(d.fd) != 0) return falha(errno);
    if (::close(std::exchange(d.fd, -1)) != 0) return falha(errno);
    if (::rename(novo.c_str(), arquivo.c_str()) != 0) return falha(errno);
    return {};
}

// A server manifest generated before the last applied one is refused; a local copy that does not
// read, or has no date, checks nothing.
std::expected<void, MensagemErro> conferir_idade(const fs::path& pasta_cliente, const Manifesto& servidor) {
    const auto local_bytes = plataforma::ler_arquivo_inteiro(pasta_cliente / ARQUIVO_MANIFESTO_LOCAL);
    if (!local_bytes) return {};
    const auto local = manifesto_de_json(*local_bytes);
    if (!local) return {};
    const std::string_view l = aparar_espacos(local->gerado_em);
    if (l.empty()) return {};
    const std::string_view s = aparar_espacos(servidor.gerado_em);
    // char_traits<char> compares as unsigned bytes; a prefix sorts first.
    if (s.compare(l) >= 0) return {};
    return std::unexpected(recusa_de_seguranca(fmt::format("o servidor mandou uma versão de {} e esta máquina já tem a de {}",
                                                           s.empty() ? std::string_view("data desconhecida") : s, l)));
}

std::expected<ResultadoAtualizacao, MensagemErro> executar(const fs::path& pasta_cliente,
                                                           std::string_view endereco_manifesto,
                                                           std::string_view endereco_base, const Conexao& conexao,
                                                           const ChavePublica& chave, const SaidaProgresso& saida,
                                                           const AjustesDownload& ajustes, Trava& trava) {
    std::error_code erro;
    fs::create_directories(pasta_cliente, erro);
    if (erro)
        return std::unexpected(
            fmt::format("não consegui criar a pasta do cliente {}: {}", pasta_cliente.string(), erro.message()));
    // One run at a time per folder: a second one waits here, before its first progress value, and
    // then finds in place whatever the first one put there.
    auto travada = travar(pasta_cliente / ARQUIVO_TRAVA_ATUALIZACAO);
    if (!travada) return std::unexpected(std::move(travada.error()));
    trava = std::move(*travada);
    saida(progresso::Manifesto{});

    if (auto r = conferir_endereco(conexao, endereco_base); !r) return std::unexpected(std::move(r.error()));
    auto baixado = buscar_manifesto(conexao, endereco_manifesto, chave);
    if (!baixado) return std::unexpected(std::move(baixado.error()));
    const Manifesto& m = baixado->manifesto;
    if (auto r = conferir_idade(pasta_cliente, m); !r) return std::unexpected(std::move(r.error()));

    MapaCarimbos antigos;
    if (const auto bytes = plataforma::ler_arquivo_inteiro(pasta_cliente / ARQUIVO_CARIMBOS_LOCAIS))
        if (auto lidos = carimbos_de_json(*bytes)) antigos = std::move(*lidos);
    MapaCarimbos novos;

    // Check.
    const std::uint64_t n = m.arquivos.size();
    saida(progresso::Conferindo{.total = n, .feitos = 0});
    std::vector<ResultadoConferencia> resultados;
    if (n > 0) {
        VagasConferencia vagas(n);
        if (auto r = conferir_em_paralelo(m.arquivos, antigos, pasta_cliente, vagas, saida); !r)
            return std::unexpected(std::move(r.error()));
        auto coletados = coletar_conferencias(std::move(vagas));
        if (!coletados) return std::unexpected(std::move(coletados.error()));
        resultados = std::move(*coletados);
    }

    // Stamps of the files known to be right; the others are to be downloaded.
    std::vector<const Entrada*> lista;
    for (std::size_t i = 0; i < resultados.size(); ++i) {
        const Entrada& entrada = m.arquivos[i];
        auto& resultado = resultados[i];
        if (resultado.precisa_baixar) {
            lista.push_back(&entrada);
        } else if (resultado.carimbo) {
            novos[entrada.caminho] = std::move(*resultado.carimbo);
        } else if (const auto antigo = antigos.find(entrada.caminho); antigo != antigos.end()) {
            novos[entrada.caminho] = antigo->second;
        }
    }

    // Download.
    std::uint64_t bytes_baixados = 0;
    if (!lista.empty()) {
        std::uint64_t bytes_total = 0;
        for (const Entrada* e : lista) bytes_total += e->tamanho;
        saida(progresso::Baixando{.total = lista.size(),
                                  .feitos = 0,
                                  .arquivo = lista.front()->caminho,
                                  .bytesTotal = bytes_total,
                                  .bytesFeitos = 0});
        if (auto r = baixar_em_paralelo(lista, conexao, pasta_cliente, endereco_base, novos, bytes_total, saida,
                                        bytes_baixados, ajustes);
            !r)
            return std::unexpected(std::move(r.error()));
    }

    // Clean-up.
    auto removidos = limpar_pastas(pasta_cliente, m);
    if (!removidos) return std::unexpected(std::move(removidos.error()));
    saida(progresso::Limpando{.removidos = *removidos});

    // State files: the manifest as the server sent it, then the stamps (a failure of the latter
    // only costs hashing on the next run).
    if (auto r = gravar_inteiro(pasta_cliente / ARQUIVO_MANIFESTO_LOCAL, baixado->bytes); !r)
        return std::unexpected(fmt::format("não consegui gravar o {}: {}", ARQUIVO_MANIFESTO_LOCAL, r.error()));
    (void)gravar_inteiro(pasta_cliente / ARQUIVO_CARIMBOS_LOCAIS, carimbos_para_json(novos));

    saida(progresso::Pronto{.versao = m.versao, .baixados = lista.size(), .bytesBaixados = bytes_baixados});
    return ResultadoAtualizacao{.versao = m.versao,
                                .arquivos = n,
                                .baixados = lista.size(),
                                .bytesBaixados = bytes_baixados,
                                .removidos = *removidos};
}

} // namespace

std::expected<ResultadoAtualizacao, MensagemErro> atualizar_cliente(const fs::path& pasta_cliente,
                                                                    std::string_view endereco_manifesto,
                                                                    std::string_view endereco_base,
                                                                    const Conexao& conexao, const ChavePublica& chave,
                                                                    const SaidaProgresso& saida,
                                                                    const AjustesDownload& ajustes) {
    // Held until the run's last value has gone out, so that a run waiting for the folder starts
    // only after it.
    Trava trava;
    auto resultado = executar(pasta_cliente, endereco_manifesto, endereco_base, conexao, chave, saida, ajustes, trava);
    if (!resultado) saida(progresso::Erro{.mensagem = resultado.error()});
    return resultado;
}

} // namespace orvalda::nucleo
