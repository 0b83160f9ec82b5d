#include "servidor_local/arquivos.hpp"

#include "nucleo/caminho.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalda::servidor_local {

namespace {

constexpr std::string_view NAO_EXISTE = "404 - não existe";

std::optional<std::uint64_t> ler_numero(std::string_view texto) {
    texto = nucleo::aparar_espacos(texto);
    if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
    if (texto.empty()) return std::nullopt;
    std::uint64_t valor = 0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc{} || fim != texto.data() + texto.size()) return std::nullopt;
    return valor;
}

// The lookup only finds what a path names (a link is found as the link itself); a regular file
// is opened for reading afterwards, from what was found.
constexpr int BUSCA = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int LEITURA = O_RDONLY | O_NOCTTY | O_CLOEXEC;

// openat2 refusing every link and any escape below `dir`: one call whatever the depth.
// Nothing when the kernel (or a filter in front of it) does not offer the call.
std::optional<int> abrir_por_openat2(int dir, const std::filesystem::path& relativo) {
    static std::atomic<bool> disponivel{true};
    if (!disponivel.load(std::memory_order_relaxed)) return std::nullopt;
    open_how como{};
    como.flags = BUSCA;
    como.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir, relativo.c_str(), &como, sizeof como);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        disponivel.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    return static_cast<int>(fd);
}

} // namespace

int abrir_parte_a_parte(int dir, const std::filesystem::path& relativo) {
    std::vector<std::string> partes;
    for (const auto& parte : relativo) partes.push_back(parte.native());
    if (partes.empty()) return -1;
    int atual = dir;
    for (std::size_t i = 0; atual >= 0 && i + 1 < partes.size(); ++i) {
        const int proxima = openat(atual, partes[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (atual != dir) close(atual);
        atual = proxima;
    }
    if (atual < 0) return -1;
    const int fd = openat(atual, partes.back().c_str(), BUSCA);
    const int erro = errno;
    if (atual != dir) close(atual);
    errno = erro;
    return fd;
}

namespace {

Encontrado classificar(int fd) {
    using Tipo = Encontrado::Tipo;
    Encontrado e;
    Descritor aberto(fd);
    struct stat st{};
    if (fstat(fd, &st) != 0) return e;
    if (S_ISDIR(st.st_mode)) {
        e.tipo = Tipo::pasta;
    } else if (S_ISREG(st.st_mode)) {
        e.tipo = Tipo::arquivo;
        e.tamanho = static_cast<std::uint64_t>(st.st_size);
        e.arquivo = std::move(aberto);
    } else {
        e.tipo = Tipo::outro; // a FIFO or a device: never read
    }
    return e;
}

// The usual case in one call: the whole path, the client folder's own included, walked without
// following any link and opened for reading (without waiting, so a FIFO cannot hold the
// worker). When the client folder's path has no link this finds exactly what the lookup below
// finds; every failure (a link anywhere, no read permission, nothing there) is left to it.
std::optional<Encontrado> abrir_direto(const std::filesystem::path& pasta, std::string_view relativo) {
    static std::atomic<bool> disponivel{true};
    if (!disponivel.load(std::memory_order_relaxed)) return std::nullopt;
    thread_local std::string caminho;
    caminho.assign(pasta.native());
    caminho += '/';
    caminho += relativo;
    open_how como{};
    como.flags = LEITURA | O_NONBLOCK;
    como.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, caminho.c_str(), &como, sizeof como);
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) disponivel.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    return classificar(static_cast<int>(fd));
}

} // namespace

