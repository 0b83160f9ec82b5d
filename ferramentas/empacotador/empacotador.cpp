// The asset packer, run at build time:
//
//   orvalda_empacotador PASTA SAIDA.cpp NOME_FUNCAO
//
// Every regular file under PASTA becomes one Brotli stream (quality 11, 22-bit window) under
// the key "/" + its path relative to PASTA. The generated source defines
// `const DescritorAtivos& orvalda::configuracao::NOME_FUNCAO()` with the streams ordered by
// key bytes, the digest "'sha256-<Base64>'" of every ".js" file ordered the same way, and for
// every ".html" page the digests of its inline scripts. SAIDA.cpp is rewritten only when its
// text changes, so an unchanged table is not compiled again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

constexpr int QUALIDADE = 11;
constexpr int JANELA_BITS = 22;

struct Arquivo {
    std::string chave;
    std::string bytes;
};

[[noreturn]] void falhar(const std::string& texto) {
    std::fprintf(stderr, "orvalda_empacotador: %s\n", texto.c_str());
    std::exit(1);
}

std::string ler(const fs::path& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) falhar("cannot read " + caminho.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The streaming encoder writes the window into the header for every input; the one-shot call
// would answer an empty file with a one-byte stream of the smallest window.
std::string comprimir(const std::string& bytes) {
    std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> estado(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!estado || !BrotliEncoderSetParameter(estado.get(), BROTLI_PARAM_QUALITY, QUALIDADE) ||
        !BrotliEncoderSetParameter(estado.get(), BROTLI_PARAM_LGWIN, JANELA_BITS) ||
        !BrotliEncoderSetParameter(estado.get(), BROTLI_PARAM_SIZE_HINT,
                                   static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30))))
        falhar("brotli encoder setup failed");
    std::string saida;
    std::size_t resta = bytes.size();
    const auto* entrada = reinterpret_cast<const std::uint8_t*>(bytes.data());
    do {
        std::size_t livre = 0;
        if (!BrotliEncoderCompressStream(estado.get(), BROTLI_OPERATION_FINISH, &resta, &entrada,
                                         &livre, nullptr, nullptr))
            falhar("brotli compression failed");
        while (BrotliEncoderHasMoreOutput(estado.get())) {
            std::size_t tamanho = 0;
            const std::uint8_t* pedaco = BrotliEncoderTakeOutput(estado.get(), &tamanho);
            saida.append(reinterpret_cast<const char*>(pedaco), tamanho);
        }
    } while (!BrotliEncoderIsFinished(estado.get()));
    return saida;
}

std::string base64(std::string_view bytes) {
    static constexpr char ALFABETO[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string saida;
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
        for (int s = 18; s >= 0; s -= 6) saida += ALFABETO[(v >> s) & 63];
    }
    if (std::size_t resto = bytes.size() - i) {
        std::uint32_t v = b(i) << 16 | (resto == 2 ? b(i + 1) << 8 : 0);
        saida += ALFABETO[(v >> 18) & 63];
        saida += ALFABETO[(v >> 12) & 63];
        saida += resto == 2 ? ALFABETO[(v >> 6) & 63] : '=';
        saida += '=';
    }
    return saida;
}

std::string digesto(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr))
        falhar("sha-256 failed");
    return "'sha256-" + base64({reinterpret_cast<const char*>(md), n}) + "'";
}

