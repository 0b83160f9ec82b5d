/*
 * Implements the strict JSON reader and compact writer declared in the header, plus the
 * descriptions that data-shape messages quote. Writing walks a Valor recursively and sends every
 * string and key through escrever_texto, which repairs invalid UTF-8 first. Reading goes through
 * one Leitor: valor dispatches on the first byte to ler_literal, ler_string, ler_numero, ler_lista
 * or ler_mapa, and a null destination means check and skip. Failures are recorded through
 * erro_aqui or erro_consumido as a message and a byte offset, and erro() turns that offset into a
 * line and column afterwards. Decoded strings with escapes live in a scratch string, so a view of
 * one lasts only until the next string is read into the same buffer.
 */
#include "nucleo/json.hpp"

#include "nucleo/texto.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace orvalda::nucleo::json {

namespace {

// Bytes that a string may hold as they stand: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> BYTE_SIMPLES = [] {
    std::array<bool, 256> t{};
    // Bytes below 0x20 and from 0x80 up stay false, so the byte loop in ler_string stops on them.
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// True when one of the eight bytes of `v` is '"', '\\', below 0x20 or above 0x7F.
constexpr bool precisa_atencao(std::uint64_t v) {
    constexpr std::uint64_t UNS = 0x0101010101010101ull;
    constexpr std::uint64_t ALTOS = 0x8080808080808080ull;
    // zero_em sets a lane's high bit when that lane is zero; XOR with a repeated character turns
    // the lanes equal to it into zeros, so one test finds '"' and another finds '\'.
    const auto zero_em = [](std::uint64_t x) { return (x - UNS) & ~x & ALTOS; };
    const std::uint64_t abaixo_de_20 = (v - UNS * 0x20) & ~v & ALTOS;
    // OR-ing in `v` itself flags every lane whose own high bit is set, that is, every byte from
    // 0x80 up.
    return ((abaixo_de_20 | zero_em(v ^ (UNS * '"')) | zero_em(v ^ (UNS * '\\')) | v) & ALTOS) != 0;
}

bool eh_digito(int c) { return c >= '0' && c <= '9'; }

// Any other character gives -1, which the string reader reports as an invalid escape.
int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in 1 to 4 bytes; for example U+00E9 gives 0xC3 0xA9. Callers here pass at
// most U+10FFFF, the largest value a surrogate pair can form.
void anexar_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Correctly rounded conversion of a checked JSON number. `fora` tells a value too large or too
// small for a double; the caller decides which it was.
bool decimal_para_double(std::string_view numero, double& d, bool& fora) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    // from_chars ignores the locale and must consume the whole text for a plain success.
    const auto r = std::from_chars(numero.data(), numero.data() + numero.size(), d);
    fora = r.ec == std::errc::result_out_of_range;
    return fora || (r.ec == std::errc() && r.ptr == numero.data() + numero.size());
#else
    // Standard libraries without a floating-point from_chars: strtod in the "C" locale, never the
    // process's own (a comma as decimal point would misread every fraction).
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a NUL-terminated string, which a string_view does not promise.
    const std::string copia(numero);
    char* fim = nullptr;
    // errno is cleared first so that a stale ERANGE from an earlier call cannot be taken as this
    // call's result.
    errno = 0;
    d = strtod_l(copia.c_str(), &fim, c);
    fora = errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL || d == 0.0);
    return fim == copia.c_str() + copia.size();
#endif
}

