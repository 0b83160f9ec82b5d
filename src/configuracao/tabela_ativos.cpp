/*
 * Serves the embedded page files and their script digests to the shell. procurar binary-searches
 * the descriptor's key-ordered table and decompresses the matching Brotli stream afresh on every
 * call. descomprimir drives the streaming decoder until it reports success and rejects any bytes
 * left over. digestos_da_pagina collects the page's own digests first and then appends every
 * script digest.
 */
#include "configuracao/tabela_ativos.hpp"

#include <algorithm>
#include <brotli/decode.h>

namespace orvalda::configuracao {

std::optional<std::vector<std::uint8_t>> descomprimir(std::span<const std::uint8_t> fluxo) {
    // The decoder state is destroyed on every return path; if it cannot be created, the result is
    // nullopt.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> estado(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!estado) return std::nullopt;

    std::vector<std::uint8_t> saida;
    const std::uint8_t* entrada = fluxo.data();
    std::size_t resta_entrada = fluxo.size();
    for (;;) {
        const std::uint8_t* pedaco = nullptr;
        std::size_t tamanho = 0;
        // Let the decoder own the output buffer and copy out what it produced each round.
        std::size_t zero = 0;
        // With zero output space and no buffer, the decoder keeps what it produced internally, and
        // the loop below copies that out.
        auto resultado = BrotliDecoderDecompressStream(estado.get(), &resta_entrada, &entrada,
                                                       &zero, nullptr, nullptr);
        // TakeOutput can hand back the output in several chunks, so this drains all of it before
        // the result is checked.
        while (BrotliDecoderHasMoreOutput(estado.get())) {
            tamanho = 0;
            pedaco = BrotliDecoderTakeOutput(estado.get(), &tamanho);
            saida.insert(saida.end(), pedaco, pedaco + tamanho);
        }
        if (resultado == BROTLI_DECODER_RESULT_SUCCESS) break;
        // With zero output space, the decoder pauses here whenever it has produced output, so
        // another round must follow.
        if (resultado == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or the stream ended before its last meta-block
    }
    if (resta_entrada != 0) return std::nullopt;  // bytes after the stream
    return saida;
}

std::optional<std::vector<std::uint8_t>> FonteAtivos::procurar(std::string_view chave) const {
    auto ativos = descritor_.ativos;
    // lower_bound is valid only because the table is ordered by key bytes; the check below then
    // demands an exact match.
    auto it = std::lower_bound(ativos.begin(), ativos.end(), chave,
                               [](const Ativo& a, std::string_view c) { return a.chave < c; });
    if (it == ativos.end() || it->chave != chave) return std::nullopt;
    return descomprimir(it->fluxo);
}

std::vector<std::string> FonteAtivos::digestos_da_pagina(std::string_view chave) const {
    std::vector<std::string> digestos;
    // This is a linear scan, and every entry for the page is appended; a page with no entries gets
    // only the script digests.
    for (const auto& pagina : descritor_.digestos_por_pagina)
        if (pagina.pagina == chave)
            digestos.insert(digestos.end(), pagina.digestos.begin(), pagina.digestos.end());
    digestos.insert(digestos.end(), descritor_.digestos_scripts.begin(),
                    descritor_.digestos_scripts.end());
    return digestos;
}

} // namespace orvalda::configuracao