std::string minusculas(std::string_view texto) {
    std::string s(texto);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

bool espaco_html(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the attributes of a <script ...> tag (in lower case) give it a "src".
bool tem_src(std::string_view atributos) {
    for (std::size_t p = 0; (p = atributos.find("src", p)) != std::string_view::npos; p += 3) {
        if (p > 0 && !espaco_html(atributos[p - 1])) continue;
        std::size_t q = p + 3;
        while (q < atributos.size() && espaco_html(atributos[q])) ++q;
        if (q < atributos.size() && atributos[q] == '=') return true;
    }
    return false;
}

// The text of every non-empty inline <script> element of a page, as the browser hashes it.
std::vector<std::string> scripts_embutidos(const std::string& pagina) {
    std::vector<std::string> scripts;
    std::string baixa = minusculas(pagina);
    for (std::size_t p = 0; (p = baixa.find("<script", p)) != std::string::npos;) {
        std::size_t depois = p + 7;
        if (depois < baixa.size() && !espaco_html(baixa[depois]) && baixa[depois] != '>' &&
            baixa[depois] != '/') {
            p = depois;
            continue;
        }
        std::size_t fecha_tag = baixa.find('>', depois);
        if (fecha_tag == std::string::npos) break;
        std::size_t fim = baixa.find("</script", fecha_tag + 1);
        if (fim == std::string::npos) fim = baixa.size();
        if (!tem_src(std::string_view(baixa).substr(depois, fecha_tag - depois)) &&
            fim > fecha_tag + 1)
            scripts.push_back(pagina.substr(fecha_tag + 1, fim - fecha_tag - 1));
        p = fim;
    }
    return scripts;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as three-digit
// octal escapes (which never swallow a following digit), split into lines.
void literal(std::ostream& out, std::string_view bytes) {
    out << '"';
    std::size_t coluna = 0;
    for (unsigned char c : bytes) {
        if (coluna >= 96) {
            out << "\"\n    \"";
            coluna = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++coluna;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out << esc;
            coluna += 4;
        }
    }
    out << '"';
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) falhar("usage: orvalda_empacotador PASTA SAIDA.cpp NOME_FUNCAO");
    fs::path pasta = argv[1];
    fs::path saida = argv[2];
    std::string funcao = argv[3];
    if (!fs::is_directory(pasta)) falhar(pasta.string() + " is not a folder");

    std::vector<Arquivo> arquivos;
    for (const auto& item : fs::recursive_directory_iterator(pasta)) {
        if (!item.is_regular_file()) continue;
        arquivos.push_back({"/" + fs::relative(item.path(), pasta).generic_string(),
                            ler(item.path())});
    }
    std::ranges::sort(arquivos, {}, &Arquivo::chave);

    std::ostringstream out;
    out << "// Generated by orvalda_empacotador from " << pasta.generic_string()
        << "; do not edit.\n"
           "#include \"configuracao/tabela_ativos.hpp\"\n\n"
           "namespace orvalda::configuracao {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < arquivos.size(); ++i) {
        out << "// " << arquivos[i].chave << ": " << arquivos[i].bytes.size() << " bytes\n"
            << "const unsigned char fluxo_" << i << "[] =\n    ";
        literal(out, comprimir(arquivos[i].bytes));
        out << ";\n\n";
    }

    out << "const Ativo ATIVOS[] = {\n";
    for (std::size_t i = 0; i < arquivos.size(); ++i) {
        out << "    {";
        literal(out, arquivos[i].chave);
        out << ", {fluxo_" << i << ", sizeof fluxo_" << i << " - 1}},\n";
    }
    if (arquivos.empty()) out << "    {},\n";  // no empty arrays in C++; the span skips it
    out << "};\n\nconst std::string_view DIGESTOS_SCRIPTS[] = {\n";
    std::size_t scripts = 0;
    for (const auto& a : arquivos)
        if (a.chave.ends_with(".js")) out << "    \"" << digesto(a.bytes) << "\",\n", ++scripts;
    if (scripts == 0) out << "    {},\n";
    out << "};\n\n";

    std::vector<std::pair<std::string, std::size_t>> paginas;  // key, count of digests
    for (const auto& a : arquivos) {
        if (!a.chave.ends_with(".html")) continue;
        auto embutidos = scripts_embutidos(a.bytes);
        if (!embutidos.empty()) {
            out << "const std::string_view PAGINA_" << paginas.size() << "[] = {\n";
            for (const auto& s : embutidos) out << "    \"" << digesto(s) << "\",\n";
            out << "};\n";
        }
        paginas.emplace_back(a.chave, embutidos.size());
    }
    out << "\nconst DigestosPagina DIGESTOS_POR_PAGINA[] = {\n";
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        out << "    {";
        literal(out, paginas[i].first);
        if (paginas[i].second) out << ", PAGINA_" << i << "},\n";
        else out << ", {}},\n";
    }
    if (paginas.empty()) out << "    {},\n";
    out << "};\n\n} // namespace\n\n"
        << "const DescritorAtivos& " << funcao << "() {\n"
        << "    static const DescritorAtivos descritor{\n"
        << "        std::span(ATIVOS).first(" << arquivos.size() << "),\n"
        << "        std::span(DIGESTOS_SCRIPTS).first(" << scripts << "),\n"
        << "        std::span(DIGESTOS_POR_PAGINA).first(" << paginas.size() << "),\n"
        << "    };\n    return descritor;\n}\n\n} // namespace orvalda::configuracao\n";

    std::string texto = out.str();
    std::error_code erro;
    if (fs::exists(saida, erro) && ler(saida) == texto) return 0;
    fs::create_directories(saida.parent_path(), erro);
    fs::path temporario = saida;
    temporario += ".tmp";
    {
        std::ofstream f(temporario, std::ios::binary | std::ios::trunc);
        f << texto;
        if (!f.flush()) falhar("cannot write " + temporario.string());
    }
    fs::rename(temporario, saida, erro);
    if (erro) falhar("cannot write " + saida.string() + ": " + erro.message());
    return 0;
}
