#pragma once
// The whole client update: brings the client folder in line with the signed server manifest.
//
// Phases, each reported to the sink in this order: manifest fetch and age check, check of every
// listed file (unchanged files are known by their stamps without being read), download of the
// wrong or missing ones, clean-up of unlisted files in the declared managed folders, and the two
// state files "manifesto.local.json" (the server's exact bytes) and "carimbos.local.json" (the
// stamps), rewritten whole at the end of every successful run. A failed run leaves what it had
// done in place and both state files as they were, and its last progress value is `erro` with the
// returned message. A broken invariant throws instead, without `erro`.
//
// At most one run works on a client folder at a time, in this process or any other: a run holds
// the lock of "atualizacao.trava" in the folder from just after creating the folder until its
// last progress value, and a second run waits for it (blocking its thread, sending nothing) and
// then runs as usual. The lock file lies outside the managed folders, so the clean-up never sees
// it, and the system frees it when the holder dies.
//
// Runs on the calling thread, which alone calls the sink; the pools' workers have all ended when
// this returns.
#include <expected>
#include <filesystem>
#include <string_view>

#include "nucleo/assinatura.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/download.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/progresso.hpp"
#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

inline constexpr std::string_view ARQUIVO_MANIFESTO_LOCAL = "manifesto.local.json";
inline constexpr std::string_view ARQUIVO_CARIMBOS_LOCAIS = "carimbos.local.json";
inline constexpr std::string_view ARQUIVO_TRAVA_ATUALIZACAO = "atualizacao.trava";

std::expected<ResultadoAtualizacao, MensagemErro> atualizar_cliente(const std::filesystem::path& pasta_cliente,
                                                                    std::string_view endereco_manifesto,
                                                                    std::string_view endereco_base,
                                                                    const Conexao& conexao, const ChavePublica& chave,
                                                                    const SaidaProgresso& saida,
                                                                    const AjustesDownload& ajustes = {});

} // namespace orvalda::nucleo
