#pragma once
// The program's own strict JSON reader and compact writer.
//
// Reading follows RFC 8259 to the letter: UTF-8 text only (no byte-order mark), the four
// white-space bytes, no trailing commas, no leading zeros, no lone surrogates, every escape decoded.
// Arrays and objects nest at most 127 levels deep. Every error message ends with the place where
// reading stopped, " at line L column C" (columns count bytes). Reading is one pass over the text,
// linear in its length whatever it holds.
//
// Two ways to read: `ler` builds a generic `Valor` of a whole document; `Leitor` pulls typed values
// straight into records (see "nucleo/registros_json.hpp"), with the data-shape messages
// "invalid type: {}, expected {}", "invalid value: {}, expected {}", "missing field `{}`",
// "duplicate field `{}`" and "invalid length {}, expected {}".
//
// Everything here is stateless between calls and may run on any thread; a `Leitor` belongs to one
// thread while it reads.
#include "nucleo/mensagem_erro.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalda::nucleo::json {

// A JSON number as read: a non-negative integer within 64 bits, a negative integer within 64
// bits, or anything else as a double (fractions, exponents, integers beyond 64 bits, "-0").
class Numero {
public:
    enum class Tipo : std::uint8_t { positivo, negativo, real };

    static Numero positivo(std::uint64_t v) { Numero n; n.tipo_ = Tipo::positivo; n.u_ = v; return n; }
    static Numero negativo(std::int64_t v) { Numero n; n.tipo_ = Tipo::negativo; n.i_ = v; return n; }
    static Numero real(double v) { Numero n; n.tipo_ = Tipo::real; n.d_ = v; return n; }

    Tipo tipo() const { return tipo_; }
    std::uint64_t como_positivo() const { return u_; }
    std::int64_t como_negativo() const { return i_; }
    double como_real() const { return d_; }

    friend bool operator==(const Numero& a, const Numero& b) {
        if (a.tipo_ != b.tipo_) return false;
        switch (a.tipo_) {
        case Tipo::positivo: return a.u_ == b.u_;
        case Tipo::negativo: return a.i_ == b.i_;
        case Tipo::real: return a.d_ == b.d_;
        }
        return false;
    }

private:
    Tipo tipo_ = Tipo::positivo;
    union {
        std::uint64_t u_ = 0;
        std::int64_t i_;
        double d_;
    };
};

class Valor;
using Lista = std::vector<Valor>;
// An object's members in the order of the text; a key given twice keeps its first place and its
// last value.
using Objeto = std::vector<std::pair<std::string, Valor>>;

// A generic JSON value: null, boolean, number, string, array or object.
class Valor {
public:
    Valor() = default;
    Valor(std::nullptr_t) {}
    Valor(bool b) : v_(b) {}
    Valor(Numero n) : v_(n) {}
    Valor(std::string s) : v_(std::move(s)) {}
    Valor(const char* s) : v_(std::string(s)) {}
    Valor(Lista l) : v_(std::move(l)) {}
    Valor(Objeto o) : v_(std::move(o)) {}

    bool eh_nulo() const { return v_.index() == 0; }
    const bool* booleano() const { return std::get_if<bool>(&v_); }
    const Numero* numero() const { return std::get_if<Numero>(&v_); }
    const std::string* texto() const { return std::get_if<std::string>(&v_); }
    const Lista* lista() const { return std::get_if<Lista>(&v_); }
    const Objeto* objeto() const { return std::get_if<Objeto>(&v_); }
    std::string* texto() { return std::get_if<std::string>(&v_); }
    Lista* lista() { return std::get_if<Lista>(&v_); }
    Objeto* objeto() { return std::get_if<Objeto>(&v_); }

    // The member of an object by key, or null when this is no object or has no such key.
    const Valor* membro(std::string_view chave) const;

    friend bool operator==(const Valor&, const Valor&) = default;

private:
    std::variant<std::monostate, bool, Numero, std::string, Lista, Objeto> v_;
};

