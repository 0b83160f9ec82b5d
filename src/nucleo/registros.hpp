#pragma once
// The records of the client update engine. Records own their texts and lists.
// Their JSON readers and writers are declared in "nucleo/registros_json.hpp".
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvalda::nucleo {

// One file of the client, as the manifest lists it.
struct Entrada {
    std::string caminho;      // '/'-separated, relative to the client folder
    std::uint64_t tamanho = 0;
    std::string sha256;       // 64 hex digits, either case
};

// One version's release note.
struct NotaVersao {
    std::string versao;
    std::string data;
    std::string nota;         // Portuguese
    std::string en;
    std::string es;
    std::string ru;
};

// The signed manifest of the game client.
struct Manifesto {
    std::uint32_t formato = 1;
    std::string versao;
    std::string gerado_em;
    std::vector<std::string> pastas;
    std::vector<Entrada> arquivos;
    std::uint64_t total_bytes = 0;
    std::string nota;
    std::vector<NotaVersao> notas;
};

// The stamp of one local file, taken when the launcher last hashed or downloaded it.
struct Carimbo {
    std::uint64_t tamanho = 0;
    std::uint64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC, 0 before it
    std::string sha256;
};

// Stamps by manifest path. Its order carries no meaning.
using MapaCarimbos = std::unordered_map<std::string, Carimbo>;

// The payload of each "atualizacao" event of a client update, tagged by `fase`.
namespace progresso {
struct Manifesto {};
struct Conferindo { std::uint64_t total = 0, feitos = 0; };
struct Baixando {
    std::uint64_t total = 0, feitos = 0;
    std::string arquivo;
    std::uint64_t bytesTotal = 0, bytesFeitos = 0;
};
struct Limpando { std::uint64_t removidos = 0; };
struct Pronto { std::string versao; std::uint64_t baixados = 0, bytesBaixados = 0; };
struct Erro { std::string mensagem; };
} // namespace progresso

using ProgressoAtualizacao = std::variant<progresso::Manifesto, progresso::Conferindo,
                                          progresso::Baixando, progresso::Limpando,
                                          progresso::Pronto, progresso::Erro>;

// The summary of one manifest that the pages show.
struct ResumoManifesto {
    bool instalado = false;
    std::string versao;
    std::string geradoEm;
    std::uint64_t arquivos = 0;
    std::vector<NotaVersao> notas;
};

// The result of a client update.
struct ResultadoAtualizacao {
    std::string versao;
    std::uint64_t arquivos = 0;
    std::uint64_t baixados = 0;
    std::uint64_t bytesBaixados = 0;
    std::uint64_t removidos = 0;
};

} // namespace orvalda::nucleo
