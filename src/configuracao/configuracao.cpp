/*
 * Turns the compiled-in constants into the launcher's runtime settings. `ler_versao` and
 * `origem_https` are strict text checks; `politica_conteudo` uses the second to put the game
 * site's origin into the page policy. `contexto_gerado` calls the first, then the policy builder,
 * and copies every other value into the application context, throwing if a constant fails to
 * parse.
 */
#include "configuracao/configuracao.hpp"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace orvalda::configuracao {

std::optional<VersaoSemantica> ler_versao(std::string_view texto) {
    std::array<std::uint32_t, 3> partes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i > 0) {
            if (pos >= texto.size() || texto[pos] != '.') return std::nullopt;
            ++pos;
        }
        const char* inicio = texto.data() + pos;
        const char* fim = texto.data() + texto.size();
        if (inicio == fim || *inicio < '0' || *inicio > '9') return std::nullopt;
        // A lone "0" passes, but "01" is refused before `from_chars` would quietly read it as 1.
        if (*inicio == '0' && inicio + 1 != fim && inicio[1] >= '0' && inicio[1] <= '9')
            return std::nullopt;  // leading zero
        // A part above 4294967295 comes back as `result_out_of_range` and rejects the whole text.
        auto [depois, erro] = std::from_chars(inicio, fim, partes[i]);
        if (erro != std::errc{}) return std::nullopt;
        pos = static_cast<std::size_t>(depois - texto.data());
    }
    // Trailing text is refused, so "1.2.3-beta" gives nothing even though its three numbers
    // parsed.
    if (pos != texto.size()) return std::nullopt;
    return VersaoSemantica{partes[0], partes[1], partes[2]};
}

std::optional<std::string> origem_https(std::string_view endereco) {
    constexpr std::string_view esquema = "https://";
    if (endereco.size() < esquema.size()) return std::nullopt;
    for (std::size_t i = 0; i < esquema.size(); ++i)
        if ((endereco[i] | (i < 5 ? 0x20 : 0)) != esquema[i]) return std::nullopt;
    auto resto = endereco.substr(esquema.size());
    auto autoridade = resto.substr(0, resto.find_first_of("/?#"));
    if (autoridade.find('@') != std::string_view::npos) return std::nullopt;  // no user info
    if (autoridade.empty() || autoridade.front() == ':') return std::nullopt;
    if (autoridade.back() == ':') autoridade.remove_suffix(1);  // empty port: the default
    for (char c : autoridade)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\') return std::nullopt;
    std::string origem(esquema);
    for (char c : autoridade) origem += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (origem.ends_with(":443")) origem.resize(origem.size() - 4);
    return origem;
}

std::map<std::string, std::string> politica_conteudo(std::string_view endereco_base) {
    auto origem_jogo = origem_https(endereco_base);
    if (!origem_jogo)
        throw std::invalid_argument(
            fmt::format("the game site root `{}` has no https origin", endereco_base));
    // Only connect-src names the game origin; scripts stay limited to 'self'.
    return {
        {"base-uri", "'self'"},
        {"connect-src", fmt::format("'self' {} {} {}", ORIGEM_PAGINAS, ORIGEM_PAGINAS_LOOPBACK,
                                    *origem_jogo)},
        {"default-src", "'self'"},
        {"font-src", fmt::format("'self' {}", ORIGEM_ARQUIVOS_FONTES)},
        {"form-action", "'none'"},
        {"frame-src", "'none'"},
        {"img-src", "'self' data:"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", fmt::format("'self' {}", ORIGEM_ESTILOS_FONTES)},
    };
}

plataforma::ContextoAplicacao contexto_gerado(const DescritorAtivos& descritor) {
    // Checked first, so a bad version throws before any field is filled.
    if (!ler_versao(VERSAO))
        throw std::invalid_argument(fmt::format("the version `{}` does not parse", VERSAO));

    plataforma::ContextoAplicacao contexto;
    contexto.nome_produto = NOME_PRODUTO;
    contexto.versao = VERSAO;
    contexto.identificador = IDENTIFICADOR;
    contexto.descricao = DESCRICAO;
    contexto.nome_pacote = NOME_PACOTE;

    contexto.janela.rotulo = ROTULO_JANELA;
    contexto.janela.pagina = PAGINA_INICIAL;
    contexto.janela.titulo = NOME_PRODUTO;
    contexto.janela.largura = LARGURA_JANELA;
    contexto.janela.altura = ALTURA_JANELA;
    contexto.janela.centralizada = true;
    contexto.janela.redimensionavel = false;
    contexto.janela.argumentos_navegador = ARGUMENTOS_NAVEGADOR;

    contexto.politica_conteudo = politica_conteudo(ENDERECO_BASE);
    contexto.rotulo_permissoes = PERMISSOES_JANELA.janela;
    contexto.permissoes = operacoes_concedidas();
    contexto.icone_rgba_16.assign(ICONE_RGBA_16.begin(), ICONE_RGBA_16.end());
    contexto.paginas = std::make_shared<const FonteAtivos>(descritor);
    contexto.esquema_paginas = ESQUEMA_PAGINAS;
    contexto.host_paginas = HOST_PAGINAS;
    return contexto;
}

} // namespace orvalda::configuracao
