// Any bytes through the generic reader, the record readers and the manifest check. Beyond not
// crashing, what reads must write back to text that reads to the same thing.
#include "nucleo/json.hpp"
#include "nucleo/manifesto.hpp"
#include "nucleo/registros_json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    using namespace orvalda::nucleo;
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    if (const auto valor = json::ler(texto)) {
        const auto de_novo = json::ler(json::escrever(*valor));
        exigir(de_novo.has_value() && *de_novo == *valor);
    } else {
        exigir(valor.error().find(" at line ") != std::string::npos);
    }

    if (const auto m = manifesto_de_json(texto)) {
        exigir(json::ler(resumo_para_json(resumir_manifesto(*m))).has_value());
    }
    (void)interpretar(texto);

    if (const auto carimbos = carimbos_de_json(texto)) {
        const auto de_novo = carimbos_de_json(carimbos_para_json(*carimbos));
        exigir(de_novo.has_value() && de_novo->size() == carimbos->size());
        for (const auto& [caminho, c] : *carimbos) {
            const auto it = de_novo->find(caminho);
            exigir(it != de_novo->end() && it->second.tamanho == c.tamanho && it->second.mtime == c.mtime &&
                   it->second.sha256 == c.sha256);
        }
    }
    return 0;
}
