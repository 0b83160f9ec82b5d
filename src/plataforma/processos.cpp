#include "plataforma/processos.hpp"

#include <cerrno>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvalda::plataforma {
namespace {

std::string texto_errno(int codigo) { return std::system_category().message(codigo); }

// Reaps the child in the background so it never lingers as a zombie; nobody waits on its end.
void recolher_sem_esperar(pid_t pid) {
    std::thread([pid] {
        int estado = 0;
        while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::expected<void, std::string> iniciar(const std::string& caminho, bool procurar_no_path,
                                         const std::vector<std::string>& argumentos,
                                         const posix_spawn_file_actions_t* acoes) {
    std::vector<char*> argv;
    argv.reserve(argumentos.size() + 2);
    argv.push_back(const_cast<char*>(caminho.c_str()));
    for (const auto& argumento : argumentos) argv.push_back(const_cast<char*>(argumento.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int codigo = procurar_no_path
                           ? ::posix_spawnp(&pid, caminho.c_str(), acoes, nullptr, argv.data(), environ)
                           : ::posix_spawn(&pid, caminho.c_str(), acoes, nullptr, argv.data(), environ);
    if (codigo != 0) return std::unexpected(texto_errno(codigo));
    recolher_sem_esperar(pid);
    return {};
}

} // namespace

std::expected<void, std::string> abrir_no_navegador_do_sistema(const std::string& endereco) {
    return iniciar_programa("xdg-open", {endereco});
}

// Started programs get the standard streams and nothing else of ours: no socket, file or pipe
// that some library left open without close-on-exec.
std::expected<void, std::string> iniciar_programa(const std::string& programa,
                                                  const std::vector<std::string>& argumentos) {
    posix_spawn_file_actions_t acoes;
    ::posix_spawn_file_actions_init(&acoes);
    ::posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    auto resultado = iniciar(programa, true, argumentos, &acoes);
    ::posix_spawn_file_actions_destroy(&acoes);
    return resultado;
}

std::expected<void, std::string> iniciar_pelo_descritor(int descritor,
                                                        const std::vector<std::string>& argumentos) {
    struct stat info {};
    if (::fstat(descritor, &info) != 0) return std::unexpected(texto_errno(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(texto_errno(EACCES));
    if (::fchmod(descritor, 0700) != 0) return std::unexpected(texto_errno(errno));

    // The child sees the file as its one descriptor past the standard streams, without
    // close-on-exec, and runs it through /proc/self/fd: a script's interpreter can then open it too.
    const int kNoFilho = descritor == 3 ? 4 : 3;
    posix_spawn_file_actions_t acoes;
    ::posix_spawn_file_actions_init(&acoes);
    ::posix_spawn_file_actions_adddup2(&acoes, descritor, kNoFilho);
    if (kNoFilho == 4) ::posix_spawn_file_actions_addclose(&acoes, 3);
    ::posix_spawn_file_actions_addclosefrom_np(&acoes, kNoFilho + 1);
    auto resultado = iniciar("/proc/self/fd/" + std::to_string(kNoFilho), false, argumentos, &acoes);
    ::posix_spawn_file_actions_destroy(&acoes);
    return resultado;
}

} // namespace orvalda::plataforma
