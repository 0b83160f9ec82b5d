// The page protocol: the application's own origin, answered from the context's page source.
#include "plataforma/busca_paginas.hpp"
#include "plataforma/janela_interno.hpp"
#include "plataforma/permissoes.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

namespace orvalda::plataforma::janela {
namespace {

// Picks the Content-Type for a served page file. The first table entry whose extension ends the
// key wins: "app.mjs" gets the JavaScript type, and "x.woff2" ends with neither ".woff" nor
// ".wasm", so it gets font/woff2. Matching is case-sensitive, so "LOGO.PNG" falls through to
// content sniffing.
std::string tipo_midia(std::string_view chave, const std::vector<std::uint8_t>& bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> TIPOS{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".webm", "video/webm"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [extensao, tipo] : TIPOS)
        if (chave.ends_with(extensao)) return std::string(tipo);
    // Unknown names: what the contents say.
    const std::string nome(chave);
    gboolean incerto = FALSE;
    // GIO guesses from both the name and the bytes. Both strings it returns are freed below. When
    // no MIME type comes back, the generic binary type is used.
    gchar* tipo_conteudo = g_content_type_guess(nome.c_str(), bytes.data(), bytes.size(), &incerto);
    gchar* mime = tipo_conteudo ? g_content_type_get_mime_type(tipo_conteudo) : nullptr;
    std::string saida = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(tipo_conteudo);
    return saida;
}

// The context's policy with the page's digests added to "script-src".
std::string politica_da_pagina(const ContextoAplicacao& contexto, std::string_view chave) {
    // Looks up the digests recorded for this page key, and cabecalho_politica merges them into the
    // context's base policy.
    auto digestos = contexto.paginas->digestos_da_pagina(chave);
    return cabecalho_politica(contexto.politica_conteudo, digestos);
}

// Sends one complete in-memory response. The body moves into a heap vector, and the GBytes owns
// that vector through its free function, so the data stays alive for as long as any reader of the
// stream holds the bytes. The three unrefs at the end release only this function's own references.
void responder(WebKitURISchemeRequest* pedido, int status, const char* frase, const std::string& tipo,
               std::vector<std::uint8_t> corpo, const std::string& politica) {
    auto* dono = new std::vector<std::uint8_t>(std::move(corpo));
    GBytes* bytes = g_bytes_new_with_free_func(dono->data(), dono->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               dono);
    GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resposta = webkit_uri_scheme_response_new(fluxo, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resposta, status, frase);
    webkit_uri_scheme_response_set_content_type(resposta, tipo.c_str());
    SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(cabecalhos, "Content-Type", tipo.c_str());
    // The policy header is added only when one was built, which happens only for HTML pages; other
    // files carry no Content-Security-Policy.
    if (!politica.empty()) soup_message_headers_append(cabecalhos, "Content-Security-Policy", politica.c_str());
    webkit_uri_scheme_response_set_http_headers(resposta, cabecalhos);
    webkit_uri_scheme_request_finish_with_response(pedido, resposta);
    g_object_unref(resposta);
    g_object_unref(fluxo);
    g_bytes_unref(bytes);
}

// Handles every request on the page scheme. An address on another host or port ends with a GIO
// not-found error instead of an HTTP response. An address on the right origin always gets an HTTP
// answer: 404 text, or 200 with the file.
void atender(WebKitURISchemeRequest* pedido, gpointer dados) {
    auto& shell = *static_cast<Shell*>(dados);
    const std::string_view endereco = webkit_uri_scheme_request_get_uri(pedido);
    if (!endereco_local(endereco, shell.contexto.esquema_paginas, shell.contexto.host_paginas)) {
        GError* erro = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page origin: %s",
                                   std::string(endereco).c_str());
        webkit_uri_scheme_request_finish_error(pedido, erro);
        g_error_free(erro);
        return;
    }
    std::string_view caminho = endereco.substr(shell.origem().size());
    caminho = caminho.substr(0, caminho.find_first_of("?#"));
    // A context with no page source answers 404 for every path, the same as a missing file.
    auto pagina = shell.contexto.paginas ? procurar_pagina(*shell.contexto.paginas, caminho) : std::nullopt;
    if (!pagina) {
        const std::string texto = fmt::format("asset not found: {}", caminho);
        responder(pedido, 404, "Not Found", "text/plain; charset=utf-8",
                  std::vector<std::uint8_t>(texto.begin(), texto.end()), "");
        return;
    }
    const std::string tipo = tipo_midia(pagina->chave, pagina->bytes);
    // Only keys ending in ".html" carry a policy, so scripts and images are served without one.
    const std::string politica = pagina->chave.ends_with(".html") ? politica_da_pagina(shell.contexto, pagina->chave) : "";
    responder(pedido, 200, "OK", tipo, std::move(pagina->bytes), politica);
}

} // namespace

// Passes the shell itself as the handler's data, so the shell must outlive this web context. The
// scheme is then marked secure and CORS-enabled with the context's security manager.
void registrar_protocolo(Shell& shell, WebKitWebContext* contexto_web) {
    const char* esquema = shell.contexto.esquema_paginas.c_str();
    webkit_web_context_register_uri_scheme(contexto_web, esquema, atender, &shell, nullptr);
    WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto_web);
    webkit_security_manager_register_uri_scheme_as_secure(seguranca, esquema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, esquema);
}

} // namespace orvalda::plataforma::janela
