#include "nucleo/manifesto.hpp"

#include "nucleo/caminho.hpp"
#include "nucleo/registros_json.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvalda::nucleo {

namespace {

// Eight digits at a time, without a branch per digit (digests are random: a branch on each
// would mispredict). A byte passes when it is ASCII and lies in '0'-'9' or, with the case bit
// set, in 'a'-'f'; no sum below carries into the next byte, since every byte is below 0x80.
bool sha256_valido(std::string_view s) {
    if (s.size() != 64) return false;
    constexpr std::uint64_t U = 0x0101010101010101ull, H = 0x8080808080808080ull;
    const auto entre = [](std::uint64_t v, unsigned char menor, unsigned char maior) {
        return (v + U * (0x80 - menor)) & ~(v + U * (0x7F - maior)) & H;
    };
    std::uint64_t falhas = 0;
    for (std::size_t i = 0; i < 64; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        const std::uint64_t ascii = v & H;
        const std::uint64_t limpo = v & ~H;
        falhas |= ascii | (H & ~(entre(limpo, '0', '9') | entre(limpo | U * 0x20, 'a', 'f')));
    }
    return falhas == 0;
}

// Examines each entry the moment the reader has it, while its bytes are in the cache, and keeps
// what the checks need: whether the path is valid, which managed folder its first part names,
// whether the digest has the right form and whether an earlier entry had the same path. The
// verdicts are then given in the order of the rules, once the whole text has read.
class ExameEntradas final : public ObservadorEntradas {
public:
    struct Ficha {
        std::int8_t pasta;  // index in PASTAS_GERENCIADAS, or -1
        bool caminho_valido;
        bool sha256_valido;
        bool repete = false;
    };

    void entrada_lida(const std::vector<Entrada>& entradas, std::size_t indice) override {
        const Entrada& e = entradas[indice];
        const std::string_view primeira = std::string_view(e.caminho).substr(0, e.caminho.find('/'));
        std::int8_t pasta = -1;
        for (std::size_t k = 0; k < PASTAS_GERENCIADAS.size(); ++k)
            if (primeira == PASTAS_GERENCIADAS[k]) pasta = static_cast<std::int8_t>(k);
        fichas_.push_back(Ficha{pasta, caminho_valido(e.caminho), sha256_valido(e.sha256)});
        const std::uint64_t h = espalhar(e.caminho);
        hashes_.push_back(h);
        // The table outgrows the cache on large manifests: ask for the slot now and test the
        // path a few entries later, when the slot has arrived.
        if (!lugares_.empty()) __builtin_prefetch(&lugares_[h & (lugares_.size() - 1)]);
        if (indice >= ATRASO) inserir(entradas, indice - ATRASO);
    }

    // Tests the entries still waiting; then every entry's verdict is known.
    const std::vector<Ficha>& concluir(const std::vector<Entrada>& entradas) {
        for (std::size_t j = entradas.size() > ATRASO ? entradas.size() - ATRASO : 0; j < entradas.size(); ++j)
            inserir(entradas, j);
        return fichas_;
    }

private:
    static constexpr std::size_t ATRASO = 8;

    // The paths seen so far: an open-addressing table of entry indices, at most half full, so that a
    // test costs one probe on average and nothing is allocated per path.
    struct Lugar {
        std::uint32_t marca = 0;
        std::uint32_t indice_mais_um = 0; // 0: free
    };

    static std::uint64_t espalhar(std::string_view s) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t v;
            std::memcpy(&v, s.data() + i, 8);
            h = (h ^ v) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        std::uint64_t v = 0;
        std::memcpy(&v, s.data() + i, s.size() - i);
        h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 29);
    }

    // Puts entry `indice` in the table, or marks it when an earlier entry has the same path.
    // Entries arrive here in list order.
    void inserir(const std::vector<Entrada>& entradas, std::size_t indice) {
        if ((indice + 1) * 2 > lugares_.size()) {
            lugares_.assign(std::max<std::size_t>(64, lugares_.size() * 2), Lugar{});
            for (std::size_t j = 0; j < indice; ++j)
                if (!fichas_[j].repete) por(hashes_[j], j);
        }
        const std::uint64_t h = hashes_[indice];
        const auto marca = static_cast<std::uint32_t>(h >> 32);
        const std::string& caminho = entradas[indice].caminho;
        const std::size_t mascara = lugares_.size() - 1;
        for (std::size_t k = h & mascara;; k = (k + 1) & mascara) {
            Lugar& l = lugares_[k];
            if (l.indice_mais_um == 0) {
                l = Lugar{marca, static_cast<std::uint32_t>(indice + 1)};
                return;
            }
            if (l.marca == marca && entradas[l.indice_mais_um - 1].caminho == caminho) {
                fichas_[indice].repete = true;
                return;
            }
        }
    }

    void por(std::uint64_t h, std::size_t indice) {
        const std::size_t mascara = lugares_.size() - 1;
        for (std::size_t k = h & mascara;; k = (k + 1) & mascara) {
            if (lugares_[k].indice_mais_um == 0) {
                lugares_[k] = Lugar{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(indice + 1)};
                return;
            }
        }
    }

    std::vector<Ficha> fichas_;
    std::vector<std::uint64_t> hashes_;
    std::vector<Lugar> lugares_;
};

} // namespace

std::expected<Manifesto, MensagemErro> interpretar(std::string_view texto) {
    ExameEntradas exame;
    auto lido = manifesto_de_json(texto, exame);
    if (!lido) return std::unexpected(fmt::format("o manifesto do servidor não é um JSON válido: {}", lido.error()));
    Manifesto& m = *lido;
    if (m.formato != 1)
        return std::unexpected(fmt::format(
            "o manifesto está no formato {}, e este launcher só entende o formato 1. Baixe o launcher novo.", m.formato));
    if (m.pastas.empty()) m.pastas.assign(PASTAS_GERENCIADAS.begin(), PASTAS_GERENCIADAS.end());
    bool declarada[PASTAS_GERENCIADAS.size()] = {};
    for (const std::string& pasta : m.pastas) {
        const auto it = std::find(PASTAS_GERENCIADAS.begin(), PASTAS_GERENCIADAS.end(), pasta);
        if (it == PASTAS_GERENCIADAS.end())
            return std::unexpected(fmt::format("o manifesto pede a pasta '{}', que o launcher não gerencia", pasta));
        declarada[it - PASTAS_GERENCIADAS.begin()] = true;
    }

    // Every declared folder is a managed one, so an entry lies inside a declared folder exactly
    // when its first part names a managed folder that was declared.
    const auto& fichas = exame.concluir(m.arquivos);
    for (std::size_t i = 0; i < m.arquivos.size(); ++i) {
        const ExameEntradas::Ficha& f = fichas[i];
        if (f.caminho_valido && f.pasta >= 0 && declarada[f.pasta] && f.sha256_valido && !f.repete) continue;
        const std::string& caminho = m.arquivos[i].caminho;
        if (!f.caminho_valido) return std::unexpected(fmt::format("o manifesto tem um caminho inválido: '{}'", caminho));
        if (f.pasta < 0 || !declarada[f.pasta])
            return std::unexpected(fmt::format("o manifesto lista '{}' fora das pastas que ele mesmo declara", caminho));
        if (!f.sha256_valido) return std::unexpected(fmt::format("o manifesto tem um sha256 inválido para '{}'", caminho));
        return std::unexpected(fmt::format("o manifesto lista '{}' duas vezes", caminho));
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
