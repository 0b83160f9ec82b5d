// The text rules of the server that need no socket: percent decoding, query filtering, ranges
// and content types.
#include "servidor_local/arquivos.hpp"
#include "servidor_local/resposta.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalda::servidor_local {
namespace {

// Each case pairs an input with decodificar_percentual's result: the decoded text, or nullopt when
// a % is not followed by a valid escape (including one cut off at the end) or when the decoded
// bytes are not valid UTF-8.
TEST(DecodificarPercentual, Casos) {
    struct Caso { std::string entrada; std::optional<std::string> saida; };
    const Caso casos[] = {
        {"abc", "abc"},
        {"a+b", "a+b"},                       // '+' stays
        {"%41%62", "Ab"},
        {"%2e%2E", ".."},                     // either case
        {"%+9", "\t"},                        // '+' and one digit
        {"%c3%a7", "\xc3\xa7"},               // UTF-8 é
        {"%00", std::string(1, '\0')},        // NUL is valid UTF-8; the path rule refuses it
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"a%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%4g", std::nullopt},
        {"%+g", std::nullopt},
        {"%-1", std::nullopt},
        {"%c3%28", std::nullopt},             // not UTF-8
        {"\xff", std::nullopt},
        {"%ed%a0%80", std::nullopt},          // surrogate
        {"", ""},
    };
    // The input is streamed on failure so the failing case is named.
    for (const auto& c : casos) EXPECT_EQ(decodificar_percentual(c.entrada), c.saida) << c.entrada;
}

TEST(FiltrarConsulta, TiraPedacosVaziosETodosOsDoNome) {
    using V = std::vector<std::string_view>;
    // Empty pieces from && and every piece named exactly ov_chave are removed. The remaining
    // pieces keep their order and text, as views into the input.
    EXPECT_EQ(filtrar_consulta("a=1&&ov_chave=x&ov_chave=y&b=2", "ov_chave"), (V{"a=1", "b=2"}));
    // A bare name without = is removed too.
    EXPECT_EQ(filtrar_consulta("ov_chave", "ov_chave"), V{});
    // Name matching is exact: a longer name, a name with a prefix, and the name in other case all
    // stay.
    EXPECT_EQ(filtrar_consulta("ov_chave2=1&xov_chave=2&OV_CHAVE=3", "ov_chave"),
              (V{"ov_chave2=1", "xov_chave=2", "OV_CHAVE=3"}));
    // An empty query yields no pieces, not one empty piece.
    EXPECT_EQ(filtrar_consulta("", "ov_chave"), V{});
}

TEST(LerIntervalo, FormasDaTabela) {
    using P = std::pair<std::uint64_t, std::uint64_t>;
    struct Caso { const char* valor; std::uint64_t tamanho; std::optional<P> faixa; };
    // The cases use a 1000-byte file. bytes=-100 is the last 100 bytes, 900 to 999. An end past
    // the file is cut to 999. Spaces and a leading + are allowed around the numbers. These give
    // nullopt: a start at or past the size, a start after the end, a zero suffix, several ranges,
    // another unit or letter case, a sign without digits, and a number beyond 64 bits. A zero-size
    // file has no satisfiable range.
    const Caso casos[] = {
        {"bytes=0-99", 1000, P{0, 99}},
        {"bytes=900-", 1000, P{900, 999}},
        {"bytes=-100", 1000, P{900, 999}},
        {"bytes=-5000", 1000, P{0, 999}},
        {"bytes=0-5000", 1000, P{0, 999}},
        {"  bytes= +5 - 7 ", 1000, P{5, 7}},
        {"bytes=999-999", 1000, P{999, 999}},
        {"bytes=1000-", 1000, std::nullopt},
        {"bytes=5-3", 1000, std::nullopt},
        {"bytes=-0", 1000, std::nullopt},
        {"bytes=0-1,5-9", 1000, std::nullopt},
        {"bytes=x-y", 1000, std::nullopt},
        {"items=0-9", 1000, std::nullopt},
        {"Bytes=0-9", 1000, std::nullopt},
        {"bytes=0", 1000, std::nullopt},
        {"bytes=-", 1000, std::nullopt},
        {"bytes=+-5", 1000, std::nullopt},
        {"bytes=0-+", 1000, std::nullopt},
        {"bytes=-1-2", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, std::nullopt}, // does not fit
        {"bytes=0-18446744073709551615", 1000, P{0, 999}},
        {"bytes=0-0", 0, std::nullopt},
        {"bytes=-1", 0, std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_intervalo(c.valor, c.tamanho), c.faixa) << c.valor;
}

TEST(TipoMime, PelaExtensaoSemCaixa) {
    struct Caso { const char* nome; const char* tipo; };
    // Case is ignored, and the extension is the text after the last dot of the last path
    // component. A name with no dot is looked up whole, as js shows, and a dot in a folder name
    // does not count. Unknown extensions, a trailing dot and an empty name all give
    // application/octet-stream.
    const Caso casos[] = {
        {"a.js", "text/javascript; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"x/y.MJS", "text/javascript; charset=utf-8"}, {"index.html", "text/html; charset=utf-8"},
        {"d.JSON", "application/json; charset=utf-8"}, {"a.b/c", "application/octet-stream"},
        {"f.woff2", "font/woff2"}, {"m.glb", "model/gltf-binary"}, {"s.wasm", "application/wasm"},
        {"i.jpeg", "image/jpeg"}, {"som.mp3", "audio/mpeg"}, {"t.txt", "text/plain; charset=utf-8"},
        {"semextensao.", "application/octet-stream"}, {"", "application/octet-stream"},
        {"arquivo.exe", "application/octet-stream"},
    };
    for (const auto& c : casos) EXPECT_EQ(tipo_mime(c.nome), c.tipo) << c.nome;
}

// Equal text gives true. Any difference in content or length gives false, and two empty strings
// are equal.
TEST(TempoConstante, ComparaTudo) {
    EXPECT_TRUE(iguais_em_tempo_constante("abc", "abc"));
    EXPECT_FALSE(iguais_em_tempo_constante("abc", "abd"));
    EXPECT_FALSE(iguais_em_tempo_constante("abc", "ab"));
    EXPECT_TRUE(iguais_em_tempo_constante("", ""));
}

} // namespace
} // namespace orvalda::servidor_local
