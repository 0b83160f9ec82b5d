// The page's web process ending under the window. WebKit runs the page in a process of its own;
// when that process crashes or is ended for its memory, the view is left empty and nothing in
// it can bring the page back. The shell then loads its start page again, as a reload would, so
// the page starts its flow anew. A page that keeps dying is not reloaded in a loop: after a few
// reloads in a short while the window keeps a plain message. An end the shell itself asked for
// changes nothing.
#include "plataforma/janela_interno.hpp"

#include <deque>
#include <string>

namespace orvalda::plataforma::janela {
namespace {

constexpr std::size_t kRecargasMaximas = 3;               // reloads allowed within one period
constexpr gint64 kPeriodo = 60 * G_TIME_SPAN_SECOND;      // the period, on the monotonic clock

constexpr const char* kPaginaDesistencia =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#15161b;color:#ecebe8;font:16px/1.5 sans-serif;text-align:center\">"
    "<p id=\"mensagem\" style=\"max-width:32em;padding:0 2em\">"
    "A página do launcher parou de funcionar várias vezes seguidas. Feche o launcher e abra de novo."
    "</p></body></html>";

struct Vigia {
    Shell* shell;
    std::deque<gint64> recargas;  // when each recent reload happened
    bool desistiu = false;
};

void ao_terminar_processo(WebKitWebView* vista, WebKitWebProcessTerminationReason motivo, gpointer dados) {
    auto& vigia = *static_cast<Vigia*>(dados);
    if (motivo == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || vigia.desistiu || !vigia.shell->janela) return;

    const gint64 agora = g_get_monotonic_time();
    while (!vigia.recargas.empty() && agora - vigia.recargas.front() >= kPeriodo) vigia.recargas.pop_front();
    if (vigia.recargas.size() >= kRecargasMaximas) {
        // No address, so no origin of the application's: the message page gets no bridge.
        vigia.desistiu = true;
        webkit_web_view_load_html(vista, kPaginaDesistencia, nullptr);
        return;
    }
    vigia.recargas.push_back(agora);
    const std::string inicio = vigia.shell->origem() + "/" + vigia.shell->contexto.janela.pagina;
    webkit_web_view_load_uri(vista, inicio.c_str());
}

} // namespace

void vigiar_processo_da_pagina(Shell& shell) {
    g_signal_connect_data(shell.vista, "web-process-terminated", G_CALLBACK(ao_terminar_processo),
                          new Vigia{.shell = &shell}, [](gpointer p, GClosure*) { delete static_cast<Vigia*>(p); },
                          GConnectFlags{});
}

} // namespace orvalda::plataforma::janela
