#pragma once
// The short commands the pages call to learn where the client lives, which client version is
// installed, and to open outside links. Each runs on the thread that delivers the call.
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/registros.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalda::lib {

// The client folder as text; neither created nor tested.
std::expected<std::string, MensagemErro> pasta_cliente();

// The summary of "manifesto.local.json"; the empty summary for anything unreadable.
std::expected<nucleo::ResumoManifesto, MensagemErro> versao_cliente();

// True when `endereco` may be handed to the browser: "https://", at most 2000 bytes, and only
// letters, digits and "-._~:/?#[]@!$&()*+,;=%".
bool endereco_de_navegador_aceito(std::string_view endereco);

// Opens an accepted address in the user's browser, not waited for.
std::expected<void, MensagemErro> abrir_no_navegador(const std::string& url);

} // namespace orvalda::lib
