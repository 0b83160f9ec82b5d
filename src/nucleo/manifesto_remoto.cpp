/*
 * Fetches the manifest and its signature document through the connection and verifies the
 * signature over the exact bytes received. Only then does it check UTF-8 and parse.
 * resumo_do_servidor runs this same path and keeps only the summary.
 */
#include "nucleo/manifesto_remoto.hpp"

#include "nucleo/manifesto.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>

namespace orvalda::nucleo {

std::expected<ManifestoBaixado, MensagemErro> buscar_manifesto(const Conexao& conexao, std::string_view endereco,
                                                               const ChavePublica& chave) {
    auto manifesto = buscar_se_existir(conexao, endereco);
    if (!manifesto) return std::unexpected(manifesto.error());
    // A fetch that failed passes its error up, while a fetch that found nothing gets its own
    // sentence.
    if (!*manifesto) return std::unexpected(fmt::format("{} não existe no servidor", endereco));

    // The signature lies beside the manifest: ".json" before any query or fragment becomes ".sig".
    std::size_t corte = std::min(endereco.find('?'), endereco.find('#'));
    if (corte == std::string_view::npos) corte = endereco.size();
    std::string_view antes = endereco.substr(0, corte);
    if (antes.size() <= 4 || !antes.ends_with(".json"))
        return std::unexpected(recusa_de_seguranca("endereço do manifesto não termina em .json"));
    std::string endereco_sig = fmt::format("{}.sig{}", antes.substr(0, antes.size() - 5), endereco.substr(corte));

    auto assinatura = buscar_se_existir(conexao, endereco_sig);
    if (!assinatura) return std::unexpected(assinatura.error());
    const std::string& bytes = **manifesto;
    // The signature is checked before the UTF-8 check and parsing, so no unverified byte reaches
    // the parser.
    if (auto conferida = conferir_assinatura(chave, bytes, *assinatura); !conferida)
        return std::unexpected(conferida.error());

    if (!utf8_valido(bytes)) return std::unexpected(MensagemErro("o manifesto do servidor não está em UTF-8"));
    auto lido = interpretar(bytes);
    if (!lido) return std::unexpected(lido.error());
    // The received bytes are moved out only after parsing, and the Manifesto holds its own texts.
    return ManifestoBaixado{std::move(**manifesto), std::move(*lido)};
}

std::expected<ResumoManifesto, MensagemErro> resumo_do_servidor(const Conexao& conexao, std::string_view endereco,
                                                                const ChavePublica& chave) {
    auto baixado = buscar_manifesto(conexao, endereco, chave);
    if (!baixado) return std::unexpected(baixado.error());
    return resumir_manifesto(baixado->manifesto);
}

} // namespace orvalda::nucleo
