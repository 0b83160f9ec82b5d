// The shell operations that the window's local pages may call. The default sets are the
// shell's own catalogue; the launcher adds the window operations its pages use to go full
// screen, size and centre the window.
#include <algorithm>

#include "configuracao/configuracao.hpp"

namespace orvalda::configuracao {

namespace {

// Each array lists one module's operation names; their order here does not matter, because
// operacoes_concedidas sorts the combined list before returning it.
constexpr std::string_view APLICACAO[] = {
    "name", "version", "identifier", "bundle_type", "shell_version",
    "register_listener", "remove_listener", "supports_multiple_windows",
};

constexpr std::string_view EVENTOS[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view IMAGENS[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view MENUS[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
    "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
    "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu",
    "set_as_help_menu", "is_checked", "set_checked", "set_icon",
};

constexpr std::string_view CAMINHOS[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname", "extname", "basename", "is_absolute",
};

constexpr std::string_view RECURSOS[] = {"close"};

constexpr std::string_view BANDEJA[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
    "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
    "set_show_menu_on_left_click", "set_show_menu_on_right_click",
};

constexpr std::string_view VISTAS_WEB[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};

constexpr std::string_view JANELA[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position",
    "inner_size", "outer_size", "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "is_fullscreen",
    "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
    "is_visible", "is_enabled", "is_always_on_top", "is_skip_taskbar",
    "is_shadowed", "title", "theme", "internal_toggle_maximize",
};

// Each array is paired with its module name, so the same operation name in several modules, such
// as "new" under "image", "menu" and "tray", becomes separate grants.
constexpr ConjuntoPadrao CONJUNTOS[] = {
    {"app", APLICACAO},     {"event", EVENTOS},   {"image", IMAGENS},
    {"menu", MENUS},        {"path", CAMINHOS},   {"resources", RECURSOS},
    {"tray", BANDEJA},      {"webview", VISTAS_WEB}, {"window", JANELA},
};

// These entries are added after the sets, so the first six repeat pairs the sets already hold; the
// de-duplication in operacoes_concedidas keeps each of them once.
constexpr OperacaoNomeada NOMEADAS[] = {
    // Already in the default sets.
    {"app", "version"},
    {"event", "emit"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"window", "inner_size"},
    {"window", "is_fullscreen"},
    // Added by the launcher.
    {"window", "center"},
    {"window", "maximize"},
    {"window", "unmaximize"},
    {"window", "set_fullscreen"},
    {"window", "set_min_size"},
    {"window", "set_resizable"},
    {"window", "set_size"},
    {"window", "set_title"},
};

} // namespace

const PermissoesJanela PERMISSOES_JANELA = {ROTULO_JANELA, CONJUNTOS, NOMEADAS};

// Flattens every set and then every named entry into (module, operation) pairs, sorts them and
// drops repeats, so the result is ordered by module, then operation, with each pair once. Example:
// {"event","emit"} comes from EVENTOS and again from NOMEADAS; after sorting the two copies are
// adjacent and one is removed.
std::vector<plataforma::Permissao> operacoes_concedidas() {
    std::vector<plataforma::Permissao> todas;
    for (const auto& conjunto : PERMISSOES_JANELA.conjuntos)
        for (auto operacao : conjunto.operacoes)
            todas.push_back({std::string(conjunto.modulo), std::string(operacao)});
    for (const auto& nomeada : PERMISSOES_JANELA.nomeadas)
        todas.push_back({std::string(nomeada.modulo), std::string(nomeada.operacao)});
    // The key ties references to both fields, so pairs compare by module first and by operation
    // only within the same module.
    auto chave = [](const plataforma::Permissao& p) { return std::tie(p.modulo, p.operacao); };
    std::ranges::sort(todas, {}, chave);
    // unique only removes adjacent equal elements, which is why the sort must come first; it
    // returns the leftover tail, which erase then drops.
    auto repetidas = std::ranges::unique(todas, {}, chave);
    todas.erase(repetidas.begin(), repetidas.end());
    return todas;
}

} // namespace orvalda::configuracao
