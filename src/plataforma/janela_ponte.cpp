// The script bridge. The message handler lives in an isolated script world, so a page's own
// scripts cannot reach it; a script of that world, injected only into the top frame of the
// application's own pages, forwards calls from the main-world object `window.__ORVALDA__` that
// a second injected script defines. The two talk by DOM events carrying JSON text, the one kind
// of value that crosses worlds unchanged. Pages of any other origin get neither script, and the
// handler checks the view's current page again at every call.
#include "plataforma/janela_interno.hpp"
#include "plataforma/permissoes.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace orvalda::plataforma::janela {
namespace {

// Runs in the bridge's world. Answers reach the page as JSON text {id, texto}, where texto is
// the shell's {"ok": bool, "valor": JSON} answer.
constexpr const char* SCRIPT_MUNDO = R"JS((() => {
  const canal = window.webkit.messageHandlers.orvalda;
  const responder = (id, texto) => document.dispatchEvent(
    new CustomEvent('orvalda:resposta', {detail: JSON.stringify({id, texto})}));
  document.addEventListener('orvalda:pedido', (e) => {
    let pedido;
    try { pedido = JSON.parse(e.detail); } catch (_) { return; }
    if (typeof pedido !== 'object' || pedido === null) return;
    canal.postMessage(pedido.mensagem).then(
      (texto) => responder(pedido.id, String(texto)),
      (erro) => responder(pedido.id, JSON.stringify({ok: false, valor: String(erro && erro.message || erro)})));
  });
  window.__orvaldaEntregar = (texto) => document.dispatchEvent(
    new CustomEvent('orvalda:evento', {detail: texto}));
})();)JS";

// Runs in the page's own world and defines its global script object.
constexpr const char* SCRIPT_PAGINA = R"JS((() => {
  if (window.__ORVALDA__) return;
  let proximo = 1;
  const pendentes = new Map();
  const ouvintes = new Map();
  document.addEventListener('orvalda:resposta', (e) => {
    let r;
    try { r = JSON.parse(e.detail); } catch (_) { return; }
    const p = pendentes.get(r.id);
    if (!p) return;
    pendentes.delete(r.id);
    let resposta;
    try { resposta = JSON.parse(r.texto); } catch (erro) { p.rejeitar(String(erro)); return; }
    if (resposta.ok) p.cumprir(resposta.valor); else p.rejeitar(resposta.valor);
  });
  document.addEventListener('orvalda:evento', (e) => {
    let ev;
    try { ev = JSON.parse(e.detail); } catch (_) { return; }
    const lista = ouvintes.get(ev.event);
    if (!lista) return;
    for (const fn of [...lista.values()]) {
      try { fn({event: ev.event, payload: ev.payload}); } catch (erro) { console.error(erro); }
    }
  });
  const pedir = (mensagem) => new Promise((cumprir, rejeitar) => {
    const id = proximo++;
    pendentes.set(id, {cumprir, rejeitar});
    document.dispatchEvent(new CustomEvent('orvalda:pedido', {detail: JSON.stringify({id, mensagem})}));
  });
  const invoke = (nome, args) => {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
      return pedir({tipo: 'comando', nome: String(nome), argumentos: '', bytes: true});
    return pedir({tipo: 'comando', nome: String(nome), argumentos: JSON.stringify(args === undefined ? {} : args)});
  };
  let proximoOuvinte = 1;
  const listen = (nome, fn) => pedir({tipo: 'evento', operacao: 'listen', nome: String(nome)}).then(() => {
    const id = proximoOuvinte++;
    if (!ouvintes.has(nome)) ouvintes.set(nome, new Map());
    ouvintes.get(nome).set(id, fn);
    return () => { const lista = ouvintes.get(nome); if (lista) lista.delete(id); };
  });
  const operar = (operacao, valores) => pedir({tipo: 'janela', operacao, valores});
  const janela = Object.freeze({
    setFullscreen: (ligar) => operar('set_fullscreen', [ligar]),
    isFullscreen: () => operar('is_fullscreen', []),
    setSize: (largura, altura) => operar('set_size', [largura, altura]),
    innerSize: () => operar('inner_size', []),
    center: () => operar('center', []),
    maximize: () => operar('maximize', []),
    unmaximize: () => operar('unmaximize', []),
    setResizable: (sim) => operar('set_resizable', [sim]),
    setMinSize: (largura, altura) => operar('set_min_size', [largura, altura]),
    setTitle: (titulo) => operar('set_title', [titulo]),
  });
  Object.defineProperty(window, '__ORVALDA__', {value: Object.freeze({
    core: Object.freeze({invoke}),
    event: Object.freeze({listen}),
    window: Object.freeze({getCurrentWindow: () => janela}),
  })});
})();)JS";

// valor is inserted verbatim and must already be JSON text: ok=true with "null" gives
// {"ok":true,"valor":null}.
std::string resposta_json(bool ok, std::string_view valor) {
    return fmt::format(R"({{"ok":{},"valor":{}}})", ok ? "true" : "false", valor);
}