// Reads one whole document: one value, then only white space.
std::expected<Valor, MensagemErro> ler(std::string_view texto);

// Appends the compact JSON of a value / of a string to `saida`. Strings escape '"' and '\' with a
// backslash and U+0000 to U+001F as \b, \t, \n, \f, \r or \u00XX (lower-case hex); every other
// character, '/' and U+007F included, is written as its own bytes.
void escrever(std::string& saida, const Valor& valor);
void escrever_texto(std::string& saida, std::string_view texto);
std::string escrever(const Valor& valor);

// What a found value is, as the data-shape messages name it: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string descrever(const Valor& valor);
std::string descrever(const Numero& numero);
// "invalid type: {found}, expected {esperado}", without position (the value came from no text).
std::string tipo_invalido(const Valor& valor, std::string_view esperado);

// One field of a record as the typed reader sees it.
struct CampoForma {
    std::string_view nome;
    bool obrigatorio;
};

// The shape of a record: its name for messages and its fields in declaration order (at most 32).
struct Forma {
    std::string_view esperado;        // "struct Entrada"
    std::string_view esperado_lista;  // "struct Entrada with 3 elements"
    std::span<const CampoForma> campos;
};

// A pull reader over one text. Every `ler_*` returns false once reading has failed; the first
// failure is kept and `erro()` gives its message with the position. Nothing is read after it.
class Leitor {
public:
    explicit Leitor(std::string_view texto) : texto_(texto) {}

    // The next byte after white space, or -1 at the end of the text.
    int espiar();

    bool ler_u64(std::uint64_t& destino);
    bool ler_u32(std::uint32_t& destino);
    bool ler_texto(std::string& destino);
    bool ler_valor(Valor& destino);
    // Skips one value of any kind, checking it as strictly as reading would.
    bool pular_valor() { return valor(nullptr); }
    // Only white space may follow.
    bool terminar();

    // A JSON array, each element through elemento(Leitor&) -> bool. Anything else is an invalid
    // type, expected "a sequence".
    template <class Elemento>
    bool ler_lista(Elemento&& elemento);

    // A JSON object, each key (decoded, a view valid until the next read) and then its value
    // through membro(std::string_view chave, Leitor&) -> bool. Anything else is an invalid type,
    // expected `esperado`.
    template <class Membro>
    bool ler_mapa(std::string_view esperado, Membro&& membro);

    // A record in its object form (keys in any order, unknown keys skipped) or its array form
    // (fields in declaration order). campo(std::string_view chave) -> int gives a field's index or
    // -1; ler_campo(int indice) -> bool reads that field. Fields never read keep the values the
    // caller gave them beforehand (its defaults); a missing required field is refused.
    template <class Campo, class LerCampo>
    bool ler_registro(const Forma& forma, Campo&& campo, LerCampo&& ler_campo);

    bool falhou() const { return falhou_; }
    // "{message} at line {L} column {C}".
    MensagemErro erro() const;

private:
    // Errors at the byte under `pos_` (or the end) and after the bytes consumed so far.
    bool erro_aqui(std::string mensagem);
    bool erro_consumido(std::string mensagem);
    bool entrar();
    void sair() { ++restante_; }
    // What stands at `pos_` is not `esperado`: describes it (reading it when it is a scalar).
    bool tipo_invalido_aqui(std::string_view esperado);
    bool separador(bool primeiro, char fim, int& c);
    bool valor(Valor* destino);
    bool ler_string(std::string_view& vista, std::string& rascunho);
    bool ler_numero(Numero& destino);
    bool ler_literal(std::string_view resto);
    bool dois_pontos();
    bool fechar_lista_registro();

    std::string_view texto_;
    std::size_t pos_ = 0;
    int restante_ = 128;
    bool falhou_ = false;
    std::size_t pos_erro_ = 0;
    std::string mensagem_;
    std::string rascunho_;
};

// --- inline and template members: the reader's hot path ---

