#pragma once
// The launcher's own files under the user's data folder: the session token ("sessao.token"),
// the interface language ("idioma.txt") and the client folder ("cliente").
//
// Every path is resolved afresh on each call; resolving never creates a folder. Files are
// written whole, without a line end; readers trim surrounding Unicode white space before they
// check, writers never trim. No lock guards the files: the last whole write wins.
#include "nucleo/mensagem_erro.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalda::lib {

std::expected<std::filesystem::path, MensagemErro> pasta_dados();
std::expected<std::filesystem::path, MensagemErro> resolver_pasta_cliente();
std::expected<std::filesystem::path, MensagemErro> resolver_arquivo_sessao();

// The stored token, or nothing when no session is remembered.
std::expected<std::optional<std::string>, MensagemErro> sessao_ler();
// Stores `token` (64 hexadecimal digits, as received), or forgets the session for nothing.
std::expected<void, MensagemErro> sessao_gravar(const std::optional<std::string>& token);

// The chosen language code, or nothing.
std::expected<std::optional<std::string>, MensagemErro> idioma_ler();
std::expected<void, MensagemErro> idioma_gravar(const std::string& idioma);
// Writes "idioma.txt" in `pasta`; shared with the local server's language route.
std::expected<void, MensagemErro> gravar_idioma(const std::filesystem::path& pasta,
                                                std::string_view codigo);

bool token_valido(std::string_view token);
bool idioma_valido(std::string_view codigo);

} // namespace orvalda::lib