// One call's answer channel: answered once, from any thread; the answer is handed to the main
// thread, where the script value is made. A call dropped without an answer is rejected.
class RespostaPonte final : public RespostaComando {
public:
    // Both the reply and the script context gain a reference here. These are released in the
    // main-thread task that sends the answer.
    RespostaPonte(WebKitScriptMessageReply* resposta, JSCContext* contexto, std::string nome)
        : resposta_(webkit_script_message_reply_ref(resposta)),
          contexto_(JSC_CONTEXT(g_object_ref(contexto))), nome_(std::move(nome)) {}
    ~RespostaPonte() override {
        // Runs whenever the last owner drops the channel; after an answer, enviar returns at once,
        // so this adds nothing.
        enviar(false, texto_json(fmt::format("Command {} ended without an answer", nome_)));
    }
    void cumprir(std::string json) override { enviar(true, json); }
    void rejeitar(std::string json) override { enviar(false, json); }

private:
    void enviar(bool ok, std::string_view valor) {
        // exchange lets exactly one answer through, even with calls racing from several threads.
        // Later calls, and the destructor's call, are ignored.
        if (respondida_.exchange(true)) return;
        // The task owns the answer text and the two references, so it works after this object is
        // gone; it releases both once the value is returned.
        no_principal([resposta = resposta_, contexto = contexto_, texto = resposta_json(ok, valor)] {
            JSCValue* valor_js = jsc_value_new_string(contexto, texto.c_str());
            webkit_script_message_reply_return_value(resposta, valor_js);
            g_object_unref(valor_js);
            webkit_script_message_reply_unref(resposta);
            g_object_unref(contexto);
        });
    }

    std::atomic<bool> respondida_{false};
    WebKitScriptMessageReply* resposta_;
    JSCContext* contexto_;
    std::string nome_;
};

std::optional<std::string> texto_de(JSCValue* objeto, const char* nome) {
    JSCValue* valor = jsc_value_object_get_property(objeto, nome);
    std::optional<std::string> saida;
    // Only a string property yields text; numbers, booleans and absent properties give nullopt.
    if (jsc_value_is_string(valor)) {
        char* texto = jsc_value_to_string(valor);
        saida = texto;
        g_free(texto);
    }
    g_object_unref(valor);
    return saida;
}

void responder_ja(WebKitScriptMessageReply* resposta, JSCValue* mensagem, bool ok, std::string_view valor) {
    // Answers at once on the calling thread; the reply stays WebKit's, so no reference is taken or
    // dropped.
    JSCValue* valor_js = jsc_value_new_string(jsc_value_get_context(mensagem), resposta_json(ok, valor).c_str());
    webkit_script_message_reply_return_value(resposta, valor_js);
    g_object_unref(valor_js);
}

void chamar_comando(Shell& shell, JSCValue* mensagem, WebKitScriptMessageReply* resposta, bool local) {
    const std::string nome = texto_de(mensagem, "nome").value_or("");
    // A refused name never reaches the handler; a missing name is checked as the empty string.
    if (auto recusa = recusa_comando(local, nome)) return responder_ja(resposta, mensagem, false, texto_json(*recusa));
    JSCValue* bytes = jsc_value_object_get_property(mensagem, "bytes");
    // Only a true boolean marks the call as binary; any other value means JSON arguments.
    const bool em_bytes = jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes);
    g_object_unref(bytes);

    // The channel is shared so the handler may keep it and answer later from any thread. If every
    // copy is dropped unanswered, the destructor rejects the call.
    auto canal = std::make_shared<RespostaPonte>(resposta, jsc_value_get_context(mensagem), nome);
    // Missing arguments default to the empty object {}, matching what the page script sends for
    // undefined.
    ChamadaComando chamada{nome, texto_de(mensagem, "argumentos").value_or("{}"), em_bytes, &shell.aplicativo, canal};
    bool atendida = false;
    try {
        atendida = shell.manipulador && shell.manipulador(std::move(chamada));
    } catch (const std::exception& e) {
        canal->rejeitar(texto_json(fmt::format("Command {} failed: {}", nome, e.what())));
    } catch (...) {
        canal->rejeitar(texto_json(fmt::format("Command {} failed", nome)));
    }
    // This rejection also follows an exception, but only the first answer is sent, so the
    // exception's text reaches the page and this one is ignored.
    if (!atendida) canal->rejeitar(texto_json(fmt::format("Command {} not found", nome)));
}