inline int Leitor::espiar() {
    for (; pos_ < texto_.size(); ++pos_) {
        const char c = texto_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    }
    return pos_ < texto_.size() ? static_cast<unsigned char>(texto_[pos_]) : -1;
}

inline bool Leitor::separador(bool primeiro, char fim, int& c) {
    const bool lista = fim == ']';
    c = espiar();
    if (c == fim) return true;
    if (!primeiro) {
        if (c != ',') {
            if (c < 0) return erro_aqui(lista ? "EOF while parsing a list" : "EOF while parsing an object");
            return erro_aqui(lista ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        ++pos_;
        c = espiar();
        if (c == fim) return erro_aqui("trailing comma");
        if (c < 0) return erro_aqui("EOF while parsing a value");
    } else if (c < 0) {
        return erro_aqui(lista ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (!lista && c != '"') return erro_aqui("key must be a string");
    return true;
}

inline bool Leitor::dois_pontos() {
    const int c = espiar();
    if (c == ':') { ++pos_; return true; }
    return erro_aqui(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

template <class Elemento>
bool Leitor::ler_lista(Elemento&& elemento) {
    int c = espiar();
    if (c != '[') return tipo_invalido_aqui("a sequence");
    if (!entrar()) return false;
    ++pos_;
    for (bool primeiro = true;; primeiro = false) {
        if (!separador(primeiro, ']', c)) return false;
        if (c == ']') break;
        if (!elemento(*this)) return false;
    }
    ++pos_;
    sair();
    return true;
}

template <class Membro>
bool Leitor::ler_mapa(std::string_view esperado, Membro&& membro) {
    int c = espiar();
    if (c != '{') return tipo_invalido_aqui(esperado);
    if (!entrar()) return false;
    ++pos_;
    std::string rascunho;
    for (bool primeiro = true;; primeiro = false) {
        if (!separador(primeiro, '}', c)) return false;
        if (c == '}') break;
        std::string_view chave;
        if (!ler_string(chave, rascunho) || !dois_pontos() || !membro(chave, *this)) return false;
    }
    ++pos_;
    sair();
    return true;
}

template <class Campo, class LerCampo>
bool Leitor::ler_registro(const Forma& forma, Campo&& campo, LerCampo&& ler_campo) {
    const std::size_t n = forma.campos.size();
    int c = espiar();
    if (c == '{') {
        if (!entrar()) return false;
        ++pos_;
        std::uint32_t vistos = 0;
        for (bool primeiro = true;; primeiro = false) {
            if (!separador(primeiro, '}', c)) return false;
            if (c == '}') break;
            std::string_view chave;
            if (!ler_string(chave, rascunho_)) return false;
            const int i = campo(chave);
            if (i >= 0 && (vistos >> i & 1u))
                return erro_consumido("duplicate field `" + std::string(forma.campos[i].nome) + "`");
            if (!dois_pontos()) return false;
            if (i < 0) {
                if (!pular_valor()) return false;
            } else {
                vistos |= 1u << i;
                if (!ler_campo(i)) return false;
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (forma.campos[i].obrigatorio && !(vistos >> i & 1u))
                return erro_consumido("missing field `" + std::string(forma.campos[i].nome) + "`");
        ++pos_;
        sair();
        return true;
    }
    if (c == '[') {
        if (!entrar()) return false;
        ++pos_;
        std::size_t i = 0;
        for (; i < n; ++i) {
            if (!separador(i == 0, ']', c)) return false;
            if (c == ']') break;
            if (!ler_campo(static_cast<int>(i))) return false;
        }
        for (std::size_t j = i; j < n; ++j)
            if (forma.campos[j].obrigatorio)
                return erro_consumido("invalid length " + std::to_string(j) + ", expected " +
                                      std::string(forma.esperado_lista));
        return fechar_lista_registro();
    }
    return tipo_invalido_aqui(forma.esperado);
}

} // namespace orvalda::nucleo::json
