/*
 * Gives the server tests a raw loopback HTTP client. Conexao owns one blocking TCP socket with
 * ten-second send and receive limits. enviar writes bytes exactly as given, and ler parses one
 * response out of an internal buffer, so several pipelined answers on one connection are read in
 * turn. pedir opens a fresh Conexao, sends one request with a Host header plus any extra header
 * lines, and reads the single reply. RespostaHttp keeps the headers in arrival order and looks
 * them up ignoring case.
 */
#pragma once
// A deliberately small HTTP/1.1 client over a blocking socket, so the tests can send exactly
// the bytes they mean (malformed, pipelined, oversized) and read exactly what comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalda::teste {

struct RespostaHttp {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;

    // Returns the first header whose name matches ignoring ASCII case, so content-length finds
    // Content-Length. A later duplicate is never returned.
    std::optional<std::string> cabecalho(std::string_view nome) const {
        for (const auto& [n, v] : cabecalhos)
            if (n.size() == nome.size() &&
                std::equal(n.begin(), n.end(), nome.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return v;
        return std::nullopt;
    }
};

class Conexao {
public:
    explicit Conexao(std::uint16_t porta) {
        // SOCK_CLOEXEC keeps the socket from being inherited by programs the test process
        // executes.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval espera{10, 0}; // every test stops by itself
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(porta);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded. Callers can check conectada(), and sends on the
        // socket will fail.
        conectada_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Conexao() {
        if (fd_ >= 0) close(fd_);
    }
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    bool conectada() const { return conectada_; }
    int fd() const { return fd_; }

    bool enviar(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE, which matters when the server stops reading early.
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // A zero or negative result, including the send timeout, ends the write with false.
            // Partial writes are continued from where they stopped.
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One answer; nothing when the connection ends or breaks first. A HEAD answer has no body.
    std::optional<RespostaHttp> ler(bool head = false) {
        std::size_t fim;
        // Receives until the blank line ending the head is buffered. Bytes after it stay in
        // buffer_ for the body or the next answer.
        while ((fim = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!receber()) return std::nullopt;
        RespostaHttp r;
        std::string_view cabeca(buffer_.data(), fim);
        const auto linha = cabeca.substr(0, cabeca.find("\r\n"));
        // The status line must begin with HTTP/1. and be at least 12 characters long. Characters 9
        // to 11 are the code, so "HTTP/1.1 206 Partial" gives 206.
        if (linha.size() < 12 || !linha.starts_with("HTTP/1.")) return std::nullopt;
        r.status = std::stoi(std::string(linha.substr(9, 3)));
        // Header lines start after the status line and its CRLF.
        std::size_t pos = linha.size() + 2;
        while (pos < cabeca.size()) {
            auto proxima = cabeca.find("\r\n", pos);
            if (proxima == std::string_view::npos) proxima = cabeca.size();
            const auto l = cabeca.substr(pos, proxima - pos);
            const auto dois = l.find(':');
            std::string_view valor = l.substr(dois + 1);
            while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
            r.cabecalhos.emplace_back(std::string(l.substr(0, dois)), std::string(valor));
            pos = proxima + 2;
        }
        // Drops the head and its blank line, leaving the body first in the buffer.
        buffer_.erase(0, fim + 4);
        std::size_t tamanho = 0;
        // Without Content-Length the body is taken as empty. A HEAD answer advertises a length but
        // sends no body, so the length is zeroed.
        if (const auto cl = r.cabecalho("Content-Length")) tamanho = std::stoull(*cl);
        if (head) tamanho = 0;
        while (buffer_.size() < tamanho)
            if (!receber()) return std::nullopt;
        r.corpo = buffer_.substr(0, tamanho);
        buffer_.erase(0, tamanho);
        return r;
    }

    // True when the peer has closed (or reset) the connection and nothing more is buffered.
    bool fechada() {
        // Buffered bytes mean an answer is still unread, so the connection does not yet count as
        // closed.
        if (!buffer_.empty()) return false;
        // If data arrives it is appended and the result is false. End of stream, a reset, and the
        // ten-second receive timeout all count as closed.
        return !receber();
    }

private:
    bool receber() {
        char bloco[65536];
        const ssize_t n = recv(fd_, bloco, sizeof bloco, 0);
        if (n <= 0) return false;
        buffer_.append(bloco, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool conectada_ = false;
    std::string buffer_;
};

// One GET or HEAD on a fresh connection.
inline std::optional<RespostaHttp> pedir(std::uint16_t porta, std::string_view alvo, std::string_view extra = {},
                                         std::string_view metodo = "GET") {
    Conexao c(porta);
    // Builds the request line and Host header. extra must end each of its own lines with CRLF, and
    // the final CRLF ends the head.
    std::string pedido = std::string(metodo) + " " + std::string(alvo) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    pedido += extra;
    pedido += "\r\n";
    if (!c.enviar(pedido)) return std::nullopt;
    // HEAD is passed on so that ler does not wait for a body.
    return c.ler(metodo == "HEAD");
}

} // namespace orvalda::teste
