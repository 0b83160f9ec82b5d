#pragma once
// Starting other programs without waiting for them. No shell is ever involved: every argument
// reaches the program as one argument, whatever it holds.
#include <expected>
#include <string>
#include <vector>

namespace orvalda::plataforma {

// Opens `endereco` in the user's browser through the desktop's opener ("xdg-open"), with the
// address as its single argument. The error is the system's text.
std::expected<void, std::string> abrir_no_navegador_do_sistema(const std::string& endereco);

// Starts the executable open at `descritor` (which must be a regular file of this user's) with
// `argumentos`, from the file the descriptor refers to rather than from a path, so what runs is
// the file that was checked through that descriptor even if its name is replaced meanwhile.
// The file is made executable first. Not waited for; the error is the system's text.
std::expected<void, std::string> iniciar_pelo_descritor(int descritor,
                                                        const std::vector<std::string>& argumentos);

// Starts `programa` (searched on PATH) with `argumentos`, not waited for.
std::expected<void, std::string> iniciar_programa(const std::string& programa,
                                                  const std::vector<std::string>& argumentos);

} // namespace orvalda::plataforma