// A double in plain decimal, shortest digits that read back to it, never with an exponent, and
// with ".0" when it would otherwise look like an integer: 1.0 -> "1.0", 1e3 -> "1000.0".
std::string real_em_decimal(double v) {
    char buf[64];
    // Without a precision, scientific format gives the shortest digits that read back to the same
    // double, such as 1.5e+00 or 1e+03.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view cientifico(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string saida;
    std::size_t i = 0;
    if (cientifico[0] == '-') { saida.push_back('-'); i = 1; }
    const std::size_t e = cientifico.find('e');
    std::string digitos;
    for (std::size_t k = i; k < e; ++k)
        if (cientifico[k] != '.') digitos.push_back(cientifico[k]);
    int expoente = 0;
    // from_chars refuses a leading '+', so the exponent's '+' is stepped over; a '-' is kept and
    // parsed with the digits.
    std::from_chars(cientifico.data() + e + 1 + (cientifico[e + 1] == '+'), cientifico.data() + cientifico.size(),
                    expoente);
    // The value is 0.d1d2d3... * 10^(expoente + 1).
    const long ponto = static_cast<long>(expoente) + 1;
    const long n = static_cast<long>(digitos.size());
    // Worked cases: 0.001 arrives as 1e-03, so ponto is -2 and the result is 0.001; 1e+03 gives
    // ponto 4 beyond the single digit, so three zeros and ".0"; 1.5e+00 gives ponto 1 inside "15",
    // so 1.5.
    if (ponto <= 0) {
        saida += "0.";
        saida.append(static_cast<std::size_t>(-ponto), '0');
        saida += digitos;
    } else if (ponto >= n) {
        saida += digitos;
        saida.append(static_cast<std::size_t>(ponto - n), '0');
        saida += ".0";
    } else {
        saida.append(digitos, 0, static_cast<std::size_t>(ponto));
        saida.push_back('.');
        saida.append(digitos, static_cast<std::size_t>(ponto));
    }
    return saida;
}

// A text between quotation marks with '"', '\' and control characters escaped.
std::string texto_citado(std::string_view s) {
    std::string saida = "\"";
    while (!s.empty()) {
        char32_t c;
        std::size_t n = decodificar_utf8(s, c);
        // A zero length from decodificar_utf8 marks a bad sequence; exactly one byte is consumed,
        // so the loop always advances.
        if (n == 0) { c = 0xFFFD; n = 1; }
        switch (c) {
        case '"': saida += "\\\""; break;
        case '\\': saida += "\\\\"; break;
        case '\n': saida += "\\n"; break;
        case '\r': saida += "\\r"; break;
        case '\t': saida += "\\t"; break;
        case 0: saida += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) saida += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else saida.append(s.substr(0, n));
        }
        s.remove_prefix(n);
    }
    saida.push_back('"');
    return saida;
}

} // namespace

// --- descriptions ---

std::string descrever(const Numero& numero) {
    // Each kind shows its value in backticks; reals go through real_em_decimal, so 1e3 reads as
    // floating point `1000.0`.
    switch (numero.tipo()) {
    case Numero::Tipo::positivo: return fmt::format("integer `{}`", numero.como_positivo());
    case Numero::Tipo::negativo: return fmt::format("integer `{}`", numero.como_negativo());
    case Numero::Tipo::real: return fmt::format("floating point `{}`", real_em_decimal(numero.como_real()));
    }
    return {};
}

std::string descrever(const Valor& valor) {
    // A Valor holding none of the checked alternatives is in its empty state and is described as
    // null.
    if (const bool* b = valor.booleano()) return *b ? "boolean `true`" : "boolean `false`";
    if (const Numero* n = valor.numero()) return descrever(*n);
    if (const std::string* s = valor.texto()) return "string " + texto_citado(*s);
    if (valor.lista()) return "sequence";
    if (valor.objeto()) return "map";
    return "null";
}

std::string tipo_invalido(const Valor& valor, std::string_view esperado) {
    return fmt::format("invalid type: {}, expected {}", descrever(valor), esperado);
}

// A linear scan that returns the first member with that key; objects built by ler have unique
// keys, so the first match is then also the only one.
const Valor* Valor::membro(std::string_view chave) const {
    if (const Objeto* o = objeto())
        for (const auto& [k, v] : *o)
            if (k == chave) return &v;
    return nullptr;
}

// --- writing ---

// A text that is not well-formed UTF-8 (a path or a system message with other bytes in it) is
// written with U+FFFD in place of each bad sequence, so every document written is UTF-8.
void escrever_texto(std::string& saida, std::string_view texto) {
    // Repair happens only when needed, so valid text is never copied, and the repaired text goes
    // through this same code.
    if (!utf8_valido(texto)) {
        const std::string reparado = utf8_reparado(texto);
        escrever_texto(saida, reparado);
        return;
    }
    saida.push_back('"');
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // Bytes from 0x80 up pass as they stand, since the text is valid UTF-8 here, and unescaped
        // runs are appended in one piece.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the run before the byte that needs an escape and restarts it just after that
        // byte.
        saida.append(texto, inicio, i - inicio);
        inicio = i + 1;
        switch (c) {
        case '"': saida += "\\\""; break;
        case '\\': saida += "\\\\"; break;
        case '\b': saida += "\\b"; break;
        case '\t': saida += "\\t"; break;
        case '\n': saida += "\\n"; break;
        case '\f': saida += "\\f"; break;
        case '\r': saida += "\\r"; break;
        default: {
            static constexpr char HEX[] = "0123456789abcdef";
            const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
            saida.append(u, sizeof u);
        }
        }
    }
    // Appends the run after the last escaped byte, which is the whole text when nothing was
    // escaped.
    saida.append(texto, inicio);
    saida.push_back('"');
}

