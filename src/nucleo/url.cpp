/*
 * Parses a URL string into a `Url`, alone or resolved against a base URL, and writes a `Url` back
 * as text. `analisar_url` first cleans the input; `Analisador` then takes one step per character
 * through `passo` and fills the scheme, credentials, host, port, path segments, query and fragment
 * of `url_`. The states share `buffer_` for the component being gathered. They can also move `p_`
 * back so that the next state reads the same character again. Hosts go through `analisar_host`,
 * which picks the IPv6, IPv4, opaque-host or IDNA domain route.
 */
#include "nucleo/url.hpp"

#include "nucleo/texto.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The parser follows the state machine of the WHATWG URL Standard over UTF-8 bytes: every byte of
// a non-ASCII character is at least 0x80 and is percent-encoded in every component, so working on
// bytes gives the same result as working on code points. Input that is not well-formed UTF-8 has
// each bad sequence replaced by U+FFFD first, as a browser does when it turns bytes into a string.

namespace orvalda::nucleo {
namespace {

using Falha = std::unexpected<std::string>;

constexpr bool eh_alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool eh_digito(char c) { return c >= '0' && c <= '9'; }
constexpr bool eh_hex(char c) { return eh_digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int valor_hex(char c) {
    // Called only on characters already accepted by eh_hex or eh_digito; for example 'C' gives 12.
    return eh_digito(c) ? c - '0' : (minuscula(c) - 'a' + 10);
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

// The percent-encode sets, each a superset of the one before it.
enum class Conjunto { controle, fragmento, consulta, consulta_especial, caminho, usuario };

bool codificar(unsigned char c, Conjunto conjunto) {
    // Controls, DEL and every byte at or above 0x80 are encoded in every set, so each multi-byte
    // UTF-8 character becomes one %XX per byte.
    if (c < 0x20 || c > 0x7e) return true;
    auto em = [c](std::string_view lista) { return lista.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (conjunto) {
    case Conjunto::controle: return false;
    case Conjunto::fragmento: return em(" \"<>`");
    case Conjunto::consulta: return em(" \"#<>");
    case Conjunto::consulta_especial: return em(" \"#<>'");
    case Conjunto::caminho: return em(" \"#<>?^`{}");
    case Conjunto::usuario: return em(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

void acrescentar(std::string& saida, char c, Conjunto conjunto) {
    auto b = static_cast<unsigned char>(c);
    if (!codificar(b, conjunto)) {
        saida.push_back(c);
        return;
    }
    static constexpr char digitos[] = "0123456789ABCDEF";
    // Hex digits are upper case: the byte 0xE9 becomes %E9.
    saida.push_back('%');
    saida.push_back(digitos[b >> 4]);
    saida.push_back(digitos[b & 0xf]);
}

std::string codificado(std::string_view texto, Conjunto conjunto) {
    std::string saida;
    for (char c : texto) acrescentar(saida, c, conjunto);
    return saida;
}

std::string decodificado(std::string_view texto) {
    std::string saida;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // A '%' not followed by two hex digits is copied as it stands. '%41' becomes 'A', while
        // '%4' and '%zz' stay unchanged.
        if (texto[i] == '%' && i + 2 < texto.size() && eh_hex(texto[i + 1]) && eh_hex(texto[i + 2])) {
            saida.push_back(static_cast<char>(valor_hex(texto[i + 1]) * 16 + valor_hex(texto[i + 2])));
            i += 2;
        } else {
            saida.push_back(texto[i]);
        }
    }
    return saida;
}

bool eh_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// 'file' is special but has no default port, so it gives nothing here.
std::optional<std::uint16_t> porta_padrao(std::string_view esquema) {
    if (esquema == "http" || esquema == "ws") return 80;
    if (esquema == "https" || esquema == "wss") return 443;
    if (esquema == "ftp") return 21;
    return std::nullopt;
}

bool esquema_especial(std::string_view esquema) {
    return esquema == "http" || esquema == "https" || esquema == "ws" || esquema == "wss" || esquema == "ftp" ||
           esquema == "file";
}

// ---- hosts

bool proibido_em_host(unsigned char c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool proibido_em_dominio(unsigned char c) {
    // Domains also refuse C0 controls, '%' and DEL, which opaque hosts only percent-encode.
    return proibido_em_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::vector<std::string_view> partes(std::string_view s, char separador) {
    std::vector<std::string_view> lista;
    std::size_t inicio = 0;
    for (;;) {
        std::size_t fim = s.find(separador, inicio);
        // Empty pieces are kept: "a..b." splits into a, empty, b, empty, so a trailing dot shows
        // up as a last empty piece.
        lista.push_back(s.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
        if (fim == std::string_view::npos) return lista;
        inicio = fim + 1;
    }
}

// One IPv4 number in decimal, octal ("0" prefix) or hexadecimal ("0x"); values above 2^32 are
// all reported as 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned base = 10;
    // "0x" alone leaves an empty string, which the loop accepts as 0. "0" alone stays decimal,
    // since the octal prefix needs two characters, and "08" fails as octal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    std::uint64_t valor = 0;
    for (char c : s) {
        unsigned d;
        if (base == 16 && eh_hex(c)) d = static_cast<unsigned>(valor_hex(c));
        else if (base == 10 && eh_digito(c)) d = static_cast<unsigned>(c - '0');
        else if (base == 8 && c >= '0' && c <= '7') d = static_cast<unsigned>(c - '0');
        else return std::nullopt;
        valor = valor * base + d;
        // Clamping stops the value from overflowing 64 bits on long digit strings while keeping it
        // above every accepted limit.
        if (valor > (1ull << 32)) valor = (1ull << 32) + 1;
    }
    return valor;
}

// Decides whether a domain must be read as IPv4. The test is on its last label, after one trailing
// empty label is ignored: that label is all decimal digits or parses as an IPv4 number.
// "example.0x1" qualifies and "example.com" does not.
bool termina_em_numero(std::string_view s) {
    auto lista = partes(s, '.');
    if (lista.back().empty()) {
        // A single empty label, the empty domain, is not a number.
        if (lista.size() == 1) return false;
        lista.pop_back();
    }
    std::string_view ultima = lista.back();
    if (!ultima.empty()) {
        bool so_digitos = true;
        for (char c : ultima) so_digitos = so_digitos && eh_digito(c);
        if (so_digitos) return true;
    }
    return numero_ipv4(ultima).has_value();
}

std::expected<std::string, std::string> analisar_ipv4(std::string_view s) {
    auto lista = partes(s, '.');
    // One trailing dot is allowed, so "1.2.3.4." still has four numbers.
    if (lista.back().empty() && lista.size() > 1) lista.pop_back();
    if (lista.size() > 4) return Falha("invalid IPv4 address");
    std::vector<std::uint64_t> numeros;
    for (auto parte : lista) {
        auto n = numero_ipv4(parte);
        if (!n) return Falha("invalid IPv4 address");
        numeros.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i)
        if (numeros[i] > 255) return Falha("invalid IPv4 address");
    // The last number fills every byte the earlier ones leave. With two numbers it may reach 2^24
    // - 1, so "1.65536" gives 1.1.0.0.
    if (numeros.back() >= (1ull << (8 * (5 - numeros.size())))) return Falha("invalid IPv4 address");
    std::uint64_t ipv4 = numeros.back();
    // Earlier numbers take the high bytes in order: number i is shifted into byte 3 - i.
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ipv4 += numeros[i] << (8 * (3 - i));
    return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
           std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Reads the text inside the brackets into eight 16-bit pieces and gives the compressed, lower-case
// form in brackets.
std::expected<std::string, std::string> analisar_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> endereco{};
    int peca = 0;
    int compressao = -1;
    std::size_t p = 0;
    auto c = [&](std::size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
    auto fim = [&] { return p >= s.size(); };
    const Falha invalido("invalid IPv6 address");
    // A leading ':' is accepted only as '::'. Both colons are consumed, piece 0 is left zero and
    // compression is marked at piece 1.
    if (c(p) == ':') {
        if (c(p + 1) != ':') return invalido;
        p += 2;
        compressao = ++peca;
    }
    while (!fim()) {
        if (peca == 8) return invalido;
        // A ':' at the start of a piece means a second colon in a row, since the previous piece
        // consumed its own ':'. Only one '::' is allowed.
        if (c(p) == ':') {
            if (compressao != -1) return invalido;
            ++p;
            compressao = ++peca;
            continue;
        }
        unsigned valor = 0;
        int tamanho = 0;
        // A piece takes at most four hex digits; a fifth is then met as a stray character and
        // refused.
        while (tamanho < 4 && !fim() && eh_hex(c(p))) {
            valor = valor * 16 + static_cast<unsigned>(valor_hex(c(p)));
            ++p;
            ++tamanho;
        }
        // A '.' after digits switches to an embedded IPv4 tail. The digits are read again as
        // decimal, and the tail needs room for two pieces, so peca may be at most 6.
        if (c(p) == '.' && !fim()) {
            if (tamanho == 0) return invalido;
            p -= static_cast<std::size_t>(tamanho);
            if (peca > 6) return invalido;
            int vistos = 0;
            while (!fim()) {
                int parte = -1;
                if (vistos > 0) {
                    if (c(p) == '.' && vistos < 4) ++p;
                    else return invalido;
                }
                if (fim() || !eh_digito(c(p))) return invalido;
                while (!fim() && eh_digito(c(p))) {
                    int n = c(p) - '0';
                    // Leading zeros are refused: '01' fails, while '0' alone is kept.
                    if (parte == -1) parte = n;
                    else if (parte == 0) return invalido;
                    else parte = parte * 10 + n;
                    if (parte > 255) return invalido;
                    ++p;
                }
                // Two octets pack into one piece: 192 then 168 gives 0xC0A8.
                endereco[peca] = static_cast<std::uint16_t>(endereco[peca] * 0x100 + parte);
                ++vistos;
                if (vistos == 2 || vistos == 4) ++peca;
            }
            if (vistos != 4) return invalido;
            break;
        }
        // A piece must be followed by ':' and more input, or by the end; a single trailing ':' is
        // refused.
        if (c(p) == ':' && !fim()) {
            ++p;
            if (fim()) return invalido;
        } else if (!fim()) {
            return invalido;
        }
        endereco[peca++] = static_cast<std::uint16_t>(valor);
    }
    // Pieces written after '::' are moved to the end. '1::2' leaves 1 in piece 0, compressao at 2
    // and 2 in piece 2; trocas is 1, so 2 moves to piece 7 and pieces 1 to 6 stay zero.
    if (compressao != -1) {
        int trocas = peca - compressao;
        peca = 7;
        while (peca != 0 && trocas > 0) {
            std::swap(endereco[peca], endereco[compressao + trocas - 1]);
            --peca;
            --trocas;
        }
    } else if (peca != 8) {
        return invalido;
    }

    // The first longest run of two or more zero pieces is written "::".
    int inicio = -1, maior = 1;
    // maior starts at 1, so a lone zero piece is never compressed. On a tie the earlier run wins,
    // because only a strictly longer run replaces it.
    for (int i = 0; i < 8;) {
        if (endereco[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && endereco[j] == 0) ++j;
        if (j - i > maior) { maior = j - i; inicio = i; }
        i = j;
    }
    std::string saida = "[";
    static constexpr char digitos[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == inicio) {
            // At piece 0 the run needs both colons; elsewhere the previous piece has already
            // written one. Example: 0:0:1:0:0:0:0:1 prints [0:0:1::1].
            saida += (i == 0) ? "::" : ":";
            i += maior - 1;
            continue;
        }
        std::string hex;
        unsigned v = endereco[i];
        do { hex.insert(hex.begin(), digitos[v & 0xf]); v >>= 4; } while (v);
        saida += hex;
        if (i != 7) saida += ":";
    }
    return saida + "]";
}

// UTS #46 processing as browsers apply it to URL hosts: non-transitional, bidi and joiner rules
// checked, STD3 rules, hyphen placement and DNS lengths not checked. One instance serves every
// thread: ICU's IDNA object is immutable once opened.
const UIDNA* idna_uts46() {
    // Opened once, on first use, since a function-local static is initialized once even with many
    // threads; a failure to open aborts the process.
    static const UIDNA* const idna = [] {
        UErrorCode erro = U_ZERO_ERROR;
        UIDNA* aberto = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &erro);
        if (U_FAILURE(erro)) std::abort();
        return aberto;
    }();
    return idna;
}

// The error bits of the checks that URL hosts leave off.
constexpr std::uint32_t erros_ignorados = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased, as browsers do, even when a label looks like Punycode;
// any other goes through UTS #46.
std::expected<std::string, std::string> dominio_para_ascii(const std::string& dominio) {
    std::string resultado;
    // The ASCII route skips ICU: 'ExAmple.COM' becomes 'example.com'.
    if (eh_ascii(dominio)) {
        for (char c : dominio) resultado.push_back(minuscula(c));
    } else {
        // Refuses sizes whose four-fold buffer would not fit the int32_t lengths ICU takes.
        if (dominio.size() > static_cast<std::size_t>(INT32_MAX / 4)) return Falha("invalid host");
        // Mapping can grow a domain (one code point can become several); ask again with the size ICU reports.
        resultado.resize(dominio.size() * 4 + 16);
        for (int vez = 0; vez < 2; ++vez) {
            UErrorCode erro = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t n = uidna_nameToASCII_UTF8(idna_uts46(), dominio.data(), static_cast<int32_t>(dominio.size()),
                                               resultado.data(), static_cast<int32_t>(resultado.size()), &info, &erro);
            // On overflow ICU reports the needed length in n, and the second try uses exactly
            // that. An overflow on the second try fails like any other error.
            if (erro == U_BUFFER_OVERFLOW_ERROR && vez == 0) {
                resultado.resize(static_cast<std::size_t>(n));
                continue;
            }
            if (U_FAILURE(erro)) return Falha(std::string("invalid host: ") + u_errorName(erro));
            // ICU reports label problems in info.errors rather than in erro; any bit outside
            // erros_ignorados refuses the host.
            if (info.errors & ~erros_ignorados) return Falha("invalid host: IDNA refused it");
            resultado.resize(static_cast<std::size_t>(n));
            break;
        }
    }
    // Mapping can leave nothing, and an empty domain is refused.
    if (resultado.empty()) return Falha("invalid host");
    for (char c : resultado)
        if (proibido_em_dominio(static_cast<unsigned char>(c))) return Falha("invalid host");
    return resultado;
}

// Bracketed input is IPv6. Non-special schemes keep an opaque host, with only controls and
// non-ASCII percent-encoded. Special schemes percent-decode, repair UTF-8, map to ASCII and may
// then turn out to be IPv4.
std::expected<std::string, std::string> analisar_host(std::string_view entrada, bool especial) {
    if (!entrada.empty() && entrada.front() == '[') {
        if (entrada.back() != ']' || entrada.size() < 2) return Falha("invalid IPv6 address");
        return analisar_ipv6(entrada.substr(1, entrada.size() - 2));
    }
    if (!especial) {
        for (char c : entrada)
            if (proibido_em_host(static_cast<unsigned char>(c))) return Falha("invalid host");
        return codificado(entrada, Conjunto::controle);
    }
    // Decoding comes before IDNA, so '%41.com' is read as 'A.com' and ends as 'a.com'.
    std::string dominio = utf8_reparado(decodificado(entrada));
    auto ascii = dominio_para_ascii(dominio);
    if (!ascii) return ascii;
    // A numeric last label makes the whole host IPv4 or an error: 'foo.1' fails, since 'foo' is
    // not a number.
    if (termina_em_numero(*ascii)) return analisar_ipv4(*ascii);
    return ascii;
}

// ---- the state machine

bool letra_de_unidade(std::string_view s) {
    // A drive letter is a letter followed by ':' or '|'; the normalized form uses ':'.
    return s.size() == 2 && eh_alfa(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool letra_de_unidade_normalizada(std::string_view s) { return letra_de_unidade(s) && s[1] == ':'; }
// A drive letter at the start of the rest, followed by nothing or a delimiter: 'c:/x' qualifies,
// 'c:x' does not.
bool comeca_com_letra_de_unidade(std::string_view s) {
    return s.size() >= 2 && letra_de_unidade(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// The encoded dot matches in either case, so '%2E' and '.%2e' count as dot segments.
bool segmento_ponto(std::string_view s) { return s == "." || iguais_sem_caixa(s, "%2e"); }
bool segmento_dois_pontos(std::string_view s) {
    return s == ".." || iguais_sem_caixa(s, ".%2e") || iguais_sem_caixa(s, "%2e.") || iguais_sem_caixa(s, "%2e%2e");
}

enum class Estado {
    inicio_esquema, esquema, sem_esquema, especial_relativo_ou_autoridade, caminho_ou_autoridade, relativo,
    barra_relativa, barras_autoridade_especial, ignorar_barras_autoridade_especial, autoridade, host, porta,
    arquivo, barra_arquivo, host_arquivo, inicio_caminho, caminho, caminho_opaco, consulta, fragmento
};

// One parse run holds the prepared input, the optional base, the URL being built and the pending
// text in buffer_; executar feeds passo one position at a time.
class Analisador {
public:
    Analisador(std::string entrada, const Url* base) : entrada_(std::move(entrada)), base_(base) {}

    std::expected<Url, std::string> executar() {
        Estado estado = Estado::inicio_esquema;
        for (p_ = 0;; ++p_) {
            auto r = passo(estado);
            if (!r) return Falha(r.error());
            // The step at p_ == tamanho() is the end-of-input step. A state that calls voltar
            // there moves p_ back below tamanho(), so the loop gives one more end step in the new
            // state.
            if (p_ >= tamanho()) break;  // this run was at the end of the input
        }
        return std::move(url_);
    }

private:
    std::string entrada_;
    const Url* base_;
    Url url_;
    std::string buffer_;
    std::ptrdiff_t p_ = 0;  // -1 before the first character, tamanho() at the end
    // arroba_ records that an '@' was seen in the authority. colchetes_ is set inside '[' ... ']',
    // where ':' is no port separator. senha_vista_ records that a ':' in the credentials switched
    // from user to password.
    bool arroba_ = false, colchetes_ = false, senha_vista_ = false;

    std::ptrdiff_t tamanho() const { return static_cast<std::ptrdiff_t>(entrada_.size()); }
    bool fim() const { return p_ >= tamanho(); }
    // Gives '\0' at the end, which is why most tests pair it with fim(): the input may hold a real
    // NUL byte.
    char c() const { return fim() ? '\0' : entrada_[static_cast<std::size_t>(p_)]; }
    // The input after the current character, and from it on.
    std::string_view resto() const { return p_ + 1 < tamanho() ? std::string_view(entrada_).substr(static_cast<std::size_t>(p_ + 1)) : ""; }
    std::string_view daqui() const { return p_ < tamanho() ? std::string_view(entrada_).substr(static_cast<std::size_t>(p_)) : ""; }
    bool especial() const { return esquema_especial(url_.esquema); }
    // Backslash counts as a slash only for special schemes.
    bool barra() const { return !fim() && (c() == '/' || (especial() && c() == '\\')); }
    bool fim_de_host() const { return fim() || c() == '/' || c() == '?' || c() == '#' || (especial() && c() == '\\'); }
    void voltar() { --p_; }
    // Moves to `novo`, which reads the current character again.
    void repetir_em(Estado& estado, Estado novo) {
        estado = novo;
        voltar();
    }
    // At '?' or '#': starts the query or the fragment. False for any other character.
    bool abrir_consulta_ou_fragmento(Estado& estado) {
        if (fim() || (c() != '?' && c() != '#')) return false;
        if (c() == '?') {
            url_.consulta = "";
            estado = Estado::consulta;
        } else {
            url_.fragmento = "";
            estado = Estado::fragmento;
        }
        return true;
    }

    void encurtar_caminho() {
        auto& caminho = url_.caminho;
        if (url_.esquema == "file" && caminho.size() == 1 && letra_de_unidade_normalizada(caminho[0])) return;
        if (!caminho.empty()) caminho.pop_back();
    }

    void copiar_autoridade_da_base() {
        url_.usuario = base_->usuario;
        url_.senha = base_->senha;
        url_.host = base_->host;
        url_.porta = base_->porta;
    }

    std::expected<void, std::string> passo(Estado& estado) {
        switch (estado) {
        case Estado::inicio_esquema:
            if (!fim() && eh_alfa(c())) {
                buffer_.push_back(minuscula(c()));
                estado = Estado::esquema;
            } else {
                repetir_em(estado, Estado::sem_esquema);
            }
            return {};

        case Estado::esquema:
            if (!fim() && (eh_alfa(c()) || eh_digito(c()) || c() == '+' || c() == '-' || c() == '.')) {
                buffer_.push_back(minuscula(c()));
            } else if (!fim() && c() == ':') {
                // The scheme takes buffer_ by move; clear() gives the moved-from string a known
                // empty value before it is reused.
                url_.esquema = std::move(buffer_);
                buffer_.clear();
                if (url_.esquema == "file") {
                    estado = Estado::arquivo;
                } else if (especial() && base_ && base_->esquema == url_.esquema) {
                    estado = Estado::especial_relativo_ou_autoridade;
                } else if (especial()) {
                    estado = Estado::barras_autoridade_especial;
                } else if (resto().starts_with('/')) {
                    estado = Estado::caminho_ou_autoridade;
                    ++p_;
                } else {
                    url_.caminho_opaco = "";
                    estado = Estado::caminho_opaco;
                }
            } else {
                // Not a scheme after all: the whole input is read again without one; p_ = -1
                // becomes 0 after the loop's increment.
                buffer_.clear();
                estado = Estado::sem_esquema;
                p_ = -1;
            }
            return {};

        case Estado::sem_esquema:
            // Without a base, or with a base that has an opaque path, only a fragment-only input
            // such as '#x' can be resolved.
            if (!base_ || (base_->caminho_opaco && c() != '#')) return Falha("missing scheme");
            if (base_->caminho_opaco && c() == '#') {
                url_.esquema = base_->esquema;
                url_.caminho_opaco = base_->caminho_opaco;
                url_.consulta = base_->consulta;
                url_.fragmento = "";
                estado = Estado::fragmento;
            } else {
                estado = base_->esquema != "file" ? Estado::relativo : Estado::arquivo;
                voltar();
            }
            return {};

        case Estado::especial_relativo_ou_autoridade:
            // '//' starts a new authority; anything else is resolved relative to the base.
            if (c() == '/' && !fim() && resto().starts_with('/')) {
                estado = Estado::ignorar_barras_autoridade_especial;
                ++p_;
            } else {
                repetir_em(estado, Estado::relativo);
            }
            return {};

        case Estado::caminho_ou_autoridade:
            if (!fim() && c() == '/') {
                estado = Estado::autoridade;
            } else {
                repetir_em(estado, Estado::caminho);
            }
            return {};

        case Estado::relativo:
            url_.esquema = base_->esquema;
            if (barra()) {
                estado = Estado::barra_relativa;
            } else {
                copiar_autoridade_da_base();
                url_.caminho = base_->caminho;
                url_.consulta = base_->consulta;
                // Any character other than '?', '#' or the end starts a new path. The base's query
                // is dropped and its last segment removed, so 'b' against '/a/c' gives '/a/b'.
                if (!abrir_consulta_ou_fragmento(estado) && !fim()) {
                    url_.consulta.reset();
                    encurtar_caminho();
                    repetir_em(estado, Estado::caminho);
                }
            }
            return {};

        case Estado::barra_relativa:
            if (especial() && !fim() && (c() == '/' || c() == '\\')) {
                // For special schemes both '/' and '\\' after the first slash lead to the
                // authority.
                estado = Estado::ignorar_barras_autoridade_especial;
            } else if (!fim() && c() == '/') {
                estado = Estado::autoridade;
            } else {
                // A single slash keeps the base's authority but replaces its whole path.
                copiar_autoridade_da_base();
                repetir_em(estado, Estado::caminho);
            }
            return {};

        case Estado::barras_autoridade_especial:
            estado = Estado::ignorar_barras_autoridade_especial;
            if (c() == '/' && !fim() && resto().starts_with('/')) ++p_;
            else voltar();
            return {};

        case Estado::ignorar_barras_autoridade_especial:
            if (fim() || (c() != '/' && c() != '\\')) {
                repetir_em(estado, Estado::autoridade);
            }
            return {};

        case Estado::autoridade:
            if (!fim() && c() == '@') {
                // A second '@' means the earlier one belonged to the credentials, so it is put
                // back, encoded, before the text that follows. 'user@a@host' gives the user
                // 'user%40a'.
                if (arroba_) buffer_.insert(0, "%40");
                arroba_ = true;
                for (char b : buffer_) {
                    // Only the first ':' separates user from password; later ones are encoded into
                    // the password.
                    if (b == ':' && !senha_vista_) {
                        senha_vista_ = true;
                        continue;
                    }
                    acrescentar(senha_vista_ ? url_.senha : url_.usuario, b, Conjunto::usuario);
                }
                buffer_.clear();
            } else if (fim_de_host()) {
                if (arroba_ && buffer_.empty()) return Falha("missing host");
                // Rewinds to just before the host text (the buffer plus the current delimiter), so
                // the host state reads it again. Without an '@' the buffer is the host itself.
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                estado = Estado::host;
            } else {
                buffer_.push_back(c());
            }
            return {};

        case Estado::host:
            // Inside brackets a ':' belongs to the IPv6 address, not to the port.
            if (!fim() && c() == ':' && !colchetes_) {
                if (buffer_.empty()) return Falha("missing host");
                auto host = analisar_host(buffer_, especial());
                if (!host) return Falha(host.error());
                url_.host = std::move(*host);
                buffer_.clear();
                estado = Estado::porta;
            } else if (fim_de_host()) {
                voltar();
                if (especial() && buffer_.empty()) return Falha("missing host");
                auto host = analisar_host(buffer_, especial());
                if (!host) return Falha(host.error());
                url_.host = std::move(*host);
                buffer_.clear();
                estado = Estado::inicio_caminho;
            } else {
                if (c() == '[') colchetes_ = true;
                if (c() == ']') colchetes_ = false;
                buffer_.push_back(c());
            }
            return {};

        case Estado::porta:
            if (!fim() && eh_digito(c())) {
                buffer_.push_back(c());
            } else if (fim_de_host()) {
                if (!buffer_.empty()) {
                    std::uint32_t porta = 0;
                    for (char d : buffer_) {
                        // Checking after every digit stops overflow on long digit strings. Leading
                        // zeros are allowed, so '0080' is 80.
                        porta = porta * 10 + static_cast<std::uint32_t>(d - '0');
                        if (porta > 65535) return Falha("invalid port");
                    }
                    if (porta_padrao(url_.esquema) == porta) url_.porta.reset();
                    else url_.porta = static_cast<std::uint16_t>(porta);
                    buffer_.clear();
                }
                repetir_em(estado, Estado::inicio_caminho);
            } else {
                // Any other character, such as a letter, refuses the port.
                return Falha("invalid port");
            }
            return {};

        case Estado::arquivo:
            url_.esquema = "file";
            // File URLs always carry a host, the empty one when none is given.
            url_.host = "";
            if (!fim() && (c() == '/' || c() == '\\')) {
                estado = Estado::barra_arquivo;
            } else if (base_ && base_->esquema == "file") {
                url_.host = base_->host;
                url_.caminho = base_->caminho;
                url_.consulta = base_->consulta;
                if (!abrir_consulta_ou_fragmento(estado) && !fim()) {
                    url_.consulta.reset();
                    // A drive letter at the start replaces the base's path entirely; otherwise the
                    // base's last segment is removed, as for relative paths.
                    if (!comeca_com_letra_de_unidade(daqui())) encurtar_caminho();
                    else url_.caminho.clear();
                    repetir_em(estado, Estado::caminho);
                }
            } else {
                repetir_em(estado, Estado::caminho);
            }
            return {};

        case Estado::barra_arquivo:
            if (!fim() && (c() == '/' || c() == '\\')) {
                estado = Estado::host_arquivo;
            } else {
                if (base_ && base_->esquema == "file") {
                    url_.host = base_->host;
                    if (!comeca_com_letra_de_unidade(daqui()) && !base_->caminho.empty() &&
                        letra_de_unidade_normalizada(base_->caminho[0]))
                        url_.caminho.push_back(base_->caminho[0]);
                }
                repetir_em(estado, Estado::caminho);
            }
            return {};

        case Estado::host_arquivo:
            if (fim() || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
                voltar();
                if (letra_de_unidade(buffer_)) {
                    estado = Estado::caminho;  // the buffer is kept: it becomes the first segment
                } else if (buffer_.empty()) {
                    url_.host = "";
                    estado = Estado::inicio_caminho;
                } else {
                    auto host = analisar_host(buffer_, true);
                    if (!host) return Falha(host.error());
                    // 'localhost' is stored as the empty host.
                    url_.host = *host == "localhost" ? "" : std::move(*host);
                    buffer_.clear();
                    estado = Estado::inicio_caminho;
                }
            } else {
                buffer_.push_back(c());
            }
            return {};

        case Estado::inicio_caminho:
            if (especial()) {
                estado = Estado::caminho;
                // In special schemes the path starts at a slash, which is consumed; any other
                // character is read again as the start of the first segment.
                if (fim() || (c() != '/' && c() != '\\')) voltar();
            } else if (!abrir_consulta_ou_fragmento(estado) && !fim()) {
                estado = Estado::caminho;
                // Non-special schemes enter the path only when input is left and it is not a query
                // or fragment.
                if (c() != '/') voltar();
            }
            return {};

        case Estado::caminho:
            if (fim() || barra() || c() == '?' || c() == '#') {
                // '..' removes the last segment. When no slash follows it, an empty segment is
                // added so the path ends in '/': '/a/b/..' gives '/a/'.
                if (segmento_dois_pontos(buffer_)) {
                    encurtar_caminho();
                    if (!barra()) url_.caminho.emplace_back();
                } else if (segmento_ponto(buffer_) && !barra()) {
                    url_.caminho.emplace_back();
                } else if (!segmento_ponto(buffer_)) {
                    // A drive letter as the first segment of a file path is normalized: 'C|'
                    // becomes 'C:'.
                    if (url_.esquema == "file" && url_.caminho.empty() && letra_de_unidade(buffer_)) buffer_[1] = ':';
                    url_.caminho.push_back(std::move(buffer_));
                }
                buffer_.clear();
                abrir_consulta_ou_fragmento(estado);
            } else {
                acrescentar(buffer_, c(), Conjunto::caminho);
            }
            return {};

        case Estado::caminho_opaco:
            if (abrir_consulta_ou_fragmento(estado)) {
                // the opaque path ends here
            } else if (!fim() && c() == ' ') {
                std::string_view seguinte = resto();
                // A space just before '?' or '#' is written as %20 and other spaces stay literal:
                // 'mailto:a b ?x' keeps 'a b%20'.
                if (seguinte.starts_with('?') || seguinte.starts_with('#')) *url_.caminho_opaco += "%20";
                else *url_.caminho_opaco += ' ';
            } else if (!fim()) {
                acrescentar(*url_.caminho_opaco, c(), Conjunto::controle);
            }
            return {};

        case Estado::consulta:
            // The query is encoded in one go when it ends; special schemes also encode the single
            // quote.
            if (fim() || c() == '#') {
                *url_.consulta += codificado(buffer_, especial() ? Conjunto::consulta_especial : Conjunto::consulta);
                buffer_.clear();
                if (!fim()) {
                    url_.fragmento = "";
                    estado = Estado::fragmento;
                }
            } else {
                buffer_.push_back(c());
            }
            return {};

        case Estado::fragmento:
            // The fragment runs to the end of the input, and a '#' inside it is kept as it is.
            if (!fim()) acrescentar(*url_.fragmento, c(), Conjunto::fragmento);
            return {};
        }
        return {};
    }
};

std::string preparar_entrada(std::string_view entrada) {
    std::size_t inicio = 0, fim = entrada.size();
    while (inicio < fim && static_cast<unsigned char>(entrada[inicio]) <= 0x20) ++inicio;
    while (fim > inicio && static_cast<unsigned char>(entrada[fim - 1]) <= 0x20) --fim;
    std::string limpa;
    for (char c : entrada.substr(inicio, fim - inicio))
        if (c != '\t' && c != '\n' && c != '\r') limpa.push_back(c);
    return utf8_reparado(limpa);
}

} // namespace

bool Url::especial() const { return esquema_especial(esquema); }

// An explicit port wins; otherwise the scheme's default, or nothing for schemes without one.
std::optional<std::uint16_t> Url::porta_efetiva() const { return porta ? porta : porta_padrao(esquema); }

// Each segment gets a leading '/', so [a, ''] gives '/a/' and an empty list gives ''.
std::string Url::nome_caminho() const {
    if (caminho_opaco) return *caminho_opaco;
    std::string saida;
    for (const auto& segmento : caminho) saida += "/" + segmento;
    return saida;
}

std::string Url::href() const {
    std::string saida = esquema + ":";
    if (host) {
        saida += "//";
        // Credentials are written only when one of them is non-empty, and the ':' only when there
        // is a password.
        if (!usuario.empty() || !senha.empty()) {
            saida += usuario;
            if (!senha.empty()) saida += ":" + senha;
            saida += "@";
        }
        saida += *host;
        if (porta) saida += ":" + std::to_string(*porta);
    } else if (!caminho_opaco && caminho.size() > 1 && caminho[0].empty()) {
        saida += "/.";
    }
    saida += nome_caminho();
    if (consulta) saida += "?" + *consulta;
    if (fragmento) saida += "#" + *fragmento;
    return saida;
}

std::expected<Url, std::string> analisar_url(std::string_view entrada, const Url* base) {
    // The parser works on the prepared copy; base is only read and may be null.
    return Analisador(preparar_entrada(entrada), base).executar();
}

} // namespace orvalda::nucleo
