/*
 * Carries out the launcher's self-update steps: it checks the installer address, prepares a
 * private download folder, downloads under a file lock with throttled progress events, verifies
 * the signature over bytes read from the open descriptor, and starts the installer from that
 * descriptor. baixar_instalador chains the download steps and returns an InstaladorVerificado that
 * owns both the descriptor and the lock. iniciar_instalador must be given that object while it is
 * alive. sair_com_atraso comes last, after the installer has started.
 */
#include "lib/autoatualizacao.hpp"

#include "nucleo/assinatura.hpp"
#include "nucleo/conexao.hpp"
#include "plataforma/leitura.hpp"
#include "plataforma/processos.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvalda::lib {
namespace {

std::string texto_errno(int codigo) { return std::system_category().message(codigo); }

bool caractere_de_nome(char c) {
    // Only ASCII letters, digits, "-", "_" and "." pass; "/", "?", "%" and any byte of 0x80 or
    // above fail every test here.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

} // namespace

std::expected<void, MensagemErro> conferir_url_instalador(std::string_view url, std::string_view base) {
    const auto recusado = [&] { return std::unexpected(fmt::format("instalador recusado: {}", url)); };
    const std::string prefixo = std::string(base) + "cliente/";
    if (!url.starts_with(prefixo)) return recusado();
    const std::string_view nome = url.substr(prefixo.size());
    // The minimum of 5 bytes requires at least one byte before ".exe": "a.exe" passes, while
    // ".exe" alone is refused.
    if (nome.size() < 5) return recusado();
    if (!nome.ends_with(".exe")) return recusado();
    for (const char c : nome) {
        if (!caractere_de_nome(c)) return recusado();
    }
    // This runs after the character check, because "a..exe" is made only of allowed bytes.
    if (nome.find("..") != std::string_view::npos) return recusado();
    return {};
}

std::expected<void, MensagemErro> preparar_pasta_instalador(const std::filesystem::path& pasta) {
    const auto falha = [&](const std::string& causa) {
        return std::unexpected(fmt::format("não consegui criar {}: {}", pasta.string(), causa));
    };
    std::error_code erro;
    // Parent folders get the default mode; only the last folder is created with 0700, below.
    std::filesystem::create_directories(pasta.parent_path(), erro);
    if (erro) return falha(erro.message());
    // EEXIST is accepted because the folder may remain from an earlier run; the checks below
    // decide whether it can be used.
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return falha(texto_errno(errno));

    // The folder may have been made by someone else first: only a real folder of this user's,
    // closed to everyone else, is safe to download a program into and start it from.
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path fails the folder test instead
    // of being followed.
    if (::lstat(pasta.c_str(), &info) != 0) return falha(texto_errno(errno));
    if (!S_ISDIR(info.st_mode)) return falha(texto_errno(ENOTDIR));
    // 077 masks the group and other permission bits; any of them set, or a different owner, fails
    // with the EACCES text.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return falha(texto_errno(EACCES));
    return {};
}

// Emits only when at least the step has arrived since the last emission. Example, with calls of
// 100000 bytes and a step of 262144: it emits at 300000 and again at 600000. A final remainder
// smaller than the step is never emitted.
void ProgressoLauncher::operator()(std::uint64_t bytes) {
    total_ += bytes;
    if (total_ - ultima_emissao_ < kPassoProgressoLauncher) return;
    ultima_emissao_ = total_;
    try {
        // The doubled braces are fmt's escape for literal JSON braces.
        aplicativo_.emitir("atualizacao", fmt::format(R"({{"bytesFeitos":{},"fase":"launcher"}})", total_));
    } catch (...) {
        // The page misses this value; the download goes on.
    }
}

void progresso_launcher(ProgressoLauncher& estado, std::uint64_t bytes) { estado(bytes); }

InstaladorVerificado::InstaladorVerificado(std::filesystem::path caminho, int descritor, nucleo::Trava trava)
    : caminho_(std::move(caminho)), descritor_(descritor), trava_(std::move(trava)) {}

InstaladorVerificado::InstaladorVerificado(InstaladorVerificado&& outro) noexcept
    : caminho_(std::move(outro.caminho_)), descritor_(outro.descritor_), trava_(std::move(outro.trava_)) {
    // The source gives up the descriptor, so its destructor will not close the file this object
    // now owns.
    outro.descritor_ = -1;
}

InstaladorVerificado::~InstaladorVerificado() {
    // trava_ is destroyed after this body runs, so the descriptor is closed first.
    if (descritor_ >= 0) ::close(descritor_);
}

std::expected<InstaladorVerificado, MensagemErro> baixar_instalador(plataforma::Aplicativo& aplicativo,
                                                                    const std::string& url,
                                                                    const AmbienteRede& ambiente) {
    // The connection and the key are made before anything touches the disk, so a failure here
    // leaves the folder untouched.
    auto conexao = nucleo::preparar_conexao(ambiente.conexao);
    if (!conexao) return std::unexpected(conexao.error());
    auto chave = nucleo::carregar_chave_publica(ambiente.chave_publica);
    if (!chave) return std::unexpected(chave.error());

    // The signature is fetched first: when it is absent, the installer is never downloaded.
    auto assinatura = nucleo::buscar_se_existir(*conexao, url + ".sig");
    if (!assinatura) return std::unexpected(assinatura.error());
    if (!*assinatura) return std::unexpected(MensagemErro("o servidor não tem a assinatura do instalador"));

    const auto pasta = ambiente.pasta_temporaria / kPastaDownloadInstalador;
    if (auto pronta = preparar_pasta_instalador(pasta); !pronta) return std::unexpected(pronta.error());
    const auto arquivo = pasta / kArquivoInstalador;
    // The lock file lives inside the prepared folder. The lock is held by trava until it moves
    // into the InstaladorVerificado.
    auto trava = nucleo::travar(pasta / kArquivoTravaInstalador);
    if (!trava) return std::unexpected(trava.error());

    // A new file, not the old one truncated: an installer started from the old one (by an
    // earlier run, whose launcher may still be ending) goes on reading what was checked for it.
    ::unlink(arquivo.c_str());
    ProgressoLauncher progresso(aplicativo);
    // The callback reaches progresso by reference; progresso lives on this frame until the
    // function returns.
    auto baixado = nucleo::baixar_url(*conexao, url, arquivo, [&](std::uint64_t n) { progresso(n); });
    if (!baixado) return std::unexpected(baixado.error());

    // From here on the file is known only by this descriptor: the bytes checked are the bytes
    // read from it, and the program started is the file it refers to.
    const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(fmt::format("não consegui ler o instalador baixado: {}", texto_errno(errno)));
    // Wrapping the descriptor and the lock at once means every failing return below closes the
    // file and drops the lock.
    InstaladorVerificado instalador(arquivo, fd, std::move(*trava));
    const auto conteudo = plataforma::ler_descritor_inteiro(fd);
    if (!conteudo) return std::unexpected(fmt::format("não consegui ler o instalador baixado: {}", conteudo.error().texto));

    if (auto conferida = nucleo::conferir_assinatura(*chave, *conteudo, *assinatura); !conferida) {
        std::error_code ignorado;
        // The file is removed by path; the descriptor stays open until the instalador object is
        // destroyed on return.
        std::filesystem::remove(arquivo, ignorado);
        return std::unexpected(fmt::format("o instalador baixado não confere: {}", conferida.error()));
    }
    return instalador;
}

std::expected<void, MensagemErro> iniciar_instalador(const InstaladorVerificado& instalador) {
    // Starting from the descriptor means that a file swapped in at the path after the check is not
    // the one that runs.
    if (auto iniciado = plataforma::iniciar_pelo_descritor(instalador.descritor(), {"/P", "/R"}); !iniciado) {
        return std::unexpected(fmt::format("não consegui abrir o instalador: {}", iniciado.error()));
    }
    return {};
}

void sair_com_atraso(plataforma::Aplicativo& aplicativo) {
    // kAtrasoSaida is 1 s plus 200,000,000 ns, that is 1.2 s; the calling thread is blocked for
    // that time.
    std::this_thread::sleep_for(kAtrasoSaida);
    aplicativo.sair(0);
}

} // namespace orvalda::lib
