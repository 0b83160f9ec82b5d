#include "nucleo/manifesto.hpp"

#include "nucleo/caminho.hpp"
#include "nucleo/registros_json.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace orvalda::nucleo {

namespace {

bool sha256_valido(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace

std::expected<Manifesto, MensagemErro> interpretar(std::string_view texto) {
    auto lido = manifesto_de_json(texto);
    if (!lido) return std::unexpected(fmt::format("o manifesto do servidor não é um JSON válido: {}", lido.error()));
    Manifesto& m = *lido;
    if (m.formato != 1)
        return std::unexpected(fmt::format(
            "o manifesto está no formato {}, e este launcher só entende o formato 1. Baixe o launcher novo.", m.formato));
    if (m.pastas.empty()) m.pastas.assign(PASTAS_GERENCIADAS.begin(), PASTAS_GERENCIADAS.end());
    for (const std::string& pasta : m.pastas)
        if (std::find(PASTAS_GERENCIADAS.begin(), PASTAS_GERENCIADAS.end(), pasta) == PASTAS_GERENCIADAS.end())
            return std::unexpected(fmt::format("o manifesto pede a pasta '{}', que o launcher não gerencia", pasta));

    std::unordered_set<std::string_view> vistos;
    vistos.reserve(m.arquivos.size());
    for (const Entrada& e : m.arquivos) {
        if (!validar_caminho(e.caminho))
            return std::unexpected(fmt::format("o manifesto tem um caminho inválido: '{}'", e.caminho));
        const std::string_view primeira = std::string_view(e.caminho).substr(0, e.caminho.find('/'));
        if (std::find(m.pastas.begin(), m.pastas.end(), primeira) == m.pastas.end())
            return std::unexpected(fmt::format("o manifesto lista '{}' fora das pastas que ele mesmo declara", e.caminho));
        if (!sha256_valido(e.sha256))
            return std::unexpected(fmt::format("o manifesto tem um sha256 inválido para '{}'", e.caminho));
        if (!vistos.insert(e.caminho).second)
            return std::unexpected(fmt::format("o manifesto lista '{}' duas vezes", e.caminho));
    }
    return std::move(m);
}

ResumoManifesto resumir_manifesto(const Manifesto& manifesto) {
    std::vector<NotaVersao> notas = manifesto.notas;
    const std::string_view propria = aparar_espacos(manifesto.nota);
    if (!propria.empty() && std::none_of(notas.begin(), notas.end(), [&](const NotaVersao& n) {
            return aparar_espacos(n.nota) == propria;
        })) {
        NotaVersao nova;
        nova.versao = manifesto.versao;
        nova.nota = manifesto.nota;
        notas.insert(notas.begin(), std::move(nova));
    }
    std::erase_if(notas, [](const NotaVersao& n) { return aparar_espacos(n.nota).empty(); });
    return ResumoManifesto{true, manifesto.versao, manifesto.gerado_em, manifesto.arquivos.size(), std::move(notas)};
}

} // namespace orvalda::nucleo
