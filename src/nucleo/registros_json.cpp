/*
 * Reads and writes the engine's records as JSON through json::Leitor and plain string appends.
 * Each record reader pairs a shape table of field names with two callbacks: one maps a key to its
 * index in that table, and the other reads the value for that index into the matching member. List
 * readers append an element before reading into it. The manifest reader can hand each finished
 * entry to an ObservadorEntradas. Writers append fixed keys in a fixed order, integers in decimal
 * and texts through json::escrever_texto.
 */
#include "nucleo/registros_json.hpp"

#include <string>

namespace orvalda::nucleo {

namespace {

// A field's position here is the index its key callback returns and its value callback switches
// on. The manifest's key callback returns CampoManifesto values as these indices, so this order
// and that enumeration's must stay in step.
constexpr json::CampoForma CAMPOS_MANIFESTO[] = {
    {"formato", false}, {"versao", true}, {"gerado_em", false}, {"pastas", false},
    {"arquivos", true}, {"total_bytes", false}, {"nota", false}, {"notas", false}};
constexpr json::Forma FORMA_MANIFESTO{"struct Manifesto", "struct Manifesto with 8 elements", CAMPOS_MANIFESTO};

// Index 0 is caminho, 1 is tamanho and 2 is sha256, which is what the switch in entrada_de_json
// assumes; its default case takes index 2.
constexpr json::CampoForma CAMPOS_ENTRADA[] = {{"caminho", true}, {"tamanho", true}, {"sha256", true}};
constexpr json::Forma FORMA_ENTRADA{"struct Entrada", "struct Entrada with 3 elements", CAMPOS_ENTRADA};

// nota_de_json indexes its array of six text members by this order.
constexpr json::CampoForma CAMPOS_NOTA[] = {{"versao", true}, {"data", false}, {"nota", false},
                                            {"en", false},    {"es", false},   {"ru", false}};
constexpr json::Forma FORMA_NOTA{"struct NotaVersao", "struct NotaVersao with 6 elements", CAMPOS_NOTA};

constexpr json::CampoForma CAMPOS_CARIMBO[] = {{"tamanho", true}, {"mtime", true}, {"sha256", true}};
constexpr json::Forma FORMA_CARIMBO{"struct Carimbo", "struct Carimbo with 3 elements", CAMPOS_CARIMBO};

// The index of `chave` among the fields, compared byte for byte.
int indice_em(std::span<const json::CampoForma> campos, std::string_view chave) {
    for (std::size_t i = 0; i < campos.size(); ++i)
        if (campos[i].nome == chave) return static_cast<int>(i);
    return -1;
}

bool textos_de_json(json::Leitor& leitor, std::vector<std::string>& textos) {
    // Each element is appended before it is read. On failure the half-read element stays, but the
    // failure ends the whole read.
    return leitor.ler_lista([&](json::Leitor& l) { return l.ler_texto(textos.emplace_back()); });
}

// Keys and integers are plain ASCII: written straight.
void chave(std::string& saida, std::string_view nome) {
    saida.push_back('"');
    saida += nome;
    saida += "\":";
}

// std::to_string of an unsigned value writes decimal digits only, with no sign.
void inteiro(std::string& saida, std::uint64_t v) { saida += std::to_string(v); }

// Declared here because its definition follows the public manifesto_de_json overloads that call
// it.
std::expected<Manifesto, MensagemErro> ler_manifesto(std::string_view bytes, ObservadorEntradas* observador);

} // namespace

std::optional<CampoManifesto> campo_manifesto(std::string_view chave) {
    using enum CampoManifesto;
    // Switching on length first leaves at most two comparisons per key. For example, "pastas"
    // (length 6) is tested against versao and then pastas. An unknown key gives nullopt.
    switch (chave.size()) {
    case 4: if (chave == "nota") return nota; break;
    case 5: if (chave == "notas") return notas; break;
    case 6:
        if (chave == "versao") return versao;
        if (chave == "pastas") return pastas;
        break;
    case 7: if (chave == "formato") return formato; break;
    case 8: if (chave == "arquivos") return arquivos; break;
    case 9: if (chave == "gerado_em") return gerado_em; break;
    case 11: if (chave == "total_bytes") return total_bytes; break;
    default: break;
    }
    return std::nullopt;
}

bool entrada_de_json(json::Leitor& leitor, Entrada& entrada) {
    return leitor.ler_registro(
        FORMA_ENTRADA, [](std::string_view c) { return indice_em(CAMPOS_ENTRADA, c); },
        [&](int i) {
            switch (i) {
            case 0: return leitor.ler_texto(entrada.caminho);
            case 1: return leitor.ler_u64(entrada.tamanho);
            default: return leitor.ler_texto(entrada.sha256);
            }
        });
}

bool nota_de_json(json::Leitor& leitor, NotaVersao& nota) {
    // The pointer order follows CAMPOS_NOTA, so index i from the key lookup picks the matching
    // member.
    std::string* const textos[] = {&nota.versao, &nota.data, &nota.nota, &nota.en, &nota.es, &nota.ru};
    return leitor.ler_registro(
        FORMA_NOTA, [](std::string_view c) { return indice_em(CAMPOS_NOTA, c); },
        [&](int i) { return leitor.ler_texto(*textos[i]); });
}

bool entradas_de_json(json::Leitor& leitor, std::vector<Entrada>& entradas, ObservadorEntradas* observador) {
    return leitor.ler_lista([&](json::Leitor& l) {
        if (!entrada_de_json(l, entradas.emplace_back())) return false;
        // The observer is called right after each entry is complete, with the whole vector and the
        // entry's index, so it can look back at earlier entries. Because emplace_back may
        // reallocate, the observer receives the vector afresh on each call instead of keeping
        // references.
        if (observador) observador->entrada_lida(entradas, entradas.size() - 1);
        return true;
    });
}

bool notas_de_json(json::Leitor& leitor, std::vector<NotaVersao>& notas) {
    return leitor.ler_lista([&](json::Leitor& l) { return nota_de_json(l, notas.emplace_back()); });
}

bool carimbo_de_json(json::Leitor& leitor, Carimbo& carimbo) {
    return leitor.ler_registro(
        FORMA_CARIMBO, [](std::string_view c) { return indice_em(CAMPOS_CARIMBO, c); },
        [&](int i) {
            switch (i) {
            case 0: return leitor.ler_u64(carimbo.tamanho);
            case 1: return leitor.ler_u64(carimbo.mtime);
            default: return leitor.ler_texto(carimbo.sha256);
            }
        });
}

std::expected<Manifesto, MensagemErro> manifesto_de_json(std::string_view bytes) {
    // Without an observer, entries are still parsed but nothing examines them one by one.
    return ler_manifesto(bytes, nullptr);
}

std::expected<Manifesto, MensagemErro> manifesto_de_json(std::string_view bytes, ObservadorEntradas& observador) {
    return ler_manifesto(bytes, &observador);
}

namespace {

std::expected<Manifesto, MensagemErro> ler_manifesto(std::string_view bytes, ObservadorEntradas* observador) {
    json::Leitor leitor(bytes);
    Manifesto m;
    const bool ok = leitor.ler_registro(
        FORMA_MANIFESTO,
        [](std::string_view c) {
            const auto campo = campo_manifesto(c);
            return campo ? static_cast<int>(*campo) : -1;
        },
        [&](int i) {
            // Every CampoManifesto value has a case here; the return after the switch answers any
            // other integer.
            switch (static_cast<CampoManifesto>(i)) {
            case CampoManifesto::formato: return leitor.ler_u32(m.formato);
            case CampoManifesto::versao: return leitor.ler_texto(m.versao);
            case CampoManifesto::gerado_em: return leitor.ler_texto(m.gerado_em);
            case CampoManifesto::pastas: return textos_de_json(leitor, m.pastas);
            case CampoManifesto::arquivos: return entradas_de_json(leitor, m.arquivos, observador);
            case CampoManifesto::total_bytes: return leitor.ler_u64(m.total_bytes);
            case CampoManifesto::nota: return leitor.ler_texto(m.nota);
            case CampoManifesto::notas: return notas_de_json(leitor, m.notas);
            }
            return false;
        });
    // Both the record and terminar must succeed. Either failure gives the reader's own error text
    // and no partial manifest.
    if (!ok || !leitor.terminar()) return std::unexpected(leitor.erro());
    return m;
}

} // namespace

std::expected<MapaCarimbos, MensagemErro> carimbos_de_json(std::string_view bytes) {
    json::Leitor leitor(bytes);
    MapaCarimbos mapa;
    // A stamp as the launcher writes it takes more than 100 bytes: room for every stamp at once,
    // without the rehashes of a map that grows one stamp at a time.
    mapa.reserve(bytes.size() / 100);
    const bool ok = leitor.ler_mapa("a map", [&](std::string_view caminho, json::Leitor& l) {
        Carimbo c;
        if (!carimbo_de_json(l, c)) return false;
        mapa.insert_or_assign(std::string(caminho), std::move(c)); // a later stamp wins
        return true;
    });
    if (!ok || !leitor.terminar()) return std::unexpected(leitor.erro());
    return mapa;
}

// Writes the keys tamanho, mtime and sha256, the same names CAMPOS_CARIMBO holds for
// carimbo_de_json to look up.
void carimbo_para_json(std::string& saida, const Carimbo& carimbo) {
    saida += "{\"tamanho\":";
    inteiro(saida, carimbo.tamanho);
    saida += ",\"mtime\":";
    inteiro(saida, carimbo.mtime);
    saida += ",\"sha256\":";
    json::escrever_texto(saida, carimbo.sha256);
    saida.push_back('}');
}

std::string carimbos_para_json(const MapaCarimbos& carimbos) {
    std::string saida = "{";
    bool primeiro = true;
    // The text follows the unordered map's iteration order, so the same stamps may come out in a
    // different order. An empty map gives {}.
    for (const auto& [caminho, carimbo] : carimbos) {
        if (!primeiro) saida.push_back(',');
        primeiro = false;
        json::escrever_texto(saida, caminho);
        saida.push_back(':');
        carimbo_para_json(saida, carimbo);
    }
    saida.push_back('}');
    return saida;
}

void nota_para_json(std::string& saida, const NotaVersao& nota) {
    saida += "{\"versao\":";
    json::escrever_texto(saida, nota.versao);
    saida += ",\"data\":";
    json::escrever_texto(saida, nota.data);
    saida += ",\"nota\":";
    json::escrever_texto(saida, nota.nota);
    // Translations only when there is one; a text of spaces counts as one.
    for (const auto& [nome, texto] : {std::pair{"en", &nota.en}, {"es", &nota.es}, {"ru", &nota.ru}}) {
        if (texto->empty()) continue;
        saida.push_back(',');
        chave(saida, nome);
        json::escrever_texto(saida, *texto);
    }
    saida.push_back('}');
}

void notas_para_json(std::string& saida, const std::vector<NotaVersao>& notas) {
    saida.push_back('[');
    for (std::size_t i = 0; i < notas.size(); ++i) {
        // Commas go only between elements, so an empty list gives [].
        if (i) saida.push_back(',');
        nota_para_json(saida, notas[i]);
    }
    saida.push_back(']');
}

std::string progresso_para_json(const ProgressoAtualizacao& progresso) {
    std::string s = "{\"fase\":";
    // The fase tag is written first, then the fields of whichever alternative is held, in their
    // declared order.
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, progresso::Manifesto>) {
                s += "\"manifesto\"";
            } else if constexpr (std::is_same_v<T, progresso::Conferindo>) {
                s += "\"conferindo\",\"total\":";
                inteiro(s, p.total);
                s += ",\"feitos\":";
                inteiro(s, p.feitos);
            } else if constexpr (std::is_same_v<T, progresso::Baixando>) {
                s += "\"baixando\",\"total\":";
                inteiro(s, p.total);
                s += ",\"feitos\":";
                inteiro(s, p.feitos);
                s += ",\"arquivo\":";
                json::escrever_texto(s, p.arquivo);
                s += ",\"bytesTotal\":";
                inteiro(s, p.bytesTotal);
                s += ",\"bytesFeitos\":";
                inteiro(s, p.bytesFeitos);
            } else if constexpr (std::is_same_v<T, progresso::Limpando>) {
                s += "\"limpando\",\"removidos\":";
                inteiro(s, p.removidos);
            } else if constexpr (std::is_same_v<T, progresso::Pronto>) {
                s += "\"pronto\",\"versao\":";
                json::escrever_texto(s, p.versao);
                s += ",\"baixados\":";
                inteiro(s, p.baixados);
                s += ",\"bytesBaixados\":";
                inteiro(s, p.bytesBaixados);
            } else {
                // An alternative added to ProgressoAtualizacao without a branch of its own lands
                // here and fails to compile.
                static_assert(std::is_same_v<T, progresso::Erro>);
                s += "\"erro\",\"mensagem\":";
                json::escrever_texto(s, p.mensagem);
            }
        },
        progresso);
    s.push_back('}');
    return s;
}

std::string resumo_para_json(const ResumoManifesto& resumo) {
    std::string s = "{\"instalado\":";
    // Written as a JSON literal, not as text.
    s += resumo.instalado ? "true" : "false";
    s += ",\"versao\":";
    json::escrever_texto(s, resumo.versao);
    s += ",\"geradoEm\":";
    json::escrever_texto(s, resumo.geradoEm);
    s += ",\"arquivos\":";
    inteiro(s, resumo.arquivos);
    s += ",\"notas\":";
    notas_para_json(s, resumo.notas);
    s.push_back('}');
    return s;
}

// Counts are written as bare integers; only versao goes through the text writer.
std::string resultado_para_json(const ResultadoAtualizacao& resultado) {
    std::string s = "{\"versao\":";
    json::escrever_texto(s, resultado.versao);
    s += ",\"arquivos\":";
    inteiro(s, resultado.arquivos);
    s += ",\"baixados\":";
    inteiro(s, resultado.baixados);
    s += ",\"bytesBaixados\":";
    inteiro(s, resultado.bytesBaixados);
    s += ",\"removidos\":";
    inteiro(s, resultado.removidos);
    s.push_back('}');
    return s;
}

} // namespace orvalda::nucleo