void escrever(std::string& saida, const Valor& valor) {
    if (const bool* b = valor.booleano()) {
        saida += *b ? "true" : "false";
    } else if (const Numero* n = valor.numero()) {
        switch (n->tipo()) {
        case Numero::Tipo::positivo: saida += std::to_string(n->como_positivo()); break;
        case Numero::Tipo::negativo: saida += std::to_string(n->como_negativo()); break;
        case Numero::Tipo::real: {
            const double d = n->como_real();
            // JSON has no NaN or infinity, so those are written as null; `d != d` holds only for
            // NaN.
            if (d != d || d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity()) {
                saida += "null";
                break;
            }
            char buf[64];
            // Without a format, to_chars gives the shortest text that reads back to `d`, and it
            // may use an exponent, such as 1e+21.
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
            saida += s;
            // A real whose text has neither a point nor an exponent, such as 3.0 written as "3",
            // gets ".0" so that reading it back gives a real again and not an integer.
            if (s.find_first_of(".e") == std::string_view::npos) saida += ".0";
        }
        }
    } else if (const std::string* s = valor.texto()) {
        escrever_texto(saida, *s);
    } else if (const Lista* l = valor.lista()) {
        saida.push_back('[');
        for (std::size_t i = 0; i < l->size(); ++i) {
            if (i) saida.push_back(',');
            escrever(saida, (*l)[i]);
        }
        saida.push_back(']');
    } else if (const Objeto* o = valor.objeto()) {
        saida.push_back('{');
        for (std::size_t i = 0; i < o->size(); ++i) {
            if (i) saida.push_back(',');
            // Keys get the same escaping and UTF-8 repair as string values.
            escrever_texto(saida, (*o)[i].first);
            saida.push_back(':');
            escrever(saida, (*o)[i].second);
        }
        saida.push_back('}');
    } else {
        saida += "null";
    }
}

std::string escrever(const Valor& valor) {
    std::string saida;
    escrever(saida, valor);
    return saida;
}

// --- reading ---

std::expected<Valor, MensagemErro> ler(std::string_view texto) {
    // The document must be one value followed only by white space; otherwise the first failure,
    // with its line and column, becomes the error.
    Leitor leitor(texto);
    Valor v;
    if (!leitor.ler_valor(v) || !leitor.terminar()) return std::unexpected(leitor.erro());
    return v;
}


bool Leitor::erro_aqui(std::string mensagem) {
    falhou_ = true;
    // Columns count from 1, so the byte under pos_ is recorded as pos_ + 1; at the end of the text
    // the column is that of the last byte.
    pos_erro_ = pos_ < texto_.size() ? pos_ + 1 : texto_.size();
    mensagem_ = std::move(mensagem);
    return false;
}

bool Leitor::erro_consumido(std::string mensagem) {
    falhou_ = true;
    // pos_ is one past the last consumed byte here, so the column named is that of that last byte,
    // such as a closing quotation mark.
    pos_erro_ = pos_;
    mensagem_ = std::move(mensagem);
    return false;
}

MensagemErro Leitor::erro() const {
    const std::string_view antes = texto_.substr(0, pos_erro_);
    const std::size_t quebra = antes.rfind('\n');
    const std::size_t inicio_linha = quebra == std::string_view::npos ? 0 : quebra + 1;
    std::size_t linha = 1;
    for (std::size_t i = 0; i < inicio_linha; ++i) linha += texto_[i] == '\n';
    return fmt::format("{} at line {} column {}", mensagem_, linha, pos_erro_ - inicio_linha);
}

bool Leitor::entrar() {
    // restante_ starts at 128 and drops by one for each array or object entered, so the 128th
    // nested level fails and 127 levels pass; sair gives the level back.
    if (--restante_ == 0) return erro_aqui("recursion limit exceeded");
    return true;
}

