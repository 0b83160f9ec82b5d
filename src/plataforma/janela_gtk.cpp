// The window and its event loop, the application handle, and the current window's operations.
#include "plataforma/janela.hpp"
#include "plataforma/janela_interno.hpp"
#include "plataforma/leitura.hpp"
#include "plataforma/permissoes.hpp"

#include <gdk/gdkx.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvalda::plataforma::janela {

// The task is moved to the heap because it must outlive this call when it runs later from the
// loop; the destroy notify frees it after it has run once (G_SOURCE_REMOVE), or at once if it runs
// inline on the thread that owns the default context.
void no_principal(std::function<void()> tarefa) {
    auto* dono = new std::function<void()>(std::move(tarefa));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        dono, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Returns false when there is no view or no current address yet, so callers treat a window before
// its first load like a foreign page.
bool Shell::pagina_atual_local() const {
    const char* endereco = vista ? webkit_web_view_get_uri(vista) : nullptr;
    return endereco && endereco_local(endereco, contexto.esquema_paginas, contexto.host_paginas);
}

namespace {

// The program's own arguments, as the system started it.
std::vector<std::string> argumentos_do_processo() {
    // The file holds the arguments each ended by a NUL byte. For "a\0b\0" the loop pushes "a" and
    // "b" and stops at the end. A last argument with no NUL is taken up to the end. An unreadable
    // file gives an empty list.
    const std::string tudo = ler_arquivo_inteiro("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> saida;
    for (std::size_t inicio = 0; inicio < tudo.size();) {
        const std::size_t fim = tudo.find('\0', inicio);
        saida.push_back(tudo.substr(inicio, fim - inicio));
        if (fim == std::string::npos) break;
        inicio = fim + 1;
    }
    return saida;
}

// Runs the same executable again with the same arguments, replacing this process, so nothing after
// a successful execv runs.
void reexecutar() {
    auto argumentos = argumentos_do_processo();
    std::vector<char*> argv;
    // argv points into the strings of `argumentos`, which must stay alive until execv has copied
    // them; an empty list leaves only the null terminator.
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // Only reached when the program cannot be started again; the running one stays.
    g_warning("restart failed: %s", g_strerror(errno));
}

// Size hints: a window that is not resizable has its minimum and maximum at its own size, which
// the user cannot change while the program still can.
void aplicar_dicas(Shell& s) {
    GdkGeometry g{};
    int mascara = 0;
    // Full screen takes precedence over pinning: when not resizable, a window of 800x600 gets
    // minimum and maximum both 800x600, but only while it is not full screen.
    if (!s.redimensionavel && !s.tela_cheia) {
        g.min_width = g.max_width = s.largura;
        g.min_height = g.max_height = s.altura;
        mascara = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (s.largura_min > 0 || s.altura_min > 0) {
        g.min_width = s.largura_min;
        g.min_height = s.altura_min;
        // With neither case the mask stays 0, so no size flags are passed and earlier limits are
        // not kept.
        mascara = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(s.janela, nullptr, &g, static_cast<GdkWindowHints>(mascara));
}

void redimensionar(Shell& s, int largura, int altura) {
    // The size is stored before the hints are applied, so a window that is not resizable is pinned
    // at the new size rather than held at the old maximum by its previous hints.
    s.largura = largura;
    s.altura = altura;
    aplicar_dicas(s);
    gtk_window_resize(s.janela, largura, altura);
}

bool ha_gerenciador_de_janelas(GtkWindow* janela) {
    GdkScreen* tela = gtk_window_get_screen(janela);
    // False on any non-X11 screen or when the window manager does not announce the full-screen
    // state, which sends definir_tela_cheia down its manual path.
    return GDK_IS_X11_SCREEN(tela) &&
           gdk_x11_screen_supports_net_wm_hint(tela, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

GdkRectangle area_do_monitor(GtkWindow* janela) {
    GdkDisplay* tela = gtk_widget_get_display(GTK_WIDGET(janela));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(janela));
    // The monitor holding the window once it has a GDK window; otherwise the primary, then the
    // first. With no monitor the result is a zero rectangle at 0,0.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(tela, gdk) : gdk_display_get_primary_monitor(tela);
    if (!monitor) monitor = gdk_display_get_monitor(tela, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

void definir_tela_cheia(Shell& s, bool ligar) {
    // Asking for the current state does nothing, so the saved position and size are not
    // overwritten by a second request.
    if (ligar == s.tela_cheia) return;
    if (ha_gerenciador_de_janelas(s.janela)) {
        // The window manager only lets a window it may resize go full screen.
        s.tela_cheia = ligar;
        aplicar_dicas(s);
        if (ligar) gtk_window_fullscreen(s.janela);
        else gtk_window_unfullscreen(s.janela);
        return;
    }
    // No window manager: cover the monitor ourselves, and put the window back afterwards.
    if (ligar) {
        // The position and size before full screen are saved here and restored when it ends.
        // largura and altura are not changed to the monitor's size, so the restore uses the
        // logical size the shell last set.
        gtk_window_get_position(s.janela, &s.antes_x, &s.antes_y);
        s.antes_largura = s.largura;
        s.antes_altura = s.altura;
        const GdkRectangle area = area_do_monitor(s.janela);
        s.tela_cheia = true;
        aplicar_dicas(s);
        gtk_window_move(s.janela, area.x, area.y);
        gtk_window_resize(s.janela, area.width, area.height);
    } else {
        s.tela_cheia = false;
        // Going through redimensionar reapplies the hints with tela_cheia now false, pinning a
        // non-resizable window again at its old size before it is moved back.
        redimensionar(s, s.antes_largura, s.antes_altura);
        gtk_window_move(s.janela, s.antes_x, s.antes_y);
    }
}

// Under a window manager, full screen can also end (or begin) without the page asking: the
// state and the size hints follow what the window manager did.
gboolean ao_mudar_estado(GtkWidget*, GdkEventWindowState* evento, gpointer dados) {
    auto& s = *static_cast<Shell*>(dados);
    // Only a change of the full-screen bit is handled, and only under a window manager; the manual
    // path keeps its own state. Returning FALSE lets the event go on to other handlers.
    if (!(evento->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) || !ha_gerenciador_de_janelas(s.janela)) return FALSE;
    const bool agora = (evento->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // A change the shell asked for itself already set tela_cheia, so the hints are reapplied only
    // when the window manager acted alone.
    if (agora != s.tela_cheia) {
        s.tela_cheia = agora;
        aplicar_dicas(s);
    }
    return FALSE;
}

void centralizar(Shell& s) {
    const GdkRectangle area = area_do_monitor(s.janela);
    int largura = s.largura, altura = s.altura;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(s.janela))) {
        GdkRectangle moldura;
        gdk_window_get_frame_extents(gdk, &moldura);
        // The frame extents include the decorations, so the larger of the two sizes is centred. On
        // a 1920x1080 monitor at 0,0 with an 800x600 window, the window goes to 560,240.
        largura = std::max(largura, moldura.width);
        altura = std::max(altura, moldura.height);
    }
    gtk_window_move(s.janela, area.x + (area.width - largura) / 2, area.y + (area.height - altura) / 2);
}

// The array item at `indice` when it is a number (double) or a boolean (bool).
template <typename T>
std::optional<T> item(JSCValue* valores, unsigned indice) {
    // An index past the array's end yields an undefined value, which fails both checks and gives
    // nullopt. The value returned here is released below.
    JSCValue* v = jsc_value_object_get_property_at_index(valores, indice);
    std::optional<T> saida;
    if constexpr (std::is_same_v<T, bool>) {
        if (jsc_value_is_boolean(v)) saida = jsc_value_to_boolean(v);
    } else {
        // Every T other than bool reads a number as double.
        if (jsc_value_is_number(v)) saida = jsc_value_to_double(v);
    }
    g_object_unref(v);
    return saida;
}

// A size in logical pixels: two finite numbers from 1 to 100000, rounded.
std::optional<std::pair<int, int>> tamanho(JSCValue* valores) {
    const auto l = item<double>(valores, 0), a = item<double>(valores, 1);
    // NaN, infinities, 0.5 and 100001 are all refused. Bounding the values first keeps lround
    // within int.
    if (!l || !a || !std::isfinite(*l) || !std::isfinite(*a) || *l < 1 || *a < 1 || *l > 100000 || *a > 100000)
        return std::nullopt;
    // 800.4 becomes 800 and 800.5 becomes 801.
    return std::pair{static_cast<int>(std::lround(*l)), static_cast<int>(std::lround(*a))};
}

} // namespace

ResultadoOperacao operar_janela(Shell& s, std::string_view op, JSCValue* valores) {
    const auto invalido = [&] { return ResultadoOperacao{false, fmt::format("invalid arguments for window.{}", op)}; };
    // Every operation expects an array of values, even those that take none.
    if (!jsc_value_is_array(valores)) return invalido();
    if (op == "set_fullscreen") {
        const auto ligar = item<bool>(valores, 0);
        if (!ligar) return invalido();
        definir_tela_cheia(s, *ligar);
    } else if (op == "is_fullscreen") {
        return {true, s.tela_cheia ? "true" : "false"};
    } else if (op == "set_size") {
        const auto t = tamanho(valores);
        if (!t) return invalido();
        // Full screen is left first, so the new size is not later overwritten by the size saved
        // before full screen.
        if (s.tela_cheia) definir_tela_cheia(s, false);
        redimensionar(s, t->first, t->second);
    } else if (op == "inner_size") {
        const int escala = gtk_widget_get_scale_factor(GTK_WIDGET(s.janela));
        int largura = 0, altura = 0;
        gtk_window_get_size(s.janela, &largura, &altura);
        // gtk_window_get_size reports logical pixels, so the answer is in device pixels: 800x600
        // at scale 2 gives {"width":1600,"height":1200}.
        return {true, fmt::format(R"({{"width":{},"height":{}}})", largura * escala, altura * escala)};
    } else if (op == "center") {
        centralizar(s);
    } else if (op == "maximize") {
        gtk_window_maximize(s.janela);
    } else if (op == "unmaximize") {
        gtk_window_unmaximize(s.janela);
    } else if (op == "set_resizable") {
        const auto sim = item<bool>(valores, 0);
        // Only a true boolean is accepted; 1 or "true" are refused as invalid.
        if (!sim) return invalido();
        s.redimensionavel = *sim;
        aplicar_dicas(s);
    } else if (op == "set_min_size") {
        const auto t = tamanho(valores);
        if (!t) return invalido();
        s.largura_min = t->first;
        s.altura_min = t->second;
        aplicar_dicas(s);
    } else if (op == "set_title") {
        // The reference is released on both paths before the refusal is returned.
        JSCValue* v = jsc_value_object_get_property_at_index(valores, 0);
        const bool texto = jsc_value_is_string(v);
        if (texto) {
            char* titulo = jsc_value_to_string(v);
            gtk_window_set_title(s.janela, titulo);
            g_free(titulo);
        }
        g_object_unref(v);
        if (!texto) return invalido();
    } else {
        return {false, fmt::format("unknown window operation {}", op)};
    }
    // Operations with nothing to report answer with the JSON value null.
    return {true, "null"};
}

void AplicativoShell::emitir(std::string_view evento, std::string payload) {
    // The event name is copied into a std::string because the view may not outlive this call. The
    // shell is captured by reference; executar_janela never frees it.
    no_principal([&shell = shell_, evento = std::string(evento), payload = std::move(payload)] {
        entregar_evento(shell, evento, payload);
    });
}

void AplicativoShell::sair(int codigo) {
    no_principal([&shell = shell_, codigo] {
        // The code is stored before the loop quits, so executar_janela reads it after gtk_main
        // returns.
        shell.codigo_saida = codigo;
        gtk_main_quit();
    });
}

void AplicativoShell::reiniciar() {
    // The process is replaced from the main thread, whichever thread asked for it.
    no_principal([] { reexecutar(); });
}

void ajustar_configuracoes(std::string_view argumentos, WebKitSettings* configuracoes) {
    // The web-view arguments name engine switches; these are the ones WebKit has a counterpart of.
    if (argumentos.find("--ignore-gpu-blocklist") != std::string_view::npos)
        webkit_settings_set_hardware_acceleration_policy(configuracoes, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    // These are plain substring searches in the argument text, so either switch anywhere in the
    // text disables throttling.
    const bool sem_estrangulamento = argumentos.find("--disable-background-timer-throttling") != std::string_view::npos ||
                                     argumentos.find("--disable-backgrounding-occluded-windows") != std::string_view::npos;
    if (!sem_estrangulamento) return;
    WebKitFeatureList* recursos = webkit_settings_get_all_features();
    // Each of WebKit's features is compared with the three hidden-page names, and each one matched
    // is switched off in these settings.
    for (gsize i = 0; i < webkit_feature_list_get_length(recursos); ++i) {
        WebKitFeature* recurso = webkit_feature_list_get(recursos, i);
        const std::string_view nome = webkit_feature_get_identifier(recurso);
        for (std::string_view desligar : RECURSOS_DE_PAGINA_OCULTA)
            if (nome == desligar) webkit_settings_set_feature_enabled(configuracoes, recurso, FALSE);
    }
    webkit_feature_list_unref(recursos);
}

namespace {

// The web view's own data, apart from the files the application keeps itself.
std::filesystem::path pasta_da_vista(const std::string& identificador, const char* variavel, const char* padrao) {
    const char* base = std::getenv(variavel);
    // Only an absolute path is taken from the variable or HOME. With the variable unset and HOME
    // set, the result is HOME/.local/share/<identifier>/webview for data; with neither, the system
    // temporary directory is used.
    if (base && base[0] == '/') return std::filesystem::path(base) / identificador / "webview";
    const char* casa = std::getenv("HOME");
    if (casa && casa[0] == '/') return std::filesystem::path(casa) / padrao / identificador / "webview";
    return std::filesystem::temp_directory_path() / identificador / "webview";
}

// Frames inside the application's own pages come from that origin only. The window never
// shows a local file: a file dropped on it is the shell's, and does not replace the page.
gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo, gpointer dados) {
    auto& s = *static_cast<Shell*>(dados);
    // Requests for a new window are always refused, so the application has only this one view.
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decisao);
        return TRUE;
    }
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* acao =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
        const char* endereco = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
        // The prefix test ignores case, so "FILE:" is refused as well; other navigations fall to
        // the default handling by returning FALSE.
        if (endereco && g_ascii_strncasecmp(endereco, "file:", 5) == 0) {
            webkit_policy_decision_ignore(decisao);
            return TRUE;
        }
        return FALSE;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* resposta = WEBKIT_RESPONSE_POLICY_DECISION(decisao);
    // The main frame's main resource, and any response while a foreign page is shown, are left to
    // the default handling. Any other response is refused unless its address is local.
    if (webkit_response_policy_decision_is_main_frame_main_resource(resposta) || !s.pagina_atual_local()) return FALSE;
    const char* endereco = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resposta));
    if (endereco && endereco_local(endereco, s.contexto.esquema_paginas, s.contexto.host_paginas)) return FALSE;
    webkit_policy_decision_ignore(decisao);
    return TRUE;
}

GdkPixbuf* icone(const ContextoAplicacao& c) {
    // The icon must be exactly 16x16 RGBA, 1024 bytes; any other length gives no icon rather than
    // a misread image.
    if (c.icone_rgba_16.size() != 16 * 16 * 4) return nullptr;
    GBytes* bytes = g_bytes_new(c.icone_rgba_16.data(), c.icone_rgba_16.size());
    // RGBA with alpha, 8 bits per sample, and a row stride of 64 bytes.
    GdkPixbuf* imagem = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
    g_bytes_unref(bytes);
    return imagem;
}

#ifdef ORVALDA_AUTOMACAO
bool pedida_automacao() {
    // The switch must be a whole argument; "--automation=x" does not match.
    for (const auto& a : argumentos_do_processo())
        if (a == "--automation") return true;
    return false;
}

void ao_iniciar_automacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer dados) {
    auto& s = *static_cast<Shell*>(dados);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, s.contexto.nome_produto.c_str());
    unsigned maior = 0, menor = 0, revisao = 0;
    // Parts missing from the version stay 0: "2.5" gives 2.5.0.
    std::sscanf(s.contexto.versao.c_str(), "%u.%u.%u", &maior, &menor, &revisao);
    webkit_application_info_set_version(info, maior, menor, revisao);
    webkit_automation_session_set_application_info(sessao, info);
    webkit_application_info_unref(info);
    g_signal_connect(sessao, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         // The driver is given the existing view instead of a new one, so it
                         // drives the application's own window.
                         return static_cast<Shell*>(d)->vista;
                     }),
                     &s);
}
#endif

