#pragma once
// JSON forms of the engine's records.
//
// Readers take the bytes of one whole document and give the record or the reader's message (with
// its line and column); no partly built record survives an error. A record reads from its object
// form (keys matched byte for byte, unknown keys skipped but checked, duplicates refused) or its
// array form (fields in declaration order). Numbers are plain non-negative integers within the
// field's width; a key present with null is a wrong type, never an absent field.
//
// Writers give compact JSON, keys in declaration order, and cannot fail.
// Everything here is stateless and may run on any thread at once.
#include "nucleo/json.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalda::nucleo {

std::expected<Manifesto, MensagemErro> manifesto_de_json(std::string_view bytes);

// Told of each entry of a manifest's `arquivos` as soon as it has been read, while its bytes are
// still fresh in the cache, so that a caller that examines every entry does it in the reading pass.
class ObservadorEntradas {
public:
    virtual void entrada_lida(const std::vector<Entrada>& entradas, std::size_t indice) = 0;

protected:
    ~ObservadorEntradas() = default;
};

// `manifesto_de_json`, telling `observador` of every entry read (also of those of a manifest
// that then fails to read).
std::expected<Manifesto, MensagemErro> manifesto_de_json(std::string_view bytes, ObservadorEntradas& observador);
std::expected<MapaCarimbos, MensagemErro> carimbos_de_json(std::string_view bytes);

std::string carimbos_para_json(const MapaCarimbos& carimbos);
std::string progresso_para_json(const ProgressoAtualizacao& progresso);
std::string resumo_para_json(const ResumoManifesto& resumo);
std::string resultado_para_json(const ResultadoAtualizacao& resultado);

// The pieces the readers and writers above are made of.
enum class CampoManifesto { formato, versao, gerado_em, pastas, arquivos, total_bytes, nota, notas };
// The field that an object key names, or nothing when no field bears it.
std::optional<CampoManifesto> campo_manifesto(std::string_view chave);
bool entrada_de_json(json::Leitor& leitor, Entrada& entrada);
bool nota_de_json(json::Leitor& leitor, NotaVersao& nota);
bool entradas_de_json(json::Leitor& leitor, std::vector<Entrada>& entradas,
                      ObservadorEntradas* observador = nullptr);
bool notas_de_json(json::Leitor& leitor, std::vector<NotaVersao>& notas);
bool carimbo_de_json(json::Leitor& leitor, Carimbo& carimbo);
void carimbo_para_json(std::string& saida, const Carimbo& carimbo);
void nota_para_json(std::string& saida, const NotaVersao& nota);
void notas_para_json(std::string& saida, const std::vector<NotaVersao>& notas);

} // namespace orvalda::nucleo
