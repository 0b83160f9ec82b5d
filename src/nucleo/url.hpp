#pragma once
// Addresses parsed by the WHATWG URL rules, as browsers parse them: special schemes (http, https,
// ws, wss, ftp, file) and others, hosts (domains lower-cased and passed through IDNA, IPv4 in all
// its number forms, IPv6 compressed), default ports dropped, user info, percent-encoding of paths,
// queries and fragments, dot segments removed. The connection's fence is built on these values,
// so a text reaches the network only in the form written back by `href`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalda::nucleo {

struct Url {
    std::string esquema;                 // lower case, without the ':'
    std::string usuario;                 // percent-encoded
    std::string senha;                   // percent-encoded
    std::optional<std::string> host;     // serialised: domain, dotted IPv4, or "[v6]"; may be empty
    std::optional<std::uint16_t> porta;  // absent when not written or equal to the scheme's default
    std::vector<std::string> caminho;    // path segments, percent-encoded
    std::optional<std::string> caminho_opaco;  // for "mailto:x"-like URLs, in place of `caminho`
    std::optional<std::string> consulta;  // without the '?'
    std::optional<std::string> fragmento; // without the '#'

    bool especial() const;
    // The explicit port, or the scheme's default port when it has one.
    std::optional<std::uint16_t> porta_efetiva() const;
    // The path as written in the URL ("/a/b", or the opaque path).
    std::string nome_caminho() const;
    // The whole URL in its canonical form.
    std::string href() const;
};

// Parses `entrada` (absolute, or relative to `base` when given). The error is a short English
// description of the first rule broken, e.g. "invalid host" or "missing scheme".
std::expected<Url, std::string> analisar_url(std::string_view entrada, const Url* base = nullptr);

} // namespace orvalda::nucleo
