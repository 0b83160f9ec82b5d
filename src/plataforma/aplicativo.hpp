#pragma once
// What the window shell offers the rest of the program: the application handle, one page's
// command call with its answer channel, and the settings the shell runs the window with.
// The shell implementation (GTK + WebKitGTK) lives beside this header; tests use their own
// implementations of these interfaces, so nothing here names a toolkit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalda::plataforma {

// The running application: events to pages, exit and restart. Every operation may be called
// from any thread; the shell marshals to its main thread itself.
class Aplicativo {
public:
    virtual ~Aplicativo() = default;
    // Sends `evento` with the JSON text `payload` to every page of every window.
    virtual void emitir(std::string_view evento, std::string payload) = 0;
    // Ends the event loop and the process with `codigo`.
    virtual void sair(int codigo) = 0;
    // Starts the program again with the same arguments and ends this process.
    virtual void reiniciar() = 0;
};

// The answer channel of one command call. Exactly one of the two is called, once, from any
// thread; a second answer is ignored. Both take a JSON text.
class RespostaComando {
public:
    virtual ~RespostaComando() = default;
    virtual void cumprir(std::string json) = 0;
    virtual void rejeitar(std::string json) = 0;
};

// One command call as the shell hands it over, after its own admission of the calling page.
struct ChamadaComando {
    std::string nome;
    std::string argumentos;  // the call's arguments as JSON text, normally an object
    bool argumentos_em_bytes = false;  // the call carried a raw bytes payload instead of JSON
    Aplicativo* aplicativo = nullptr;  // the calling window's application; outlives the call
    std::shared_ptr<RespostaComando> resposta;
};

// Returns whether it handled the call; an unhandled call is rejected by the shell with
// "Command {} not found".
using ManipuladorComando = std::function<bool(ChamadaComando)>;

// Where the shell finds the window's local pages.
class FontePaginas {
public:
    virtual ~FontePaginas() = default;
    // The file's bytes for an exact "/"-rooted key, or nothing.
    virtual std::optional<std::vector<std::uint8_t>> procurar(std::string_view chave) const = 0;
    // The script digests ("'sha256-…'") the policy admits on the page with this key.
    virtual std::vector<std::string> digestos_da_pagina(std::string_view chave) const = 0;
};

// One built-in shell operation that pages may be granted, by module and name ("window",
// "set_fullscreen"). The shell asks for module "window" (center, maximize, unmaximize,
// set_fullscreen, is_fullscreen, set_size, inner_size, set_min_size, set_resizable, set_title)
// and module "event" (listen, unlisten).
struct Permissao {
    std::string modulo;
    std::string operacao;
};

struct ConfiguracaoJanela {
    std::string rotulo;           // "main"
    std::string pagina;           // "launcher/index.html"
    std::string titulo;
    int largura = 800;            // logical pixels
    int altura = 600;
    bool centralizada = false;
    bool redimensionavel = true;
    std::string argumentos_navegador;
};

// The application context: everything the shell's run needs, built once before the window.
struct ContextoAplicacao {
    std::string nome_produto;
    std::string versao;
    std::string identificador;
    std::string descricao;
    std::string nome_pacote;
    ConfiguracaoJanela janela;
    std::map<std::string, std::string> politica_conteudo;  // directive -> sources
    std::string rotulo_permissoes;                         // the window the set applies to
    std::vector<Permissao> permissoes;
    std::vector<std::uint8_t> icone_rgba_16;                // 16 x 16 RGBA, 1024 bytes
    std::shared_ptr<const FontePaginas> paginas;
    // The origin the shell serves `paginas` on: `esquema_paginas`://`host_paginas`.
    std::string esquema_paginas = "orvalda";
    std::string host_paginas = "app.orvalda.localhost";
};

} // namespace orvalda::plataforma
