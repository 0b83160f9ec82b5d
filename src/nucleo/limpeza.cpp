/*
 * Deletes the files of the managed folders "entrar" and "prototipo" that the manifest does not
 * list. limpar_pastas puts the manifest's paths in a set and has arquivos_da_pasta list each of
 * those folders that the manifest declares, with paths in the manifest's form. It unlinks every
 * listed file missing from the set, then tries to remove each folder that directly held a file,
 * deepest first. texto_com_substituicao turns each name component's bytes into UTF-8 text so these
 * paths can be compared with the manifest's.
 */
#include "nucleo/limpeza.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvalda::nucleo {

namespace {

namespace fs = std::filesystem;

struct Item {
    std::string relativo;  // '/'-separated, beginning with the managed folder's name
    fs::path completo;
};

// Walks one managed folder depth-first and records its files (anything but folders and links)
// in the order met.
std::expected<std::vector<Item>, MensagemErro> arquivos_da_pasta(const std::string& nome, const fs::path& raiz) {
    std::vector<Item> arquivos;
    // The stack starts with the managed folder itself, so the walk takes the last-pushed folder
    // first. Its relativo is the folder's bare name, which matches the first part of the
    // manifest's paths.
    std::vector<Item> pilha{{nome, raiz}};
    while (!pilha.empty()) {
        Item pasta = std::move(pilha.back());
        pilha.pop_back();
        std::error_code erro;
        fs::directory_iterator item(pasta.completo, erro);
        if (erro)
            return std::unexpected(fmt::format("não consegui listar {}: {}", pasta.completo.string(), erro.message()));
        for (; item != fs::directory_iterator(); item.increment(erro)) {
            if (erro) break;
            // symlink_status describes a link itself rather than its target, so the check below
            // skips links without following them.
            const fs::file_status status = item->symlink_status(erro);
            if (erro) break;
            // Each name component passes through texto_com_substituicao, so a name with ill-formed
            // bytes carries U+FFFD in its relative path.
            Item achado{pasta.relativo + "/" + texto_com_substituicao(item->path().filename().native()), item->path()};
            if (fs::is_symlink(status)) continue;
            if (fs::is_directory(status))
                pilha.push_back(std::move(achado));
            else
                arquivos.push_back(std::move(achado));
        }
        // An error from increment or symlink_status abandons the whole listing, and no partial
        // list is returned.
        if (erro)
            return std::unexpected(fmt::format("erro listando {}: {}", pasta.completo.string(), erro.message()));
    }
    return arquivos;
}

} // namespace

std::expected<std::uint64_t, MensagemErro> limpar_pastas(const fs::path& pasta_cliente, const Manifesto& manifesto) {
    // These are views into the manifest's own path strings, so no path is copied and the manifest
    // must outlive the set.
    std::unordered_set<std::string_view> listados;
    listados.reserve(manifesto.arquivos.size());
    for (const auto& entrada : manifesto.arquivos) listados.insert(entrada.caminho);

    std::uint64_t removidos = 0;
    for (const auto& nome : manifesto.pastas) {
        if (nome != "entrar" && nome != "prototipo") continue;
        const fs::path raiz = pasta_cliente / nome;
        std::error_code erro;
        // A managed folder that is absent, or whose status cannot be read, is skipped rather than
        // reported.
        if (!fs::is_directory(raiz, erro)) continue;

        auto arquivos = arquivos_da_pasta(nome, raiz);
        if (!arquivos) return std::unexpected(std::move(arquivos.error()));
        std::vector<fs::path> pastas_com_arquivos;
        for (const auto& arquivo : *arquivos) {
            // Parents are recorded for kept and deleted files alike. A folder that still holds a
            // kept file survives, because rmdir fails on it.
            pastas_com_arquivos.push_back(arquivo.completo.parent_path());
            if (listados.contains(arquivo.relativo)) continue;
            if (::unlink(arquivo.completo.c_str()) != 0)
                return std::unexpected(fmt::format("não consegui apagar {}: {}", arquivo.completo.string(),
                                                   std::system_category().message(errno)));
            ++removidos;
        }
        // Deepest first, so that a folder emptied of its sub-folders can go too, if it held files.
        std::sort(pastas_com_arquivos.begin(), pastas_com_arquivos.end());
        pastas_com_arquivos.erase(std::unique(pastas_com_arquivos.begin(), pastas_com_arquivos.end()),
                                  pastas_com_arquivos.end());
        // Reverse sorted order puts a folder after its sub-folders, since a path sorts before any
        // longer path it prefixes: entrar/a/b comes before entrar/a.
        for (auto p = pastas_com_arquivos.rbegin(); p != pastas_com_arquivos.rend(); ++p)
            if (*p != raiz) ::rmdir(p->c_str());
    }
    return removidos;
}

// ASCII bytes are copied as they are. For any other byte, the lead byte fixes the length and the
// continuation ranges; a complete sequence is copied, and otherwise one replacement is written and
// its valid prefix is skipped.
std::string texto_com_substituicao(std::string_view bytes) {
    static constexpr std::string_view SUBSTITUTO = "\xEF\xBF\xBD";
    std::string texto;
    texto.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            texto.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, by the lead byte (Unicode table 3-7).
        std::size_t comprimento = 0;
        unsigned char minimo = 0x80, maximo = 0xBF;
        // C0, C1, F5 to FF and lone continuation bytes leave comprimento at 0, so each becomes one
        // replacement on its own.
        if (b0 >= 0xC2 && b0 <= 0xDF) comprimento = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            comprimento = 3;
            // A second byte below A0 after E0 would be an overlong form, and one above 9F after ED
            // a surrogate. Likewise, F0 below 90 is overlong and F4 above 8F passes U+10FFFF.
            if (b0 == 0xE0) minimo = 0xA0;
            if (b0 == 0xED) maximo = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            comprimento = 4;
            if (b0 == 0xF0) minimo = 0x90;
            if (b0 == 0xF4) maximo = 0x8F;
        }
        // The longest prefix of a well-formed sequence becomes one replacement character.
        std::size_t validos = comprimento == 0 ? 0 : 1;
        while (validos > 0 && validos < comprimento && i + validos < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + validos]);
            const bool ok = validos == 1 ? (b >= minimo && b <= maximo) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++validos;
        }
        if (comprimento != 0 && validos == comprimento) {
            texto.append(bytes.substr(i, comprimento));
            i += comprimento;
        } else {
            texto.append(SUBSTITUTO);
            // Example: E0 80 gives validos 1, one replacement and a step of 1. Then 80 alone gives
            // validos 0, another replacement, and a step of 1 through max.
            i += std::max<std::size_t>(validos, 1);
        }
    }
    return texto;
}

} // namespace orvalda::nucleo
