/*
 * Answers each request of the local server. A peer that is not loopback gets a bare 403 and only
 * GET or HEAD go further. A valid `ov_chave` in the query is swapped for the `ov_tranca` cookie by
 * a redirect that strips it; without it the cookie must match. Past that gate, `/__fechar` and
 * `/__idioma` are handled here and every other path goes to `servir_arquivo`. `enviar_resposta`
 * writes the result, whose body is either text in memory or an open file, and runs the close
 * action only after a 200 on `/__fechar` has gone out.
 */
#include "servidor_local/resposta.hpp"

#include "nucleo/texto.hpp"
#include "servidor_local/arquivos.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

namespace orvalda::servidor_local {

namespace {

constexpr std::string_view NOME_COOKIE = "ov_tranca";
constexpr std::string_view PARAMETRO_CHAVE = "ov_chave";
constexpr std::string_view ROTA_FECHAR = "/__fechar";
constexpr std::string_view ROTA_IDIOMA = "/__idioma";
// Body of the 403 given when neither a matching key nor a matching cookie comes with the request.
constexpr std::string_view PAGINA_RECUSA =
    "403 - o jogo abre pelo launcher\n\n"
    "Este endereço é do launcher do Orvalda, não do navegador.\n"
    "Feche esta aba e abra o jogo pelo atalho Orvalda.\n";

// The parts of a request target, none of them decoded.
struct PartesUrl {
    std::string_view caminho;               // up to the first '?' or '#'
    std::string_view antes_da_consulta;     // up to the first '?'
    std::optional<std::string_view> consulta; // after the first '?', up to the next '#'
    std::optional<std::string_view> fragmento; // after the first '#' that follows the '?'
};

// Example: "/a?x=1&ov_chave=k#f" gives caminho "/a", antes_da_consulta "/a", consulta
// "x=1&ov_chave=k" and fragmento "f"; "/a#f?x" gives caminho "/a" but antes_da_consulta "/a#f" and
// consulta "x", with no fragment.
PartesUrl dividir_url(std::string_view url) {
    PartesUrl p;
    p.caminho = url.substr(0, url.find_first_of("?#"));
    const auto interrogacao = url.find('?');
    p.antes_da_consulta = url.substr(0, interrogacao);
    if (interrogacao != std::string_view::npos) {
        const std::string_view resto = url.substr(interrogacao + 1);
        const auto cerquilha = resto.find('#');
        p.consulta = resto.substr(0, cerquilha);
        if (cerquilha != std::string_view::npos) p.fragmento = resto.substr(cerquilha + 1);
    }
    return p;
}

// Calls `f` on each piece between separators, stopping as soon as `f` returns false; "a&&b" yields
// "a", "" and "b", and an empty text still yields one empty piece.
template <typename F>
void para_cada_pedaco(std::string_view texto, char separador, F&& f) {
    for (;;) {
        const auto fim = texto.find(separador);
        if (!f(texto.substr(0, fim))) return;
        if (fim == std::string_view::npos) return;
        texto.remove_prefix(fim + 1);
    }
}

// IPv4 counts as local for any 127.x.x.x address, IPv6 only for ::1; an unknown peer is refused.
bool peer_local(const std::optional<boost::asio::ip::address>& par) {
    if (!par) return false;
    if (par->is_v4()) return par->to_v4().to_bytes()[0] == 127;
    return par->to_v6() == boost::asio::ip::address_v6::loopback();
}

// Upper-cases ASCII letters only, so "get" and "Head" pass.
bool eh_get_ou_head(std::string_view metodo) {
    std::string maiusculo(metodo);
    for (char& c : maiusculo)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return maiusculo == "GET" || maiusculo == "HEAD";
}

// The value of the first "ov_chave" piece of the query, if there is one.
std::optional<std::string_view> valor_da_chave(std::string_view consulta) {
    std::optional<std::string_view> valor;
    para_cada_pedaco(consulta, '&', [&](std::string_view pedaco) {
        const auto igual = pedaco.find('=');
        if (pedaco.substr(0, igual) != PARAMETRO_CHAVE) return true;
        valor = igual == std::string_view::npos ? std::string_view{} : pedaco.substr(igual + 1);
        return false;
    });
    return valor;
}

// True when the first "ov_tranca" piece of the cookie header carries the run's value.
bool cookie_valido(std::string_view cookie, std::string_view tranca) {
    bool valido = false;
    para_cada_pedaco(cookie, ';', [&](std::string_view pedaco) {
        pedaco = nucleo::aparar_espacos(pedaco);
        const auto igual = pedaco.find('=');
        if (igual == std::string_view::npos) return true;
        if (nucleo::aparar_espacos(pedaco.substr(0, igual)) != NOME_COOKIE) return true;
        valido = iguais_em_tempo_constante(nucleo::aparar_espacos(pedaco.substr(igual + 1)), tranca);
        return false;
    });
    return valido;
}

// Requires `url.consulta` to be set. Example: "/p?x=1&ov_chave=k#f" redirects to "/p?x=1#f", and
// "/p?ov_chave=k" to plain "/p", while the cookie carrying the run's `tranca` is set for the whole
// site.
RespostaLocal redirecionar(const PartesUrl& url, const SegredosServidor& segredos) {
    std::string restante;
    for (const auto pedaco : filtrar_consulta(*url.consulta, PARAMETRO_CHAVE)) {
        if (!restante.empty()) restante += '&';
        restante += pedaco;
    }
    const std::string fragmento = url.fragmento ? fmt::format("#{}", *url.fragmento) : std::string();
    std::string alvo = restante.empty() ? fmt::format("{}{}", url.antes_da_consulta, fragmento)
                                        : fmt::format("{}?{}{}", url.antes_da_consulta, restante, fragmento);
    RespostaLocal resposta;
    resposta.status = 302;
    resposta.cabecalhos = {{"Location", std::move(alvo)},
                           {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", NOME_COOKIE,
                                                      segredos.tranca)},
                           {"Content-Type", "text/plain; charset=utf-8"},
                           {"Cache-Control", "no-store"}};
    resposta.corpo = Texto{};
    return resposta;
}

// Only the first piece that begins with "l=" decides, and it must be exactly one of the four
// codes: "l=pt" is taken, "l=PT" or "l=pt2" get 400.
RespostaLocal rota_idioma(const std::optional<std::string_view>& consulta,
                          const std::filesystem::path& pasta_cliente, const GravarIdioma& gravar_idioma) {
    std::optional<std::string_view> pedaco_l;
    if (consulta) {
        para_cada_pedaco(*consulta, '&', [&](std::string_view pedaco) {
            if (!pedaco.starts_with("l=")) return true;
            pedaco_l = pedaco;
            return false;
        });
    }
    const bool conhecido = pedaco_l && (*pedaco_l == "l=pt" || *pedaco_l == "l=en" ||
                                        *pedaco_l == "l=es" || *pedaco_l == "l=ru");
    if (!conhecido) return resposta_texto(400, "400 - idioma desconhecido");
    const std::string_view codigo = pedaco_l->substr(2);
    // The language is stored in the folder above the client folder, or in the client folder itself
    // when it has no parent.
    const auto pasta_dados = pasta_cliente.has_parent_path() ? pasta_cliente.parent_path() : pasta_cliente;
    const auto gravado = gravar_idioma(pasta_dados, codigo);
    // The writer's error text becomes the 500 body.
    if (!gravado) return resposta_texto(500, gravado.error());
    return resposta_texto(200, codigo);
}

} // namespace

