/*
 * Implements the short commands that read the client folder or open links. pasta_cliente and
 * versao_cliente resolve the client folder again on each call. versao_cliente reports a missing,
 * unreadable or unparsable local manifest as an empty summary, not as an error. abrir_no_navegador
 * hands an address to the system browser only after endereco_de_navegador_aceito accepts it.
 */
#include "lib/comandos_pequenos.hpp"

#include "lib/dados.hpp"
#include "nucleo/manifesto.hpp"
#include "nucleo/registros_json.hpp"
#include "nucleo/texto.hpp"
#include "plataforma/leitura.hpp"
#include "plataforma/processos.hpp"

#include <fmt/format.h>

namespace orvalda::lib {
namespace {

constexpr std::size_t kMaximoEndereco = 2000;
// Only these punctuation bytes, along with ASCII letters and digits, are accepted. Spaces, quotes,
// "<", ">", backslashes and non-ASCII bytes are refused, while "%" lets percent-encoded bytes
// through.
constexpr std::string_view kPontuacaoAceita = "-._~:/?#[]@!$&()*+,;=%";

} // namespace

std::expected<std::string, MensagemErro> pasta_cliente() {
    // Paths here are bytes; the pages receive them as UTF-8 text, bad sequences as U+FFFD.
    auto pasta = resolver_pasta_cliente();
    if (!pasta) return std::unexpected(pasta.error());
    return nucleo::utf8_reparado(pasta->string());
}

std::expected<nucleo::ResumoManifesto, MensagemErro> versao_cliente() {
    auto pasta = resolver_pasta_cliente();
    if (!pasta) return std::unexpected(pasta.error());

    // Missing, a folder, or failing half-way: all of them read as "no usable manifest".
    const auto texto = plataforma::ler_arquivo_inteiro(*pasta / "manifesto.local.json");
    if (!texto) return nucleo::ResumoManifesto{};

    auto manifesto = nucleo::manifesto_de_json(*texto);
    // A manifest that cannot be parsed also reads as an empty summary.
    if (!manifesto) return nucleo::ResumoManifesto{};
    return nucleo::resumir_manifesto(*manifesto);
}

bool endereco_de_navegador_aceito(std::string_view endereco) {
    if (endereco.size() < 8 || !endereco.starts_with("https://")) return false;
    // The limit counts bytes: 2000 passes, 2001 is refused.
    if (endereco.size() > kMaximoEndereco) return false;
    for (const char c : endereco) {
        const bool letra_ou_digito = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letra_ou_digito && kPontuacaoAceita.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::expected<void, MensagemErro> abrir_no_navegador(const std::string& url) {
    if (!endereco_de_navegador_aceito(url)) return std::unexpected(fmt::format("endereço recusado: {}", url));
    if (auto aberto = plataforma::abrir_no_navegador_do_sistema(url); !aberto) {
        return std::unexpected(fmt::format("não consegui abrir o navegador: {}", aberto.error()));
    }
    return {};
}

} // namespace orvalda::lib
