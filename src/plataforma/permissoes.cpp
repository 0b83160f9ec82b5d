/*
 * Pure checks behind what the shell admits from a page. One is an exact, case-sensitive prefix
 * test of an address against the application's scheme and host; the others build refusal texts for
 * shell operations and for commands.
 */
#include "plataforma/permissoes.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace orvalda::plataforma {

bool endereco_local(std::string_view endereco, std::string_view esquema, std::string_view host) {
    if (esquema.empty() || host.empty()) return false;
    if (!endereco.starts_with(esquema)) return false;
    endereco.remove_prefix(esquema.size());
    if (!endereco.starts_with("://")) return false;
    endereco.remove_prefix(3);
    if (!endereco.starts_with(host)) return false;
    endereco.remove_prefix(host.size());
    // The host must end here: "app.x.localhost.evil" or "app.x.localhost:81" is another origin.
    return endereco.empty() || endereco.front() == '/' || endereco.front() == '?' || endereco.front() == '#';
}

std::optional<std::string> recusa_operacao(const ContextoAplicacao& contexto, const PedidoOperacao& pedido) {
    if (!pedido.pagina_local)
        return fmt::format("{}.{} not allowed: the calling page is not one of the application's own",
                           pedido.modulo, pedido.operacao);
    const bool concedida = std::ranges::any_of(contexto.permissoes, [&](const Permissao& p) {
        return p.modulo == pedido.modulo && p.operacao == pedido.operacao;
    });
    // A wrong window label and a missing grant give the same text. A grant matches only on both
    // module and operation exactly.
    if (pedido.janela != contexto.rotulo_permissoes || !concedida)
        return fmt::format("{}.{} not allowed on window {}", pedido.modulo, pedido.operacao, pedido.janela);
    return std::nullopt;
}

// Commands check only that the page is local; there is no per-window grant.
std::optional<std::string> recusa_comando(bool pagina_local, std::string_view nome) {
    if (!pagina_local)
        return fmt::format("Command {} not allowed: the calling page is not one of the application's own", nome);
    return std::nullopt;
}

} // namespace orvalda::plataforma