Descritor::~Descritor() {
    if (fd_ >= 0) close(fd_);
}

// Unequal lengths return at once; for equal lengths every byte is visited and the XOR differences
// are OR-ed together, so the time does not depend on where they first differ.
bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diferenca = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diferenca |= static_cast<unsigned char>(a[i] ^ b[i]);
    // Keep the compiler from turning the loop into an early exit.
    asm volatile("" : "+r"(diferenca));
    return diferenca == 0;
}

RespostaLocal resposta_texto(std::uint16_t status, std::string_view texto) {
    RespostaLocal resposta;
    resposta.status = status;
    resposta.cabecalhos = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    resposta.corpo = Texto{std::string(texto)};
    return resposta;
}

// "%41" gives "A"; a '%' without two following characters ("%4") or with a non-hex digit ("%zz")
// gives nothing. The decoded bytes must also form valid UTF-8, or nothing is returned.
std::optional<std::string> decodificar_percentual(std::string_view bytes) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string saida;
    saida.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            saida += bytes[i];
            continue;
        }
        if (i + 2 >= bytes.size()) return std::nullopt;
        const int alto = bytes[i + 1] == '+' ? 0 : hex(bytes[i + 1]);
        const int baixo = hex(bytes[i + 2]);
        if (alto < 0 || baixo < 0) return std::nullopt;
        saida += static_cast<char>(alto * 16 + baixo);
        i += 2;
    }
    // `decodificar_utf8` returning 0 marks an invalid sequence and rejects the whole text.
    for (std::string_view resto = saida; !resto.empty();) {
        char32_t c;
        const std::size_t n = nucleo::decodificar_utf8(resto, c);
        if (n == 0) return std::nullopt;
        resto.remove_prefix(n);
    }
    return saida;
}