bool Leitor::terminar() {
    if (falhou_) return false;
    // Only reached after a value was read; a failed read keeps its first error rather than this
    // one.
    if (espiar() != -1) return erro_aqui("trailing characters");
    return true;
}



// Closes the array form of a record after its fields: extra elements are reported as trailing
// characters, and a comma directly before ']' as a trailing comma.
bool Leitor::fechar_lista_registro() {
    int c = espiar();
    if (c == ']') {
        ++pos_;
        sair();
        return true;
    }
    if (c < 0) return erro_aqui("EOF while parsing a list");
    if (c == ',') {
        ++pos_;
        c = espiar();
        return erro_aqui(c == ']' ? "trailing comma" : "trailing characters");
    }
    return erro_aqui("trailing characters");
}

bool Leitor::ler_literal(std::string_view resto) {
    ++pos_; // the first letter, already checked
    for (const char esperado : resto) {
        if (pos_ >= texto_.size()) return erro_aqui("EOF while parsing a value");
        // A wrong letter, such as "trux", is reported at that letter.
        if (texto_[pos_] != esperado) return erro_aqui("expected ident");
        ++pos_;
    }
    return true;
}

// On success `vista` views the decoded bytes: inside texto_ when the string had no escape,
// otherwise inside `rascunho`, which the next read into that buffer overwrites.
bool Leitor::ler_string(std::string_view& vista, std::string& rascunho) {
    const char* const dados = texto_.data();
    const std::size_t fim = texto_.size();
    std::size_t i = ++pos_; // past the opening quotation mark
    std::size_t trecho = i;  // start of the bytes not yet copied
    bool copiando = false;
    while (true) {
        // Eight bytes at a time while none of them needs a second look.
        while (i + 8 <= fim) {
            std::uint64_t v;
            // memcpy reads the eight bytes without assuming any alignment of `dados + i`.
            std::memcpy(&v, dados + i, 8);
            if (precisa_atencao(v)) break;
            i += 8;
        }
        while (i < fim && BYTE_SIMPLES[static_cast<unsigned char>(dados[i])]) ++i;
        if (i >= fim) {
            pos_ = fim;
            return erro_aqui("EOF while parsing a string");
        }
        const auto c = static_cast<unsigned char>(dados[i]);
        // Without any escape no copy is made, and the view points straight into the original text.
        if (c == '"') {
            if (copiando) {
                rascunho.append(dados + trecho, i - trecho);
                vista = rascunho;
            } else {
                vista = std::string_view(dados + trecho, i - trecho);
            }
            pos_ = i + 1;
            return true;
        }
        // A non-ASCII byte must begin a well-formed UTF-8 sequence, which is skipped whole; its
        // bytes stay in the pending run.
        if (c >= 0x80) {
            char32_t cp;
            const std::size_t n = decodificar_utf8(texto_.substr(i), cp);
            if (n == 0) {
                pos_ = i;
                return erro_aqui("invalid unicode code point");
            }
            i += n;
            continue;
        }
        if (c < 0x20) {
            pos_ = i;
            return erro_aqui("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // A backslash: copy what came before, then the decoded escape.
        if (!copiando) {
            rascunho.clear();
            copiando = true;
        }
        rascunho.append(dados + trecho, i - trecho);
        ++i;
        if (i >= fim) {
            pos_ = fim;
            return erro_aqui("EOF while parsing a string");
        }
        // `e` is the byte after the backslash, and `i` now points past it.
        const char e = dados[i++];
        switch (e) {
        case '"': rascunho.push_back('"'); break;
        case '\\': rascunho.push_back('\\'); break;
        case '/': rascunho.push_back('/'); break;
        case 'b': rascunho.push_back('\b'); break;
        case 'f': rascunho.push_back('\f'); break;
        case 'n': rascunho.push_back('\n'); break;
        case 'r': rascunho.push_back('\r'); break;
        case 't': rascunho.push_back('\t'); break;
        case 'u': {
            // Four hex digits at `at`; -1 with `pos_` on the fault when they are not.
            const auto quatro_hex = [&](std::size_t at) -> long {
                long v = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    if (at + k >= fim) { pos_ = fim; erro_aqui("EOF while parsing a string"); return -1; }
                    const int h = valor_hex(dados[at + k]);
                    if (h < 0) { pos_ = at + k; erro_aqui("invalid escape"); return -1; }
                    v = v * 16 + h;
                }
                return v;
            };
            const long u = quatro_hex(i);
            // quatro_hex has already recorded the error and its position.
            if (u < 0) return false;
            i += 4;
            char32_t cp = static_cast<char32_t>(u);
            // A low surrogate with no high one before it cannot stand alone; the error points at
            // its last hex digit.
            if (u >= 0xDC00 && u <= 0xDFFF) {
                pos_ = i - 1;
                return erro_aqui("lone trailing surrogate in hex escape");
            }
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 1 >= fim || dados[i] != '\\' || dados[i + 1] != 'u') {
                    pos_ = i < fim ? i : fim;
                    return erro_aqui("unexpected end of hex escape");
                }
                const long baixo = quatro_hex(i + 2);
                if (baixo < 0) return false;
                if (baixo < 0xDC00 || baixo > 0xDFFF) {
                    // i + 5 is the last hex digit of the second escape, where its value proved
                    // wrong.
                    pos_ = i + 5;
                    return erro_aqui("lone leading surrogate in hex escape");
                }
                i += 6;
                cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(baixo) - 0xDC00);
            }
            anexar_utf8(rascunho, cp);
            break;
        }
        default:
            pos_ = i - 1;
            return erro_aqui("invalid escape");
        }
        // Raw bytes after the escape start a new run, appended at the next escape or at the
        // closing quotation mark.
        trecho = i;
    }
}

