#pragma once
// What the shell admits from a page: the application's commands from its own pages only, and a
// built-in shell operation only from its own pages, in the window the permission set names, when
// the set grants it. A refusal is the shell's own English text, which the page's promise rejects
// with. Pure functions: the shell calls them on its main thread, tests call them anywhere.
#include "plataforma/aplicativo.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvalda::plataforma {

// Whether `endereco` is on the application's own page origin: `esquema`://`host`, with no port,
// user or other host. Letter case counts, as the web view hands addresses over normalised.
bool endereco_local(std::string_view endereco, std::string_view esquema, std::string_view host);

struct PedidoOperacao {
    bool pagina_local = false;
    std::string_view janela;    // label of the calling page's window
    std::string_view modulo;    // "window", "event"
    std::string_view operacao;  // "set_size", "listen"
};

// Nothing when the operation is admitted, else the refusal text.
std::optional<std::string> recusa_operacao(const ContextoAplicacao& contexto, const PedidoOperacao& pedido);

// Nothing when a command call is admitted, else the refusal text.
std::optional<std::string> recusa_comando(bool pagina_local, std::string_view nome);

} // namespace orvalda::plataforma
