#pragma once
// The path rule shared by everything that joins a manifest path (or a requested path) to the
// client folder, and the client folders that the launcher manages.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalda::nucleo {

// The folders of the client folder that a manifest may declare and that the update cleans, in
// this order. A manifest that declares none declares both.
inline constexpr std::array<std::string_view, 2> PASTAS_GERENCIADAS{"prototipo", "entrar"};

// Checks a '/'-separated path text (1 to 1024 bytes of well-formed UTF-8) and gives it back as a
// relative path ready to be joined to the client folder, or nothing when it is invalid: an empty,
// "." or ".." part (so no leading, trailing or doubled '/'), or a part holding ':', '\' or a
// control character (U+0000 to U+001F, U+007F to U+009F). Everything else passes. Thread-safe.
std::optional<std::filesystem::path> validar_caminho(std::string_view texto);

// The same verdict without building the path.
bool caminho_valido(std::string_view texto);

} // namespace orvalda::nucleo
