#pragma once
// Trimming shared by every text that the program reads back and then checks: white space is the
// Unicode White_Space set (U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), removed at both ends. A byte sequence that is not
// well-formed UTF-8 is never white space, so trimming stops at it.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalda::nucleo {

// The view of `texto` without its surrounding white space; it points into `texto`.
std::string_view aparar_espacos(std::string_view texto);

// True when the code point has the Unicode White_Space property.
bool eh_espaco_unicode(char32_t c);

// Decodes one well-formed UTF-8 character at the start of `texto` (shortest form, no surrogates,
// at most U+10FFFF). Gives its length in bytes (1 to 4) and stores the code point, or 0 when the
// bytes there are not a well-formed character or `texto` is empty.
std::size_t decodificar_utf8(std::string_view texto, char32_t& c);

// True when the whole of `texto` is well-formed UTF-8 (as `decodificar_utf8` reads it).
bool utf8_valido(std::string_view texto);

// `texto` with each ill-formed sequence (the longest prefix of a well-formed character, or a
// single bad byte) replaced by U+FFFD, as a browser does when it turns bytes into a string.
std::string utf8_reparado(std::string_view texto);

} // namespace orvalda::nucleo
