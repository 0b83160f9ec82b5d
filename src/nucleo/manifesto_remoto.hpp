#pragma once
// The server manifest: fetched with its ".sig" document through the connection, trusted only
// after the signature passes, then read and validated. Nothing is written or cached.
#include <expected>
#include <string>
#include <string_view>

#include "nucleo/assinatura.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

struct ManifestoBaixado {
    std::string bytes;     // the document exactly as received
    Manifesto manifesto;   // validated
};

// `endereco` ends in ".json" before any '?' or '#'; the signature is that address with ".sig"
// in place of ".json", query and fragment kept.
std::expected<ManifestoBaixado, MensagemErro> buscar_manifesto(const Conexao& conexao, std::string_view endereco,
                                                               const ChavePublica& chave);

// The summary the pages show of the verified server manifest.
std::expected<ResumoManifesto, MensagemErro> resumo_do_servidor(const Conexao& conexao, std::string_view endereco,
                                                                const ChavePublica& chave);

} // namespace orvalda::nucleo
