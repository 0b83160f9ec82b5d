#pragma once
// The window shell on GTK 3 + WebKitGTK: one window whose whole content is a web view showing the
// application's own pages, served from the context's page source on the context's page origin.
// Pages of that origin get the global script object `window.__ORVALDA__` (command call, event
// subscription, current-window operations); pages of any other origin get nothing of it.
//
// Thread rules: `executar_janela` runs on the main thread and owns it until the event loop ends.
// Commands reach the handler on that thread; the handler may answer from any thread.
#include "plataforma/aplicativo.hpp"

#include <expected>
#include <string>

namespace orvalda::plataforma {

// Opens the window and runs the event loop. Returns the exit code once the loop ends (0 when the
// window was closed, the code given to `Aplicativo::sair` otherwise), or the shell's error text
// when the window cannot be brought up. Builds made for tests honour "--automation" on the
// process's command line, so WebKitWebDriver can drive the window; product builds ignore it.
std::expected<int, std::string> executar_janela(ContextoAplicacao contexto, ManipuladorComando manipulador);

} // namespace orvalda::plataforma
