#pragma once
// Answering one request of the local server: admission (loopback peer, GET or HEAD, the per-run
// key exchanged once for the cookie, the cookie on every later request), the two control routes
// "/__fechar" and "/__idioma", and the static files of the client folder.
//
// Everything here is safe to call from the six workers at once: the folder path, the secrets and
// the close action are read-only, and the handler keeps nothing between requests.
#include "nucleo/mensagem_erro.hpp"
#include "servidor_local/http.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalda::servidor_local {

// The per-run pair: the key the window presents once (`ov_chave`) and the cookie value
// (`ov_tranca`) that replaces it; 64 lower-case hexadecimal digits each.
struct SegredosServidor {
    std::string chave;
    std::string tranca;
};

// Asks the window shell to exit the application with code 0; safe from any thread.
using AcaoFechar = std::function<void()>;

// Writes the language file in the given data folder with the two-letter code.
using GravarIdioma =
    std::function<std::expected<void, MensagemErro>(const std::filesystem::path& pasta, std::string_view codigo)>;

// A body sent whole.
struct Texto {
    std::string bytes;
};

// An open file, closed with its owner.
class Descritor {
public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(Descritor&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
    Descritor& operator=(Descritor&& outro) noexcept {
        std::swap(fd_, outro.fd_);
        return *this;
    }
    ~Descritor();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A part of a file of the client folder, opened by the static file step (which needs the
// file's status anyway): from byte `inicio`, `quantidade` bytes.
struct Arquivo {
    Descritor arquivo;
    std::uint64_t inicio = 0;
    std::uint64_t quantidade = 0;
};

struct RespostaLocal {
    std::uint16_t status = 200;
    http::Cabecalhos cabecalhos;
    std::variant<Texto, Arquivo> corpo;
};

// Answers the request completely (body included) before returning; never fails.
void responder_requisicao(const std::filesystem::path& pasta_cliente, const SegredosServidor& segredos,
                          const AcaoFechar& acao_fechar, const GravarIdioma& gravar_idioma,
                          http::Requisicao requisicao);

// Sends the answer; runs the close action afterwards when the path is "/__fechar" and the status
// 200, whether or not the sending succeeded.
void enviar_resposta(http::Requisicao& requisicao, const RespostaLocal& resposta, const AcaoFechar& acao_fechar);

// Status and text with ("Content-Type", "text/plain; charset=utf-8"), ("Cache-Control", "no-store").
RespostaLocal resposta_texto(std::uint16_t status, std::string_view texto);

// Percent decoding: "%hh" (either case) and "%+h" give one byte; every other byte, '+' included,
// stays. Nothing for a bad or cut escape or a result that is not UTF-8.
std::optional<std::string> decodificar_percentual(std::string_view bytes);

// The query's pieces, in order and as sent, that are not empty and are not named `nome`.
std::vector<std::string_view> filtrar_consulta(std::string_view consulta, std::string_view nome);

// True when the two texts are equal, comparing every byte whatever the differences (the time
// depends only on the lengths).
bool iguais_em_tempo_constante(std::string_view a, std::string_view b);

} // namespace orvalda::servidor_local
