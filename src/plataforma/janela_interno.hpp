#pragma once
// Shared state of the shell's pieces (window, page protocol, script bridge). Main thread only,
// except where a member says otherwise.
#include "plataforma/aplicativo.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvalda::plataforma::janela {

inline constexpr const char* MUNDO_PONTE = "orvalda-ponte";  // isolated script world of the bridge
inline constexpr const char* CANAL_PONTE = "orvalda";        // its script message handler

struct Shell;

// The application handle the shell hands to commands; safe to call from any thread.
class AplicativoShell final : public Aplicativo {
public:
    explicit AplicativoShell(Shell& shell) : shell_(shell) {}
    void emitir(std::string_view evento, std::string payload) override;
    void sair(int codigo) override;
    void reiniciar() override;

private:
    Shell& shell_;
};

struct Shell {
    ContextoAplicacao contexto;
    ManipuladorComando manipulador;
    AplicativoShell aplicativo{*this};
    bool automacao = false;

    GtkWindow* janela = nullptr;
    WebKitWebView* vista = nullptr;
    int codigo_saida = 0;

    // Window state the shell keeps itself, in logical pixels.
    int largura = 0, altura = 0;
    int largura_min = 0, altura_min = 0;
    bool redimensionavel = true;
    bool tela_cheia = false;
    int antes_x = 0, antes_y = 0, antes_largura = 0, antes_altura = 0;  // before full screen

    std::string origem() const { return contexto.esquema_paginas + "://" + contexto.host_paginas; }
    bool pagina_atual_local() const;
};

// Runs `tarefa` on the main thread: at once when called there, else from its event loop.
void no_principal(std::function<void()> tarefa);

// The JSON text of a string, also safe inside a script as a literal.
std::string texto_json(std::string_view texto);

// Page protocol: registers the scheme on the context (secure, CORS-enabled).
void registrar_protocolo(Shell& shell, WebKitWebContext* contexto_web);

// Script bridge: the message handler in its isolated world and the two injected scripts.
void instalar_ponte(Shell& shell, WebKitUserContentManager* conteudo);

// Reloads the start page when the page's web process crashes or runs out of memory, a few times
// in a short while at most, then leaves a plain message. Main thread, once the view exists.
void vigiar_processo_da_pagina(Shell& shell);

// Delivers an event to the current page if it is one of the application's own. Main thread.
void entregar_evento(Shell& shell, const std::string& evento, const std::string& payload);

// WebKit's features that slow the timers or stop the animations of a page that is hidden or covered.
inline constexpr std::string_view RECURSOS_DE_PAGINA_OCULTA[] = {
    "HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension", "HiddenPageDOMTimerThrottlingAutoIncreases"};

// Applies the web-view arguments that WebKit has a counterpart of to the view's settings.
void ajustar_configuracoes(std::string_view argumentos, WebKitSettings* configuracoes);

// Whether the display's only OpenGL is Mesa's renderer in software (no graphics card behind it).
// Asked once; needs GTK initialised. Main thread.
bool opengl_por_software();
bool nome_de_driver_por_software(std::string_view nome_do_driver);

// The web view's switch that has its web process paint the page's layers on the processor while
// OpenGL still composites them.
inline constexpr const char* VARIAVEL_PINTURA_NO_PROCESSADOR = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// With OpenGL in software, the page's web process paints on the processor; otherwise nothing
// changes. Main thread, before the web context starts any process.
void ajustar_ao_desenho(bool opengl_por_software);

// Runs a window operation for the bridge; the answer is a JSON text or a refusal text.
struct ResultadoOperacao {
    bool ok;
    std::string texto;  // JSON value when ok, else the error text
};
ResultadoOperacao operar_janela(Shell& shell, std::string_view operacao, JSCValue* argumentos);

} // namespace orvalda::plataforma::janela