gboolean ao_receber(WebKitUserContentManager*, JSCValue* mensagem, WebKitScriptMessageReply* resposta, gpointer dados) {
    auto& shell = *static_cast<Shell*>(dados);
    if (!jsc_value_is_object(mensagem)) {
        responder_ja(resposta, mensagem, false, texto_json("malformed call"));
        return TRUE;
    }
    // Locality is taken from the view's current page at the moment of the call, not from where the
    // message came from.
    const bool local = shell.pagina_atual_local();
    // Returning TRUE from every branch tells WebKit the reply is being handled, either here or
    // later by the command's channel.
    const std::string tipo = texto_de(mensagem, "tipo").value_or("");
    if (tipo == "comando") {
        chamar_comando(shell, mensagem, resposta, local);
        return TRUE;
    }
    const std::string operacao = texto_de(mensagem, "operacao").value_or("");
    // Only "janela" and "evento" map to a module; any other type, including a missing one, is
    // refused as malformed.
    const std::string modulo = tipo == "janela" ? "window" : tipo == "evento" ? "event" : "";
    if (modulo.empty()) {
        responder_ja(resposta, mensagem, false, texto_json("malformed call"));
        return TRUE;
    }
    const PedidoOperacao pedido{local, shell.contexto.janela.rotulo, modulo, operacao};
    if (auto recusa = recusa_operacao(shell.contexto, pedido)) {
        responder_ja(resposta, mensagem, false, texto_json(*recusa));
        return TRUE;
    }
    if (modulo == "event") {
        // Listeners live in the page; the shell only admits the subscription.
        responder_ja(resposta, mensagem, true, "null");
        return TRUE;
    }
    JSCValue* valores = jsc_value_object_get_property(mensagem, "valores");
    const auto resultado = operar_janela(shell, operacao, valores);
    g_object_unref(valores);
    // A successful text is already JSON and goes as is; an error text is turned into a JSON string
    // first.
    responder_ja(resposta, mensagem, resultado.ok, resultado.ok ? resultado.texto : texto_json(resultado.texto));
    return TRUE;
}

WebKitUserScript* script_local(Shell& shell, const char* fonte, const char* mundo) {
    // Matches every address under the page origin, so neither script is injected into pages of any
    // other origin.
    const std::string padrao = shell.origem() + "/*";
    // The pattern list must end with a null; padrao keeps the pattern's storage alive during the
    // call.
    const char* permitidos[] = {padrao.c_str(), nullptr};
    // With a world name the script goes into that isolated world; with null it runs in the page's
    // own world. Both run only in the top frame, at document start.
    return mundo ? webkit_user_script_new_for_world(fonte, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mundo,
                                                    permitidos, nullptr)
                 : webkit_user_script_new(fonte, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidos, nullptr);
}

} // namespace

std::string texto_json(std::string_view texto) {
    std::string saida = "\"";
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        switch (c) {
        case '"': saida += "\\\""; break;
        case '\\': saida += "\\\\"; break;
        case '\n': saida += "\\n"; break;
        case '\r': saida += "\\r"; break;
        case '\t': saida += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                saida += fmt::format("\\u{:04x}", c);
            } else if (c == 0xE2 && i + 2 < texto.size() && static_cast<unsigned char>(texto[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(texto[i + 2]) == 0xA8 || static_cast<unsigned char>(texto[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line inside a script literal.
                saida += static_cast<unsigned char>(texto[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two trailing bytes of the sequence; the loop's ++i then moves past the
                // whole character. The bounds check above ensures both bytes exist.
                i += 2;
            } else {
                // Any other byte, including the bytes of other UTF-8 characters, is copied
                // unchanged.
                saida.push_back(static_cast<char>(c));
            }
        }
    }
    return saida + "\"";
}

void instalar_ponte(Shell& shell, WebKitUserContentManager* conteudo) {
    // The signal detail must match the handler name CANAL_PONTE, and the handler is connected
    // before registration so no message arrives unhandled.
    g_signal_connect(conteudo, "script-message-with-reply-received::orvalda", G_CALLBACK(ao_receber), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, CANAL_PONTE, MUNDO_PONTE);
    // The bridge-world script comes first; the page script only defines the object that sends
    // requests through it.
    for (WebKitUserScript* script : {script_local(shell, SCRIPT_MUNDO, MUNDO_PONTE), script_local(shell, SCRIPT_PAGINA, nullptr)}) {
        webkit_user_content_manager_add_script(conteudo, script);
        webkit_user_script_unref(script);
    }
}

void entregar_evento(Shell& shell, const std::string& evento, const std::string& payload) {
    // Events go only to a live view showing one of the application's own pages; others are dropped
    // silently.
    if (!shell.vista || !shell.pagina_atual_local()) return;
    // payload is inserted verbatim and must already be JSON text; the event name is turned into a
    // JSON string.
    const std::string texto = fmt::format(R"({{"event":{},"payload":{}}})", texto_json(evento), payload);
    // The whole object is encoded again as a string literal, so the script receives text that the
    // page script parses. The guard skips pages where the bridge script has not run.
    const std::string script = "window.__orvaldaEntregar && window.__orvaldaEntregar(" + texto_json(texto) + ")";
    // Runs in the bridge's world, where __orvaldaEntregar is defined; no result is collected.
    webkit_web_view_evaluate_javascript(shell.vista, script.c_str(), -1, MUNDO_PONTE, nullptr, nullptr, nullptr, nullptr);
}

} // namespace orvalda::plataforma::janela
