/*
 * Keeps the launcher's session token and interface language as files under the user's data folder,
 * joined with a fixed identifier. The session token is sealed through plataforma::ProtecaoDados
 * with a key file kept in the configuration folder. Reading unseals it, falls back to plain text
 * when unsealing fails, checks UTF-8, trims, requires 64 hex digits and re-seals a plain file. The
 * language file is plain text checked against four codes. Both writers create the folder first and
 * then write the whole file with gravar_arquivo.
 */
#include "lib/dados.hpp"

#include "nucleo/texto.hpp"
#include "plataforma/leitura.hpp"
#include "plataforma/pastas.hpp"
#include "plataforma/protecao.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <span>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvalda::lib {
namespace {

constexpr std::string_view kIdentificador = "com.orvalda.jogo";
constexpr std::string_view kUtf8Invalido = "stream did not contain valid UTF-8";

std::string texto_errno(int codigo) { return std::system_category().message(codigo); }


// The key that seals the session file lives in the user's configuration folder, apart from
// the file it protects.
plataforma::ProtecaoDados protecao_do_usuario() {
    auto pasta = plataforma::pasta_configuracao_do_usuario();
    // Without a configuration folder the key file goes under the temporary folder, so sealing
    // still has somewhere to keep its key.
    std::filesystem::path base = pasta ? *pasta : plataforma::pasta_temporaria_do_usuario();
    return plataforma::ProtecaoDados(base / kIdentificador / "protecao.chave");
}

// Creates or truncates the file and writes `bytes` in one operation.
std::expected<void, std::string> gravar_arquivo(const std::filesystem::path& caminho,
                                                std::span<const std::uint8_t> bytes) {
    // Mode 0600 applies only when the file is newly created; O_TRUNC on an existing file keeps its
    // current permissions. O_CLOEXEC keeps the descriptor out of any program started with exec.
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(texto_errno(errno));
    std::size_t escritos = 0;
    // write may store fewer bytes than asked, so the loop resumes from escritos until all are
    // written. An empty span skips the loop and leaves an empty file.
    while (escritos < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + escritos, bytes.size() - escritos);
        if (n < 0) {
            // A write interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            // errno is saved before close, because close may overwrite it.
            const int codigo = errno;
            ::close(fd);
            return std::unexpected(texto_errno(codigo));
        }
        escritos += static_cast<std::size_t>(n);
    }
    // A failing close is reported too, since a write error may only show up there.
    if (::close(fd) != 0) return std::unexpected(texto_errno(errno));
    return {};
}

// Views the text's own bytes without copying; the span is valid only while the text's storage
// lives.
std::span<const std::uint8_t> como_bytes(std::string_view texto) {
    return {reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()};
}

std::expected<void, MensagemErro> proteger_e_gravar(const std::filesystem::path& arquivo,
                                                    std::string_view token) {
    auto protegido = protecao_do_usuario().proteger(como_bytes(token));
    if (!protegido) return std::unexpected(fmt::format("não foi possível persistir a sessão: {}", protegido.error()));
    if (auto gravado = gravar_arquivo(arquivo, *protegido); !gravado) {
        return std::unexpected(fmt::format("não foi possível persistir a sessão: {}", gravado.error()));
    }
    return {};
}

} // namespace