// Keeps pieces in order, dropping empty ones and those whose name (text before '=') equals `nome`:
// "a=1&&ov_chave=k&b" gives "a=1" and "b".
std::vector<std::string_view> filtrar_consulta(std::string_view consulta, std::string_view nome) {
    std::vector<std::string_view> pedacos;
    para_cada_pedaco(consulta, '&', [&](std::string_view pedaco) {
        if (!pedaco.empty() && pedaco.substr(0, pedaco.find('=')) != nome) pedacos.push_back(pedaco);
        return true;
    });
    return pedacos;
}

void enviar_resposta(http::Requisicao& requisicao, const RespostaLocal& resposta, const AcaoFechar& acao_fechar) {
    // Decided before sending, so that the close action follows only a 200 on the close route and
    // never another status on it.
    const bool fechar = dividir_url(requisicao.alvo()).caminho == ROTA_FECHAR && resposta.status == 200;

    // For HEAD the text body is left out here; the declared length is handled by `responder`.
    if (const auto* texto = std::get_if<Texto>(&resposta.corpo)) {
        requisicao.responder(resposta.status, resposta.cabecalhos,
                             requisicao.eh_head() ? std::string_view{} : std::string_view(texto->bytes));
    } else {
        const auto& arquivo = std::get<Arquivo>(resposta.corpo);
        const int fd = arquivo.arquivo.fd();
        // A file that failed to open yields a 404 instead of the planned status.
        if (fd < 0)
            requisicao.responder_texto(404, "404");
        else if (arquivo.inicio != 0 &&
                 lseek(fd, static_cast<off_t>(arquivo.inicio), SEEK_SET) != static_cast<off_t>(arquivo.inicio))
            requisicao.responder_texto(500, "500");
        else
            requisicao.responder_arquivo(resposta.status, resposta.cabecalhos, fd, arquivo.quantidade);
    }

    // Runs after the answer has been written, so the browser gets "fechando" before the action
    // takes effect.
    if (fechar && acao_fechar) acao_fechar();
}

void responder_requisicao(const std::filesystem::path& pasta_cliente, const SegredosServidor& segredos,
                          const AcaoFechar& acao_fechar, const GravarIdioma& gravar_idioma,
                          http::Requisicao requisicao) {
    // Checked before the method or the target are looked at, so a remote peer learns nothing else.
    if (!peer_local(requisicao.par())) {
        requisicao.responder_texto(403, "403");
        return;
    }
    const auto intervalo = requisicao.cabecalho("Range");
    const auto cookie = requisicao.cabecalho("Cookie");

    const auto resposta = [&]() -> RespostaLocal {
        if (!eh_get_ou_head(requisicao.metodo())) return resposta_texto(405, "405 - só GET");

        const PartesUrl url = dividir_url(requisicao.alvo());
        if (url.consulta) {
            // The key is tried before the cookie: a matching key works with no cookie, and a wrong
            // key that decodes gets 403 even next to a valid cookie. A key that fails to decode
            // falls through to the cookie check.
            if (const auto valor = valor_da_chave(*url.consulta)) {
                std::string com_espacos(*valor);
                // '+' becomes a space before percent-decoding, so an encoded "%2B" stays a literal
                // '+'.
                for (char& c : com_espacos)
                    if (c == '+') c = ' ';
                if (const auto chave = decodificar_percentual(com_espacos)) {
                    if (!iguais_em_tempo_constante(*chave, segredos.chave)) return resposta_texto(403, PAGINA_RECUSA);
                    return redirecionar(url, segredos);
                }
            }
        }
        if (!cookie || !cookie_valido(*cookie, segredos.tranca)) return resposta_texto(403, PAGINA_RECUSA);

        if (url.caminho == ROTA_FECHAR) return resposta_texto(200, "fechando");
        if (url.caminho == ROTA_IDIOMA) return rota_idioma(url.consulta, pasta_cliente, gravar_idioma);
        // The whole raw target is passed on, query included, together with any Range header.
        return servir_arquivo(pasta_cliente, requisicao.alvo(), intervalo);
    }();
    enviar_resposta(requisicao, resposta, acao_fechar);
}

} // namespace orvalda::servidor_local