Encontrado abrir_no_cliente(const std::filesystem::path& pasta, std::string_view valido) {
    using Tipo = Encontrado::Tipo;
    if (auto direto = abrir_direto(pasta, valido)) return std::move(*direto);
    const std::filesystem::path relativo(valido);
    // The client folder itself may be reached through a link; nothing below it may.
    const int dir = open(pasta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {};
    int fd = -1;
    if (const auto direto = abrir_por_openat2(dir, relativo)) fd = *direto;
    else fd = abrir_parte_a_parte(dir, relativo);
    const int erro = errno;
    close(dir);

    if (fd < 0) {
        Encontrado e;
        e.tipo = erro == ELOOP ? Tipo::outro : Tipo::ausente;
        return e;
    }
    Encontrado e = classificar(fd);
    if (e.tipo == Tipo::arquivo) {
        // Found without being opened: reopened for reading through its descriptor; when that
        // is refused (no read permission) the file is still found, with nothing open to send.
        e.arquivo = Descritor(open(fmt::format("/proc/self/fd/{}", e.arquivo.fd()).c_str(), LEITURA));
    }
    return e;
}

std::string_view tipo_mime(std::string_view nome) {
    const auto ponto = nome.rfind('.');
    const std::string_view ext = ponto == std::string_view::npos ? nome : nome.substr(ponto + 1);
    std::string minuscula(ext);
    for (char& c : minuscula)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    struct Tipo { std::string_view ext, tipo; };
    static constexpr Tipo tabela[] = {
        {"js", "text/javascript; charset=utf-8"},   {"mjs", "text/javascript; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},       {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},         {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},                      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                       {"webp", "image/webp"},
        {"svg", "image/svg+xml"},                   {"ico", "image/x-icon"},
        {"ogg", "audio/ogg"},                       {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},                       {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"},                {"ttf", "font/ttf"},
        {"woff", "font/woff"},                      {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},               {"txt", "text/plain; charset=utf-8"},
    };
    for (const auto& t : tabela)
        if (t.ext == minuscula) return t.tipo;
    return "application/octet-stream";
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ler_intervalo(std::string_view valor, std::uint64_t tamanho) {
    valor = nucleo::aparar_espacos(valor);
    constexpr std::string_view unidade = "bytes=";
    if (!valor.starts_with(unidade)) return std::nullopt;
    const std::string_view resto = valor.substr(unidade.size());
    const auto traco = resto.find('-');
    if (traco == std::string_view::npos || tamanho == 0) return std::nullopt;
    const std::string_view antes = resto.substr(0, traco);
    const std::string_view depois = resto.substr(traco + 1);

    std::uint64_t primeiro = 0;
    std::uint64_t ultimo = tamanho - 1;
    if (!antes.empty()) {
        const auto a = ler_numero(antes);
        if (!a) return std::nullopt;
        primeiro = *a;
        if (!nucleo::aparar_espacos(depois).empty()) {
            const auto b = ler_numero(depois);
            if (!b) return std::nullopt;
            ultimo = std::min(ultimo, *b);
        }
    } else {
        const auto n = ler_numero(depois);
        if (!n || *n == 0) return std::nullopt;
        primeiro = *n < tamanho ? tamanho - *n : 0;
    }
    if (primeiro >= tamanho || primeiro > ultimo) return std::nullopt;
    return std::pair{primeiro, ultimo};
}

RespostaLocal servir_arquivo(const std::filesystem::path& pasta_cliente, std::string_view url,
                             std::optional<std::string_view> intervalo) {
    const auto decodificado = decodificar_percentual(url.substr(0, url.find_first_of("?#")));
    if (!decodificado) return resposta_texto(400, "400 - caminho mal formado");

    std::string_view texto = *decodificado;
    while (!texto.empty() && texto.front() == '/') texto.remove_prefix(1);
    while (!texto.empty() && texto.back() == '/') texto.remove_suffix(1);
    if (texto.empty()) texto = "index.html";

    if (!nucleo::caminho_valido(texto)) return resposta_texto(404, NAO_EXISTE);

    // The valid text is already the relative path ('/' between parts) and the served name.
    std::string servido(texto);
    Encontrado s = abrir_no_cliente(pasta_cliente, servido);
    if (s.tipo == Encontrado::Tipo::pasta) {
        servido += "/index.html";
        s = abrir_no_cliente(pasta_cliente, servido);
    }
    if (s.tipo != Encontrado::Tipo::arquivo) return resposta_texto(404, NAO_EXISTE);

    RespostaLocal resposta;
    resposta.cabecalhos = {{"Content-Type", std::string(tipo_mime(servido))},
                           {"Cache-Control", "no-store"},
                           {"Accept-Ranges", "bytes"}};
    Arquivo arquivo{std::move(s.arquivo), 0, s.tamanho};
    if (!intervalo) {
        resposta.status = 200;
    } else if (const auto faixa = ler_intervalo(*intervalo, s.tamanho)) {
        resposta.status = 206;
        resposta.cabecalhos.emplace_back("Content-Range",
                                         fmt::format("bytes {}-{}/{}", faixa->first, faixa->second, s.tamanho));
        arquivo.inicio = faixa->first;
        arquivo.quantidade = faixa->second - faixa->first + 1;
    } else {
        resposta.status = 416;
        resposta.cabecalhos.emplace_back("Content-Range", fmt::format("bytes */{}", s.tamanho));
        resposta.corpo = Texto{};
        return resposta;
    }
    resposta.corpo = std::move(arquivo);
    return resposta;
}

} // namespace orvalda::servidor_local
