/*
 * Dispatches each window call to its command body and answers it. Argumentos parses the call's
 * JSON at most once, on the first key asked. executar pulls the arguments in order and stops at
 * the first error. responder turns the body's expected result into a fulfilment or a rejection.
 * Long-running commands move the whole call into a task and answer from there.
 */
#include "lib/roteador.hpp"

#include "lib/comandos.hpp"
#include "lib/comandos_pequenos.hpp"
#include "lib/dados.hpp"
#include "nucleo/json.hpp"
#include "nucleo/registros_json.hpp"
#include "plataforma/tarefas.hpp"
#include "servidor_local/estado.hpp"

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalda::lib {

namespace {

using plataforma::ChamadaComando;

// The rejection of an argument error, as the JSON string the page receives.
using ErroArgumento = std::string;

// Wraps any text as a JSON string, so rejections and string bodies reach the page as valid JSON.
std::string texto_json(std::string_view texto) {
    std::string saida;
    nucleo::json::escrever_texto(saida, texto);
    return saida;
}

// The call's arguments, read once when the first key is asked for.
class Argumentos {
public:
    // Keeps a reference only; it lives inside executar, within the call's lifetime.
    explicit Argumentos(const ChamadaComando& chamada) : chamada_(chamada) {}

    // A required string: present and a JSON string, passed on unchanged.
    std::expected<std::string, ErroArgumento> texto(std::string_view chave) {
        auto valor = membro(chave);
        if (!valor) return std::unexpected(valor.error());
        if (*valor == nullptr)
            return erro(chave, fmt::format("command {} missing required key {}", chamada_.nome, chave));
        if (const std::string* texto = (*valor)->texto()) return *texto;
        return erro(chave, nucleo::json::tipo_invalido(**valor, "a string"));
    }

    // An optional string: an absent key and null both mean none.
    std::expected<std::optional<std::string>, ErroArgumento> texto_opcional(std::string_view chave) {
        auto valor = membro(chave);
        if (!valor) return std::unexpected(valor.error());
        if (*valor == nullptr || (*valor)->eh_nulo()) return std::optional<std::string>{};
        if (const std::string* texto = (*valor)->texto()) return std::optional<std::string>{*texto};
        return erro(chave, nucleo::json::tipo_invalido(**valor, "a string"));
    }

private:
    std::unexpected<ErroArgumento> erro(std::string_view chave, std::string_view detalhe) const {
        return std::unexpected(texto_json(
            fmt::format("invalid args `{}` for command `{}`: {}", chave, chamada_.nome, detalhe)));
    }

    // The member under `chave`, or nullptr when the arguments (or their object) lack it.
    std::expected<const nucleo::json::Valor*, ErroArgumento> membro(std::string_view chave) {
        // A bytes payload is refused for every key before any parsing is tried.
        if (chamada_.argumentos_em_bytes)
            return erro(chave, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                           chamada_.nome, chave));
        if (!lido_) {
            lido_ = true;
            // Empty argument text counts as an empty object, so a missing required key is reported
            // as missing rather than as a parse error.
            if (chamada_.argumentos.empty()) valor_ = nucleo::json::Valor(nucleo::json::Objeto{});
            else valor_ = nucleo::json::ler(chamada_.argumentos);
        }
        // A parse failure is kept in valor_ and repeated for every key asked; executar reports
        // only the first.
        if (!valor_) return erro(chave, valor_.error());
        return valor_->membro(chave);
    }

    const ChamadaComando& chamada_;
    bool lido_ = false;
    std::expected<nucleo::json::Valor, MensagemErro> valor_;
};

// The JSON form of each kind of body value.
std::string para_json(const std::string& texto) { return texto_json(texto); }
// An absent value becomes the JSON literal null.
std::string para_json(const std::optional<std::string>& texto) { return texto ? texto_json(*texto) : "null"; }
std::string para_json(const nucleo::ResumoManifesto& resumo) { return nucleo::resumo_para_json(resumo); }
std::string para_json(const nucleo::ResultadoAtualizacao& resultado) { return nucleo::resultado_para_json(resultado); }

template <class T>
void responder(const ChamadaComando& chamada, const std::expected<T, MensagemErro>& resultado) {
    // An error is rejected as a JSON string; a void success is fulfilled with "null".
    if (!resultado) chamada.resposta->rejeitar(texto_json(resultado.error()));
    else if constexpr (std::is_void_v<T>) chamada.resposta->cumprir("null");
    else chamada.resposta->cumprir(para_json(*resultado));
}

// Runs `corpo(argumentos...)` once every argument was taken, else rejects with the first
// argument error; then answers.
template <class Corpo, class... Extrair>
void executar(const ChamadaComando& chamada, Corpo&& corpo, Extrair&&... extrair) {
    Argumentos argumentos(chamada);
    std::optional<ErroArgumento> falha;
    [[maybe_unused]] auto tomar = [&](auto& extrator) {
        using Valor = typename std::decay_t<decltype(extrator(argumentos))>::value_type;
        // After the first failure the remaining extractors are not run. Each returns a default so
        // the tuple can still be built.
        if (falha) return Valor{};
        auto v = extrator(argumentos);
        if (!v) {
            falha = v.error();
            return Valor{};
        }
        return std::move(*v);
    };
    // Braced initialisation takes the arguments in the order they are listed.
    std::tuple valores{tomar(extrair)...};
    if (falha) {
        chamada.resposta->rejeitar(std::move(*falha));
        return;
    }
    // std::apply unpacks the tuple into the body's parameters, in the same order as the
    // extractors.
    responder(chamada, std::apply(corpo, std::move(valores)));
}

auto texto(std::string_view chave) {
    // Captures the view only; every call site passes a string literal, whose storage lasts as long
    // as the program.
    return [chave](Argumentos& a) { return a.texto(chave); };
}
auto texto_opcional(std::string_view chave) {
    return [chave](Argumentos& a) { return a.texto_opcional(chave); };
}

// The process's local server, started on the first call.
std::expected<servidor_local::ServidorLocal, MensagemErro> garantir_servidor(plataforma::Aplicativo& aplicativo) {
    return servidor_local::garantir_servidor({
        .resolver_pasta_cliente = [] { return resolver_pasta_cliente(); },
        .gravar_idioma = [](const std::filesystem::path& pasta, std::string_view codigo) {
            return gravar_idioma(pasta, codigo);
        },
        .acao_fechar = [&aplicativo] { aplicativo.sair(0); },
    });
}

// One half of the local server's pair: `servir_cliente` answers the address, `chave_cliente`
// the key.
std::expected<std::string, MensagemErro> do_servidor(plataforma::Aplicativo& aplicativo,
                                                     std::string servidor_local::ServidorLocal::*parte) {
    auto servidor = garantir_servidor(aplicativo);
    if (!servidor) return std::unexpected(servidor.error());
    // The member pointer chooses which of the server's two strings is copied into the result.
    return (*servidor).*parte;
}

// The long-running commands: the call moves into a task, which takes the arguments itself and
// answers when the body ends.
void em_tarefa(ChamadaComando chamada, void (*corpo)(const ChamadaComando&)) {
    // The call is moved into the task, so the dispatcher returns true at once and the answer comes
    // later. corpo is a plain function pointer, so only capture-less bodies fit here.
    plataforma::Tarefas::global().lancar([chamada = std::move(chamada), corpo] { corpo(chamada); });
}

} // namespace