std::expected<void, std::string> abrir(Shell& s) {
    // GTK must be up before ajustar_ao_desenho, which queries the display's OpenGL and must run
    // before the web context starts any process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    if (!s.contexto.paginas) return std::unexpected(std::string("the application context has no page source"));
    ajustar_ao_desenho(opengl_por_software());

    // Data and cache go under separate base directories, each named by the application's
    // identifier.
    const auto dados = pasta_da_vista(s.contexto.identificador, "XDG_DATA_HOME", ".local/share");
    const auto cache = pasta_da_vista(s.contexto.identificador, "XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* gerente = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dados.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext* contexto_web = webkit_web_context_new_with_website_data_manager(gerente);
    g_object_unref(gerente);
    webkit_web_context_set_sandbox_enabled(contexto_web, TRUE);
    // The page scheme is registered on the context before any view loads from it.
    registrar_protocolo(s, contexto_web);
#ifdef ORVALDA_CERTIFICADO_TESTE
    // Builds made against a local test site only: the pages may reach that site, whose
    // certificate no public authority signed.
    if (GTlsCertificate* certificado = g_tls_certificate_new_from_file(ORVALDA_CERTIFICADO_TESTE, nullptr)) {
        webkit_web_context_allow_tls_certificate_for_host(contexto_web, certificado, "127.0.0.1");
        g_object_unref(certificado);
    }
#endif

#ifdef ORVALDA_AUTOMACAO
    // Automation is enabled only when the process was started with --automation.
    s.automacao = pedida_automacao();
    if (s.automacao) {
        webkit_web_context_set_automation_allowed(contexto_web, TRUE);
        g_signal_connect(contexto_web, "automation-started", G_CALLBACK(ao_iniciar_automacao), &s);
    }
#endif

    WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
    instalar_ponte(s, conteudo);
    WebKitSettings* configuracoes = webkit_settings_new();
    ajustar_configuracoes(s.contexto.janela.argumentos_navegador, configuracoes);

    // is-controlled-by-automation is a construction property, so it is set in the same call that
    // creates the view.
    s.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_web, "user-content-manager", conteudo,
                                           "settings", configuracoes, "is-controlled-by-automation", s.automacao ? TRUE : FALSE,
                                           nullptr));
    g_object_unref(configuracoes);
    g_object_unref(conteudo);
    g_object_unref(contexto_web);
    g_signal_connect(s.vista, "decide-policy", G_CALLBACK(ao_decidir), &s);
    // Watching the page's process needs the view, so it comes after the view is created.
    vigiar_processo_da_pagina(s);
    if (s.automacao)  // the driver ends its session by closing the view
        g_signal_connect(s.vista, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                             auto& shell = *static_cast<Shell*>(d);
                             // The window may already be gone; its destroy handler clears
                             // shell.janela.
                             if (shell.janela) gtk_widget_destroy(GTK_WIDGET(shell.janela));
                         }),
                         &s);

    const auto& j = s.contexto.janela;
    s.janela = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(s.janela, j.titulo.c_str());
    s.largura = j.largura;
    s.altura = j.altura;
    s.redimensionavel = j.redimensionavel;
    gtk_window_set_default_size(s.janela, j.largura, j.altura);
    // The stored size and resizable flag must be set before this call, so a non-resizable window
    // is pinned from the start.
    aplicar_dicas(s);
    if (j.centralizada) gtk_window_set_position(s.janela, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* imagem = icone(s.contexto)) {
        gtk_window_set_icon(s.janela, imagem);
        g_object_unref(imagem);
    }
    gtk_container_add(GTK_CONTAINER(s.janela), GTK_WIDGET(s.vista));
    g_signal_connect(s.janela, "window-state-event", G_CALLBACK(ao_mudar_estado), &s);
    g_signal_connect(s.janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         auto& shell = *static_cast<Shell*>(d);
                         // The pointers are cleared so entregar_evento, pagina_atual_local and
                         // executar_janela see that the window is gone.
                         shell.janela = nullptr;
                         shell.vista = nullptr;
                         // The loop is only quit when it is running, so a window destroyed after
                         // gtk_main has returned does not quit a loop that is not there.
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     &s);
    gtk_widget_show_all(GTK_WIDGET(s.janela));
    gtk_window_present(s.janela);

    const std::string inicio = s.origem() + "/" + j.pagina;
    webkit_web_view_load_uri(s.vista, inicio.c_str());
    return {};
}

} // namespace
} // namespace orvalda::plataforma::janela

namespace orvalda::plataforma {

std::expected<int, std::string> executar_janela(ContextoAplicacao contexto, ManipuladorComando manipulador) {
    // The shell lives on the heap at a fixed address, since every signal handler and posted task
    // holds a pointer or reference to it.
    auto shell = std::make_unique<janela::Shell>();
    shell->contexto = std::move(contexto);
    shell->manipulador = std::move(manipulador);
    if (auto aberta = janela::abrir(*shell); !aberta) return std::unexpected(aberta.error());
    gtk_main();
    // When sair ended the loop, the window still exists and is destroyed here; its destroy handler
    // then finds no running loop and does not quit.
    if (shell->janela) gtk_widget_destroy(GTK_WIDGET(shell->janela));
    // Calls still on their way may post answers to the main loop; the shell stays alive for them
    // until the process ends.
    const int codigo = shell->codigo_saida;
    shell.release();
    return codigo;
}

} // namespace orvalda::plataforma
