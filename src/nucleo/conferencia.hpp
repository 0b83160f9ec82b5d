#pragma once
// The check phase of a client update: decides for every manifest entry whether the local file is
// already right, with a pool of worker threads.
//
// A file whose size, modification time and digest match the stamp of the previous run is taken as
// unchanged without being read; any other regular file of the right size is hashed with SHA-256.
// The workers borrow the entries, the old stamps and the client folder read-only; the calling
// thread alone fills the slots and calls the sink. Every worker has ended when
// `conferir_em_paralelo` returns or throws.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "nucleo/mensagem_erro.hpp"
#include "nucleo/progresso.hpp"
#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

// The outcome of one entry. Three forms occur: must be downloaded (no stamp); unchanged, its old
// stamp matched without reading the file (no stamp); verified by hashing (the new stamp).
struct ResultadoConferencia {
    bool precisa_baixar = false;
    std::optional<Carimbo> carimbo;
};

// One place per entry, filled in entry order whatever the order of completion. A place is one
// byte; the stamps of hashed files, the only results that carry one, are kept apart. Setting up
// the places of a large client so touches little fresh memory, whose every page costs a fault,
// which on some machines takes longer than checking an unchanged file.
class VagasConferencia {
public:
    explicit VagasConferencia(std::size_t n) : estados_(n, 0) {}

    std::size_t size() const { return estados_.size(); }
    // The result in place i, or none while the place is empty.
    std::optional<ResultadoConferencia> operator[](std::size_t i) const;
    // Puts `resultado` in place i, replacing what was there.
    void guardar(std::size_t i, ResultadoConferencia resultado);

private:
    friend std::expected<std::vector<ResultadoConferencia>, MensagemErro> coletar_conferencias(VagasConferencia);

    static constexpr std::uint8_t CHEIA = 1, BAIXAR = 2, CARIMBADA = 4;
    std::vector<std::uint8_t> estados_;
    std::unordered_map<std::size_t, Carimbo> carimbos_;  // by place, for the places marked CARIMBADA
};

// Workers for n entries when the platform reports `paralelos` threads (0: it cannot tell):
// min(n, P) with P = `paralelos` capped at 8, or 4 when unknown.
unsigned trabalhadores_conferencia(std::size_t n, unsigned paralelos);

// How many consecutive entries a worker claims at once when `restantes` are still unclaimed and
// `trabalhadores` share them: a quarter of an even share, at most 32, at least 1.
std::size_t tamanho_da_corrida(std::size_t restantes, unsigned trabalhadores);

// Checks `entradas` (at least one) into `vagas` (as many empty places). Sends `conferindo` after
// every 20th result and after the last, until the first failure; from then on the workers stop
// between files, and the first failure is returned once every worker has ended.
// Throws InvarianteQuebrada when a worker cannot start or ends abnormally.
std::expected<void, MensagemErro> conferir_em_paralelo(std::span<const Entrada> entradas,
                                                       const MapaCarimbos& antigos,
                                                       const std::filesystem::path& pasta_cliente,
                                                       VagasConferencia& vagas,
                                                       const SaidaProgresso& saida);

// Looks at one local file: its metadata, then (unless the old stamp vouches for it) its digest.
// Thread-safe; holds one 256 KiB buffer while hashing.
std::expected<ResultadoConferencia, MensagemErro> conferir_arquivo(const Entrada& entrada,
                                                                   const Carimbo* antigo,
                                                                   const std::filesystem::path& caminho);

// The results in entry order, or "a conferência parou no meio" when a place is still empty.
std::expected<std::vector<ResultadoConferencia>, MensagemErro> coletar_conferencias(VagasConferencia vagas);

// The modification time of a file's metadata as nanoseconds since 1970-01-01 UTC: 0 before that
// instant, at most 2^64 - 1.
std::uint64_t nanossegundos_desde_1970(std::int64_t segundos, std::int64_t nanossegundos);

// True when two hexadecimal digests are equal ignoring the case of ASCII letters.
bool mesmo_resumo(std::string_view a, std::string_view b);

} // namespace orvalda::nucleo
