#pragma once
// The static file step of the local server: a request path made into a path inside the client
// folder, refused with a plain-text status when it is anything else; the content type from the
// name; one byte range.
//
// Symbolic links are refused in every part of the path, not only the last, and only regular
// files are served: no answer ever carries a byte from outside the client folder, and a FIFO or
// device placed in the folder cannot stall a worker.
#include "servidor_local/resposta.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace orvalda::servidor_local {

// The answer for `url` (the request target) with the first "Range" value, if any.
RespostaLocal servir_arquivo(const std::filesystem::path& pasta_cliente, std::string_view url,
                             std::optional<std::string_view> intervalo);

// The "Content-Type" for a served name, by the text after its last '.', letter case ignored.
std::string_view tipo_mime(std::string_view nome);

// One range of the "bytes" unit, (first, last) both included, or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ler_intervalo(std::string_view valor, std::uint64_t tamanho);

// What the static file step found at a validated path inside the client folder.
struct Encontrado {
    enum class Tipo { ausente, arquivo, pasta, outro } tipo = Tipo::ausente;
    std::uint64_t tamanho = 0;
    Descritor arquivo; // open for reading when `tipo` is `arquivo`, unless reading was refused
};

// Looks up `relativo` (a valid path text, '/' between its parts) inside `pasta` without
// following a link in any part (the folder itself may be one), tells what it names, and opens it
// for reading when it is a regular file.
Encontrado abrir_no_cliente(const std::filesystem::path& pasta, std::string_view relativo);

// The same lookup a part at a time, for kernels without openat2: each folder below the open
// folder `pasta` is opened without following a link, then the last part is found (a link as the
// link itself). A descriptor that only names what it found, or -1 (errno set) when refused.
int abrir_parte_a_parte(int pasta, const std::filesystem::path& relativo);

} // namespace orvalda::servidor_local
