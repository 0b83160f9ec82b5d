#pragma once
// Whole-file reads with the system's own calls. Every way a read can go wrong (a missing file,
// a folder or anything else that is no regular file in the file's place, a read error, a file
// too large for memory) comes back as a FalhaLeitura; nothing here throws or waits on a pipe, so
// each caller gives the answer it owes for that case.
#include <expected>
#include <filesystem>
#include <string>

namespace orvalda::plataforma {

// Why a read failed: the system's error number and its text.
struct FalhaLeitura {
    int codigo = 0;
    std::string texto;
    // The file does not exist (ENOENT); any other failure is a read that went wrong.
    bool ausente() const;
};

// The whole content of the file at `caminho`, as bytes.
std::expected<std::string, FalhaLeitura> ler_arquivo_inteiro(const std::filesystem::path& caminho);

// The rest of an open file, from its current position to its end. The descriptor stays open.
std::expected<std::string, FalhaLeitura> ler_descritor_inteiro(int descritor);

} // namespace orvalda::plataforma