bool despachar_comando(ChamadaComando chamada) {
    const std::string_view nome = chamada.nome;
    plataforma::Aplicativo* app = chamada.aplicativo;  // taken from the calling window, never from the arguments
    auto eh = [&](std::string_view candidato) { return nome == candidato; };

    // The length switch only narrows the search; each case still compares the exact name. For
    // example, "sessao_lerX", 11 characters, falls to default and returns false.
    switch (nome.size()) {
    case 9:
        if (eh("atualizar")) {
            em_tarefa(std::move(chamada), [](const ChamadaComando& c) {
                // aplicativo is read from the task's own copy of the call, not from the moved-from
                // original.
                executar(c, [&](const std::string& m, const std::string& b) { return atualizar(*c.aplicativo, m, b); },
                         texto("manifestoUrl"), texto("baseUrl"));
            });
            return true;
        }
        return false;
    case 10:
        // The comma expression runs executar, which returns void, and then yields true.
        if (eh("sessao_ler")) return executar(chamada, [] { return sessao_ler(); }), true;
        if (eh("idioma_ler")) return executar(chamada, [] { return idioma_ler(); }), true;
        return false;
    case 13:
        if (eh("sessao_gravar"))
            return executar(chamada, [](const std::optional<std::string>& t) { return sessao_gravar(t); },
                            texto_opcional("token")),
                   true;
        if (eh("idioma_gravar"))
            return executar(chamada, [](const std::string& i) { return idioma_gravar(i); }, texto("idioma")), true;
        if (eh("pasta_cliente")) return executar(chamada, [] { return pasta_cliente(); }), true;
        // Capturing app by reference works because executar runs the body before this function
        // returns.
        if (eh("chave_cliente"))
            return executar(chamada, [&] { return do_servidor(*app, &servidor_local::ServidorLocal::chave); }), true;
        return false;
    case 14:
        if (eh("notas_servidor")) {
            em_tarefa(std::move(chamada), [](const ChamadaComando& c) {
                executar(c, [](const std::string& m) { return notas_servidor(m); }, texto("manifestoUrl"));
            });
            return true;
        }
        if (eh("versao_cliente")) return executar(chamada, [] { return versao_cliente(); }), true;
        if (eh("servir_cliente"))
            return executar(chamada, [&] { return do_servidor(*app, &servidor_local::ServidorLocal::url); }), true;
        return false;
    case 15:
        if (eh("versao_launcher")) {
            // The plain version string is wrapped in an expected so that responder's template
            // handles it.
            executar(chamada, [] { return std::expected<std::string, MensagemErro>(versao_launcher()); });
            return true;
        }
        return false;
    case 18:
        if (eh("atualizar_launcher")) {
            em_tarefa(std::move(chamada), [](const ChamadaComando& c) {
                executar(c, [&](const std::string& u) { return atualizar_launcher(*c.aplicativo, u); }, texto("url"));
            });
            return true;
        }
        if (eh("abrir_no_navegador"))
            return executar(chamada, [](const std::string& u) { return abrir_no_navegador(u); }, texto("url")), true;
        if (eh("reiniciar_launcher")) {
            // The application restarts before any answer could be sent.
            reiniciar_launcher(*app);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace orvalda::lib
