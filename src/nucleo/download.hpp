#pragma once
// The download phase of a client update: fetches every file the check found wrong or missing,
// with up to 8 worker threads sharing one `Conexao`, each on a `Ligacao` of its own that stays
// connected from one of its files to the next.
//
// Each file goes to a ".parcial" file beside its target, is compared with the manifest's size and
// SHA-256 digest (computed while it is written), and only then takes the target's place; a file
// gets up to 3 attempts, 400 ms and 800 ms apart, and every failed attempt takes back exactly the
// bytes it reported. The calling thread alone records the stamps and calls the sink; the first
// failure stops the workers between files, while files already under way finish and keep their
// stamps. Every worker has ended when `baixar_em_paralelo` returns or throws.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/conexao.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/progresso.hpp"
#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

// The pause after failed attempt a is a × `pausa` (the product waits 400 ms, then 800 ms).
struct AjustesDownload {
    std::chrono::milliseconds pausa{400};
};

// Workers for K files: min(K, 8), whatever the machine.
unsigned trabalhadores_download(std::size_t k);

// Downloads `lista` (at least one entry, in manifest order) and records in `novos` the stamp of
// every file put in place. Sends `baixando` after each 512 KiB moved, after every 25th file and
// after the last, until the first failure. `bytes_baixados` receives the net byte count (never
// below 0) whatever the outcome. Throws InvarianteQuebrada when a worker cannot start or ends
// abnormally.
std::expected<void, MensagemErro> baixar_em_paralelo(std::span<const Entrada* const> lista, const Conexao& conexao,
                                                     const std::filesystem::path& pasta_cliente,
                                                     std::string_view base, MapaCarimbos& novos,
                                                     std::uint64_t bytes_total, const SaidaProgresso& saida,
                                                     std::uint64_t& bytes_baixados,
                                                     const AjustesDownload& ajustes = {});

// Bytes written (> 0) or taken back by a failed attempt (<= 0).
using DeltaBytes = std::function<void(std::int64_t)>;

// One file, with its attempts: the new stamp, no stamp (in place, but its metadata could not be
// read afterwards), or the failure.
std::expected<std::optional<Carimbo>, MensagemErro> baixar_entrada(const Conexao& conexao,
                                                                   const std::filesystem::path& pasta_cliente,
                                                                   std::string_view base, const Entrada& entrada,
                                                                   const DeltaBytes& progresso,
                                                                   const AjustesDownload& ajustes = {});
// The same on the calling thread's own `Ligacao`.
std::expected<std::optional<Carimbo>, MensagemErro> baixar_entrada(Ligacao& ligacao,
                                                                   const std::filesystem::path& pasta_cliente,
                                                                   std::string_view base, const Entrada& entrada,
                                                                   const DeltaBytes& progresso,
                                                                   const AjustesDownload& ajustes = {});

// The file's address: `base`, a "/" when it does not end in one, then `caminho` with every byte
// but A-Z a-z 0-9 ( ) + , - . / @ _ ~ written as "%XX" (upper-case hexadecimal).
std::string endereco_do_arquivo(std::string_view base, std::string_view caminho);

} // namespace orvalda::nucleo