bool Leitor::ler_numero(Numero& destino) {
    const char* const dados = texto_.data();
    const std::size_t fim = texto_.size();
    const std::size_t inicio = pos_;
    std::size_t i = pos_;
    // Each caller here first checks that the byte at pos_ is '-' or a digit.
    const bool negativo = dados[i] == '-';
    if (negativo) ++i;
    if (i >= fim) { pos_ = fim; return erro_aqui("EOF while parsing a value"); }
    if (!eh_digito(dados[i])) { pos_ = i; return erro_aqui("invalid number"); }
    // Integer part: no leading zeros.
    std::uint64_t inteiro = 0;
    bool estourou = false;
    const std::size_t inicio_inteiro = i;
    if (dados[i] == '0') {
        ++i;
        // A zero followed by another digit, as in "01", is a leading zero and is refused at the
        // second digit.
        if (i < fim && eh_digito(dados[i])) { pos_ = i; return erro_aqui("invalid number"); }
    } else {
        while (i < fim && eh_digito(dados[i])) {
            const unsigned d = static_cast<unsigned>(dados[i] - '0');
            // The test runs before multiplying: with inteiro 1844674407370955161, digit 5 still
            // fits (giving the largest 64-bit value) but digit 6 sets estourou; scanning goes on,
            // and the whole text is later read as a double.
            if (inteiro > (std::numeric_limits<std::uint64_t>::max() - d) / 10) estourou = true;
            else inteiro = inteiro * 10 + d;
            ++i;
        }
    }
    const std::size_t digitos_inteiros = i - inicio_inteiro;
    bool real = false;
    std::size_t zeros_fracao = 0; // leading zeros of the fraction, for a zero integer part
    if (i < fim && dados[i] == '.') {
        real = true;
        ++i;
        if (i >= fim) { pos_ = fim; return erro_aqui("EOF while parsing a value"); }
        if (!eh_digito(dados[i])) { pos_ = i; return erro_aqui("invalid number"); }
        const std::size_t inicio_fracao = i;
        while (i < fim && eh_digito(dados[i])) ++i;
        while (inicio_fracao + zeros_fracao < i && dados[inicio_fracao + zeros_fracao] == '0') ++zeros_fracao;
    }
    long long expoente = 0;
    if (i < fim && (dados[i] == 'e' || dados[i] == 'E')) {
        real = true;
        ++i;
        bool exp_negativo = false;
        if (i < fim && (dados[i] == '+' || dados[i] == '-')) exp_negativo = dados[i++] == '-';
        if (i >= fim) { pos_ = fim; return erro_aqui("EOF while parsing a value"); }
        if (!eh_digito(dados[i])) { pos_ = i; return erro_aqui("invalid number"); }
        while (i < fim && eh_digito(dados[i])) {
            // The exponent stops growing once it reaches one billion, so a long run of exponent
            // digits cannot overflow the long long.
            if (expoente < 1'000'000'000) expoente = expoente * 10 + (dados[i] - '0');
            ++i;
        }
        if (exp_negativo) expoente = -expoente;
    }
    // pos_ moves past the whole number before any conversion, so later errors are placed after it
    // unless pos_ is reset.
    pos_ = i;
    if (!real && !estourou) {
        if (!negativo) {
            destino = Numero::positivo(inteiro);
            return true;
        }
        // Negative integers within 64 bits stay integers; "-0" is a floating-point zero.
        if (inteiro != 0 && inteiro <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            // 0 - inteiro wraps in unsigned arithmetic, and the cast gives the negative value; for
            // inteiro equal to 2^63 the result is exactly the smallest int64.
            destino = Numero::negativo(static_cast<std::int64_t>(0 - inteiro));
            return true;
        }
    }
    double d = 0;
    bool fora_da_faixa = false;
    // The text from inicio to i, sign and exponent included, has already passed the grammar checks
    // above.
    if (!decimal_para_double(std::string_view(dados + inicio, i - inicio), d, fora_da_faixa))
        return erro_aqui("invalid number");
    if (fora_da_faixa) {
        // Too large or too small for a double: the size of the leading digit decides which.
        const bool zero_inteiro = dados[inicio_inteiro] == '0';
        // ordem is the decimal exponent of the leading nonzero digit: "1e400" gives 400 + 1 - 1 =
        // 400, which is too large; "0.001e-400" gives -400 - 2 - 1 = -403, which is too small.
        const long long ordem =
            zero_inteiro ? expoente - static_cast<long long>(zeros_fracao) - 1
                         : expoente + static_cast<long long>(digitos_inteiros) - 1;
        if (ordem > 0) {
            // The error is placed just before the number's first byte.
            pos_ = inicio;
            return erro_consumido("number out of range");
        }
        // An underflow becomes a zero that keeps the number's sign.
        d = negativo ? -0.0 : 0.0;
    }
    destino = Numero::real(d);
    return true;
}

bool Leitor::tipo_invalido_aqui(std::string_view esperado) {
    if (falhou_) return false;
    // Scalars are read in full so that the message can quote them, and the error then lies after
    // them; for '[' and '{' only the first byte is looked at.
    const int c = espiar();
    std::string achado;
    switch (c) {
    case -1: return erro_aqui("EOF while parsing a value");
    case '[': achado = "sequence"; break;
    case '{': achado = "map"; break;
    case '"': {
        std::string_view s;
        // The scratch buffer holds the decoded string only until texto_citado has copied it into
        // the message.
        if (!ler_string(s, rascunho_)) return false;
        achado = "string " + texto_citado(s);
        break;
    }
    case 't':
        if (!ler_literal("rue")) return false;
        achado = "boolean `true`";
        break;
    case 'f':
        if (!ler_literal("alse")) return false;
        achado = "boolean `false`";
        break;
    case 'n':
        if (!ler_literal("ull")) return false;
        achado = "null";
        break;
    default:
        if (c == '-' || eh_digito(c)) {
            Numero n;
            if (!ler_numero(n)) return false;
            achado = descrever(n);
            break;
        }
        return erro_aqui("expected value");
    }
    return erro_consumido(fmt::format("invalid type: {}, expected {}", achado, esperado));
}

bool Leitor::ler_u64(std::uint64_t& destino) {
    const int c = espiar();
    // Anything that does not start like a number is described and refused as an invalid type for
    // u64.
    if (c != '-' && !eh_digito(c)) return tipo_invalido_aqui("u64");
    Numero n;
    if (!ler_numero(n)) return false;
    switch (n.tipo()) {
    case Numero::Tipo::positivo: destino = n.como_positivo(); return true;
    case Numero::Tipo::negativo:
        // A negative integer is the right type with a wrong value; a real such as 1.0 is the wrong
        // type, so it is never taken as an integer.
        return erro_consumido(fmt::format("invalid value: {}, expected u64", descrever(n)));
    case Numero::Tipo::real: break;
    }
    return erro_consumido(fmt::format("invalid type: {}, expected u64", descrever(n)));
}

bool Leitor::ler_u32(std::uint32_t& destino) {
    const int c = espiar();
    if (c != '-' && !eh_digito(c)) return tipo_invalido_aqui("u32");
    Numero n;
    if (!ler_numero(n)) return false;
    switch (n.tipo()) {
    case Numero::Tipo::positivo:
        // A positive integer above 4294967295 falls through to the invalid-value message, such as
        // "invalid value: integer `4294967296`, expected u32".
        if (n.como_positivo() <= std::numeric_limits<std::uint32_t>::max()) {
            destino = static_cast<std::uint32_t>(n.como_positivo());
            return true;
        }
        [[fallthrough]];
    case Numero::Tipo::negativo:
        return erro_consumido(fmt::format("invalid value: {}, expected u32", descrever(n)));
    case Numero::Tipo::real: break;
    }
    return erro_consumido(fmt::format("invalid type: {}, expected u32", descrever(n)));
}

bool Leitor::ler_texto(std::string& destino) {
    if (espiar() != '"') return tipo_invalido_aqui("a string");
    std::string_view s;
    if (!ler_string(s, rascunho_)) return false;
    // The view may point into rascunho_, so it is copied out before anything else is read.
    destino.assign(s);
    return true;
}

// pular_valor runs this same code with a null destination, so skipping checks as strictly as
// reading.
bool Leitor::ler_valor(Valor& destino) { return valor(&destino); }

bool Leitor::valor(Valor* destino) {
    // Once a read has failed nothing more is consumed, so callers that keep going still stop at
    // the first error.
    if (falhou_) return false;
    const int c = espiar();
    switch (c) {
    case -1: return erro_aqui("EOF while parsing a value");
    case 'n':
        if (!ler_literal("ull")) return false;
        if (destino) *destino = Valor();
        return true;
    case 't':
        if (!ler_literal("rue")) return false;
        if (destino) *destino = Valor(true);
        return true;
    case 'f':
        if (!ler_literal("alse")) return false;
        if (destino) *destino = Valor(false);
        return true;
    case '"': {
        std::string_view s;
        if (!ler_string(s, rascunho_)) return false;
        if (destino) *destino = Valor(std::string(s));
        return true;
    }
    case '[': {
        Lista lista;
        const bool ok = ler_lista([&](Leitor& l) {
            // With no destination, elements are only checked and skipped, and nothing is built.
            if (!destino) return l.valor(nullptr);
            lista.emplace_back();
            return l.valor(&lista.back());
        });
        if (!ok) return false;
        if (destino) *destino = Valor(std::move(lista));
        return true;
    }
    case '{': {
        Objeto objeto;
        const bool ok = ler_mapa("a map", [&](std::string_view chave, Leitor& l) {
            if (!destino) return l.valor(nullptr);
            // The key view lasts only until the next read, so it is copied into the member before
            // its value is read.
            objeto.emplace_back(std::string(chave), Valor());
            return l.valor(&objeto.back().second);
        });
        if (!ok) return false;
        if (destino) {
            // A key given twice keeps its first place and its last value. Small objects are
            // searched in place; large ones through an index, so reading stays linear.
            bool repetida = false;
            // Up to 16 members a pairwise comparison is cheap; beyond that the index is always
            // built, so large objects are never compared pairwise.
            if (objeto.size() <= 16) {
                for (std::size_t i = 1; i < objeto.size() && !repetida; ++i)
                    for (std::size_t j = 0; j < i && !repetida; ++j) repetida = objeto[i].first == objeto[j].first;
            } else {
                repetida = true;
            }
            if (repetida) {
                std::unordered_map<std::string_view, std::size_t> lugar;
                // Reserving room for every member means push_back on `unico` below never needs
                // more than that, so it never reallocates.
                lugar.reserve(objeto.size());
                Objeto unico;
                unico.reserve(objeto.size());
                for (auto& membro : objeto) {
                    // The index views the keys already in `unico`, which never reallocates.
                    const auto it = lugar.find(membro.first);
                    if (it != lugar.end()) {
                        // A repeat overwrites the value at the key's first place:
                        // {"a":1,"b":2,"a":3} becomes a with 3, then b with 2.
                        unico[it->second].second = std::move(membro.second);
                    } else {
                        unico.push_back(std::move(membro));
                        lugar.emplace(unico.back().first, unico.size() - 1);
                    }
                }
                objeto = std::move(unico);
            }
            *destino = Valor(std::move(objeto));
        }
        return true;
    }
    default:
        if (c == '-' || eh_digito(c)) {
            Numero n;
            if (!ler_numero(n)) return false;
            if (destino) *destino = Valor(n);
            return true;
        }
        // Any other first byte, such as a letter that begins no literal or a stray ']', does not
        // start a value.
        return erro_aqui("expected value");
    }
}

} // namespace orvalda::nucleo::json
