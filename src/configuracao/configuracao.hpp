#pragma once
// The launcher's whole configuration, compiled in: identity, the one window, the web-view
// arguments, the pages' content security policy, the shell operations the pages may call, the
// page origin, the icon and the values of the Windows executable's resources. Nothing here is
// read from a file or the environment; `contexto_gerado` assembles it into the application
// context once, before the window exists, and the context is only read from then on.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuracao/ajustes_build.hpp"
#include "configuracao/tabela_ativos.hpp"
#include "plataforma/aplicativo.hpp"

namespace orvalda::configuracao {

// ---- Identity -------------------------------------------------------------------------------

struct VersaoSemantica {
    std::uint32_t maior = 0;
    std::uint32_t menor = 0;
    std::uint32_t correcao = 0;
    friend constexpr bool operator==(const VersaoSemantica&, const VersaoSemantica&) = default;
};

// Reads "MAJOR.MINOR.PATCH" with plain decimal parts (no leading zeros, no suffix).
std::optional<VersaoSemantica> ler_versao(std::string_view texto);

inline constexpr std::string_view NOME_PRODUTO = "Orvalda";
inline constexpr std::string_view VERSAO = "0.3.801";
inline constexpr std::string_view IDENTIFICADOR = "com.orvalda.jogo";
inline constexpr std::string_view DESCRICAO = "Launcher do Orvalda";
inline constexpr std::string_view NOME_PACOTE = "app";

// ---- The window "main" ----------------------------------------------------------------------

inline constexpr std::string_view ROTULO_JANELA = "main";
inline constexpr std::string_view PAGINA_INICIAL = "launcher/index.html";
inline constexpr int LARGURA_JANELA = 900;  // logical pixels
inline constexpr int ALTURA_JANELA = 560;

// The web view's additional start-up arguments. It replaces the shell's default list; the
// WebKitGTK shell maps what has a counterpart there (hardware acceleration, no throttling of
// background pages) and ignores the rest.
inline constexpr std::string_view ARGUMENTOS_NAVEGADOR =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --ignore-gpu-blocklist "
    "--force_high_performance_gpu --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

// ---- The page origin ------------------------------------------------------------------------

// The shell serves the asset table on this scheme and host; no real site uses either.
inline constexpr std::string_view ESQUEMA_PAGINAS = "orvalda";
inline constexpr std::string_view HOST_PAGINAS = "app.orvalda.localhost";
inline constexpr std::string_view ORIGEM_PAGINAS = "orvalda://app.orvalda.localhost";
// The same endpoint over plain HTTP on the loopback host name.
inline constexpr std::string_view ORIGEM_PAGINAS_LOOPBACK = "http://app.orvalda.localhost";

// The public web-font service the policy admits (the pages themselves load fonts and styles
// only from the asset table).
inline constexpr std::string_view ORIGEM_ESTILOS_FONTES = "https://fonts.googleapis.com";
inline constexpr std::string_view ORIGEM_ARQUIVOS_FONTES = "https://fonts.gstatic.com";

// ---- Content security policy ----------------------------------------------------------------

// The https origin ("https://host" or "https://host:port") of an https address, or nothing when
// the address is not https with a host. The port is kept when given, because a policy source
// without one admits only port 443.
std::optional<std::string> origem_https(std::string_view endereco);

// `POLITICA_CONTEUDO` for the game site at `endereco_base`: directive -> sources. Throws
// std::invalid_argument when the address has no https origin (a broken build setting).
std::map<std::string, std::string> politica_conteudo(std::string_view endereco_base);

// ---- Shell operations granted to the window's local pages ----------------------------------

// One module's default set of operations, as the shell defines it.
struct ConjuntoPadrao {
    std::string_view modulo;
    std::span<const std::string_view> operacoes;
};

struct OperacaoNomeada {
    std::string_view modulo;
    std::string_view operacao;
};

// `PERMISSOES_JANELA`: the default sets of nine modules plus the operations named one by one
// (the launcher's window operations, and six that the default sets already hold: naming them
// twice changes nothing). It applies to the window "main" and to local pages only; no
// operation is denied explicitly and no grant carries a scope.
struct PermissoesJanela {
    std::string_view janela;
    std::span<const ConjuntoPadrao> conjuntos;
    std::span<const OperacaoNomeada> nomeadas;
};
extern const PermissoesJanela PERMISSOES_JANELA;

// Every operation the set grants, each once, ordered by module then name.
std::vector<plataforma::Permissao> operacoes_concedidas();

// ---- Icon -----------------------------------------------------------------------------------

// The window's 16 x 16 icon, RGBA rows from the top (1024 bytes): a dew drop.
extern const std::array<std::uint8_t, 16 * 16 * 4> ICONE_RGBA_16;

// ---- Values of the Windows executable's resources (no counterpart on Linux) ----------------

namespace windows {
inline constexpr std::array<std::uint16_t, 4> VERSAO_ARQUIVO = {0, 3, 801, 0};
inline constexpr std::array<std::uint16_t, 4> VERSAO_PRODUTO = {0, 3, 801, 0};
inline constexpr std::uint16_t IDIOMA_NEUTRO = 0x0000;
inline constexpr std::uint16_t PAGINA_CODIGO_UNICODE = 1200;
inline constexpr std::string_view COMPANY_NAME = "orvalda";
inline constexpr std::string_view FILE_DESCRIPTION = "Orvalda";
inline constexpr std::string_view FILE_VERSION = "0.3.801";
inline constexpr std::string_view PRODUCT_NAME = "Orvalda";
inline constexpr std::string_view PRODUCT_VERSION = "0.3.801";
// Icon group of the executable: 32-bit images stored as PNG, in these square sizes.
inline constexpr std::array<int, 7> TAMANHOS_ICONE = {16, 24, 32, 48, 64, 128, 256};
// Application manifest: dependency on this version of the common controls.
inline constexpr std::string_view VERSAO_CONTROLES_COMUNS = "6.0.0.0";
// Built for the graphical subsystem: no console.
inline constexpr bool SUBSISTEMA_GRAFICO = true;
} // namespace windows

// ---- Build settings of the packaging --------------------------------------------------------

inline constexpr std::string_view PASTA_PAGINAS = "dist";
// Used instead of the asset table in development builds of the original toolchain only.
inline constexpr std::string_view SERVIDOR_DESENVOLVIMENTO = "http://localhost:8123/";
inline constexpr std::array<std::string_view, 5> FONTES_ICONES = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

// ---- The application context ----------------------------------------------------------------

// Builds the application context around `descritor` (its page source) from the constants
// above. Throws when a constant does not parse; the start-up turns that into exit code 101.
plataforma::ContextoAplicacao contexto_gerado(const DescritorAtivos& descritor);

} // namespace orvalda::configuracao
