#pragma once
// The update helper in a process of its own (auxiliar_atualizacao, see there), and its progress
// lines read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace orvalda::nucleo::teste {

// Starts the helper with its standard output on a pipe, whose reading end goes to `leitura`.
inline pid_t iniciar_auxiliar(const std::vector<std::string>& argumentos, int& leitura) {
    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&acoes);
    ::close(canal[1]);
    leitura = canal[0];
    return pid;
}

// A running helper: its pid and everything it has written so far.
class Auxiliar {
public:
    explicit Auxiliar(const std::vector<std::string>& argumentos) { pid_ = iniciar_auxiliar(argumentos, leitura_); }
    ~Auxiliar() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            terminar();
        }
        if (leitura_ >= 0) ::close(leitura_);
    }
    Auxiliar(const Auxiliar&) = delete;
    Auxiliar& operator=(const Auxiliar&) = delete;

    pid_t pid() const { return pid_; }

    // Takes in what has arrived, waiting up to `espera` for something; false at end of output.
    bool ler(std::chrono::milliseconds espera = std::chrono::milliseconds(0)) {
        pollfd p{leitura_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(espera.count())) <= 0) return true;
        char bloco[4096];
        const ssize_t n = ::read(leitura_, bloco, sizeof bloco);
        if (n <= 0) return false;
        saida_.append(bloco, static_cast<std::size_t>(n));
        return true;
    }
    // Takes in everything that has already arrived, without waiting.
    void drenar() {
        std::size_t antes;
        do {
            antes = saida_.size();
        } while (ler() && saida_.size() != antes);
    }
    // Reads until `condicao` holds for the output; false after `limite` or at end of output.
    bool esperar(const std::function<bool(const std::string&)>& condicao,
                 std::chrono::seconds limite = std::chrono::seconds(60)) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (!condicao(saida_)) {
            if (std::chrono::steady_clock::now() >= fim || !ler(std::chrono::milliseconds(100))) return condicao(saida_);
        }
        return true;
    }
    // Reads to the end of the output and waits for the process; gives its wait status.
    int terminar() {
        while (ler(std::chrono::milliseconds(100))) {
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    const std::string& saida() const { return saida_; }

private:
    pid_t pid_ = -1;
    int leitura_ = -1;
    std::string saida_;
};

// The progress line of phase `fase` in the helper's output ("" when there is none).
inline std::string linha_da_fase(const std::string& saida, std::string_view fase) {
    const std::string marca = fmt::format("\"fase\":\"{}\"", fase);
    std::size_t inicio = 0;
    while (inicio < saida.size()) {
        std::size_t fim = saida.find('\n', inicio);
        if (fim == std::string::npos) return "";
        const std::string linha = saida.substr(inicio, fim - inicio);
        if (linha.find(marca) != std::string::npos) return linha;
        inicio = fim + 1;
    }
    return "";
}

} // namespace orvalda::nucleo::teste
