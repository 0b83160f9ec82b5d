// The URL parser on arbitrary bytes, alone and against a base: it must never crash, and what it
// writes back must parse again to the same text (the fence compares parsed forms).
#include "nucleo/url.hpp"

#include <cstdlib>
#include <string_view>

using namespace orvalda::nucleo;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* dados, std::size_t tamanho) {
    std::string_view entrada(reinterpret_cast<const char*>(dados), tamanho);
    static const Url base = *analisar_url("https://jogo.example/cliente/m.json?v=1");
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
        auto url = analisar_url(entrada, b);
        if (!url) continue;
        std::string href = url->href();
        auto de_novo = analisar_url(href);
        if (!de_novo || de_novo->href() != href) std::abort();
    }
    return 0;
}