// Exactly 64 characters, each a hex digit of either case, with no normalisation: 64 'A's pass,
// while 63 digits or any surrounding space fail.
bool token_valido(std::string_view token) {
    if (token.size() != 64) return false;
    for (const char c : token) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Exact, case-sensitive match: "PT" and " pt" are rejected, so readers trim before they check.
bool idioma_valido(std::string_view codigo) {
    return codigo == "pt" || codigo == "en" || codigo == "es" || codigo == "ru";
}

std::expected<std::filesystem::path, MensagemErro> pasta_dados() {
    auto raiz = plataforma::pasta_dados_do_usuario();
    if (!raiz) {
        return std::unexpected(fmt::format("não foi possível localizar os dados do aplicativo: {}", raiz.error()));
    }
    return *raiz / kIdentificador;
}

std::expected<std::filesystem::path, MensagemErro> resolver_pasta_cliente() {
    auto pasta = pasta_dados();
    // The error is passed on unchanged, since both sides have the same expected type.
    if (!pasta) return pasta;
    return *pasta / "cliente";
}

std::expected<std::filesystem::path, MensagemErro> resolver_arquivo_sessao() {
    auto pasta = pasta_dados();
    if (!pasta) return pasta;
    return *pasta / "sessao.token";
}

std::expected<std::optional<std::string>, MensagemErro> sessao_ler() {
    auto arquivo = resolver_arquivo_sessao();
    if (!arquivo) return std::unexpected(arquivo.error());

    const auto lido = plataforma::ler_arquivo_inteiro(*arquivo);
    if (!lido) {
        // A missing file means no remembered session, not a failure.
        if (lido.error().ausente()) return std::optional<std::string>{};
        return std::unexpected(fmt::format("não foi possível ler a sessão persistida: {}", lido.error().texto));
    }

    auto aberto = protecao_do_usuario().desproteger(como_bytes(*lido));
    // Any unsealing failure sends the raw bytes down the plain-text path, which then has to pass
    // the same UTF-8 and format checks.
    const bool era_simples = !aberto.has_value();
    const std::string guardado = era_simples ? *lido : std::string(aberto->begin(), aberto->end());
    if (!nucleo::utf8_valido(guardado)) {
        return std::unexpected(fmt::format("não foi possível ler a sessão persistida: {}", kUtf8Invalido));
    }
    // Trimming lets a plain token written with a trailing line end, for example, still pass the
    // 64-digit check.
    const std::string token(nucleo::aparar_espacos(guardado));
    if (!token_valido(token)) return std::unexpected(MensagemErro("a sessão persistida tem formato inválido"));

    // A token of an earlier release, kept as plain text, is sealed now; if that fails the
    // plain file simply stays as it was.
    if (era_simples) (void)proteger_e_gravar(*arquivo, token);
    return std::optional<std::string>(token);
}

std::expected<void, MensagemErro> sessao_gravar(const std::optional<std::string>& token) {
    auto arquivo = resolver_arquivo_sessao();
    if (!arquivo) return std::unexpected(arquivo.error());

    if (!token) {
        // Only the file itself; whatever else stands under its name is a failure to delete.
        if (::unlink(arquivo->c_str()) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("não foi possível apagar a sessão persistida: {}", texto_errno(errno)));
        return {};
    }
    // The token is checked as given, without trimming, so surrounding spaces make it invalid.
    if (!token_valido(*token)) return std::unexpected(MensagemErro("o token de sessão tem formato inválido"));

    std::error_code erro;
    // create_directories also succeeds when the folder already exists.
    std::filesystem::create_directories(arquivo->parent_path(), erro);
    if (erro) return std::unexpected(fmt::format("não foi possível criar a pasta da sessão: {}", erro.message()));
    return proteger_e_gravar(*arquivo, *token);
}

std::expected<std::optional<std::string>, MensagemErro> idioma_ler() {
    auto pasta = pasta_dados();
    if (!pasta) return std::unexpected(pasta.error());

    const auto texto = plataforma::ler_arquivo_inteiro(*pasta / "idioma.txt");
    // A missing or unreadable file and invalid UTF-8 all give "no language" instead of an error;
    // only failing to resolve the data folder is an error.
    if (!texto || !nucleo::utf8_valido(*texto)) return std::optional<std::string>{};
    const std::string codigo(nucleo::aparar_espacos(*texto));
    if (!idioma_valido(codigo)) return std::optional<std::string>{};
    return std::optional<std::string>(codigo);
}

std::expected<void, MensagemErro> idioma_gravar(const std::string& idioma) {
    auto pasta = pasta_dados();
    if (!pasta) return std::unexpected(pasta.error());
    return gravar_idioma(*pasta, idioma);
}

std::expected<void, MensagemErro> gravar_idioma(const std::filesystem::path& pasta,
                                                std::string_view codigo) {
    // The code is validated before any folder is created, so an unknown code leaves the disk
    // untouched.
    if (!idioma_valido(codigo)) return std::unexpected(fmt::format("idioma desconhecido: {}", codigo));
    std::error_code erro;
    std::filesystem::create_directories(pasta, erro);
    if (erro) return std::unexpected(fmt::format("não foi possível criar a pasta de dados: {}", erro.message()));
    // The code is written exactly as received, with no line end.
    if (auto gravado = gravar_arquivo(pasta / "idioma.txt", como_bytes(codigo)); !gravado) {
        return std::unexpected(fmt::format("não foi possível gravar o idioma: {}", gravado.error()));
    }
    return {};
}

} // namespace orvalda::lib
