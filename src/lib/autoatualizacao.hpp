#pragma once
// The launcher's self-update: the installer is downloaded from the game site's "cliente/"
// folder into a folder of this user's alone, checked against the launcher's own key from the
// open file, started from that same open file with "/P" "/R", and the launcher ends 1.2 s later.
// Nothing unchecked is ever started. One download at a time uses the folder, in this process or
// any other: the lock of "instalador.trava" there is held from just before the download until the
// installer has been started (or the attempt failed), and a second run waits for it.
#include "lib/ambiente.hpp"
#include "nucleo/mensagem_erro.hpp"
#include "nucleo/trava.hpp"
#include "plataforma/aplicativo.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalda::lib {

inline constexpr std::string_view kPastaDownloadInstalador = "ov-launcher-novo";
inline constexpr std::string_view kArquivoInstalador = "Orvalda-setup.exe";
inline constexpr std::string_view kArquivoTravaInstalador = "instalador.trava";
inline constexpr std::chrono::nanoseconds kAtrasoSaida = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
inline constexpr std::uint64_t kPassoProgressoLauncher = 262'144;

// Accepts only `base` + "cliente/" + at least 5 bytes of letters, digits, "-", "_" or ".",
// ending in ".exe" and holding no "..". Else "instalador recusado: {}".
std::expected<void, MensagemErro> conferir_url_instalador(std::string_view url, std::string_view base);

// Creates the download folder (mode 0700) with its parents, or accepts it when it already is a
// folder of this user's closed to others. Else "não consegui criar {}: {}".
std::expected<void, MensagemErro> preparar_pasta_instalador(const std::filesystem::path& pasta);

// The running byte count of one download; emits {"bytesFeitos":N,"fase":"launcher"} each time
// 256 KiB more have arrived since the last emission.
class ProgressoLauncher {
public:
    explicit ProgressoLauncher(plataforma::Aplicativo& aplicativo) : aplicativo_(aplicativo) {}
    void operator()(std::uint64_t bytes);

private:
    plataforma::Aplicativo& aplicativo_;
    std::uint64_t total_ = 0;
    std::uint64_t ultima_emissao_ = 0;
};
void progresso_launcher(ProgressoLauncher& estado, std::uint64_t bytes);

// The verified installer, still open: what gets started is this descriptor's file. It keeps the
// download folder's lock until it is dropped, so no other download touches the folder before the
// installer has been started.
class InstaladorVerificado {
public:
    InstaladorVerificado(std::filesystem::path caminho, int descritor, nucleo::Trava trava = {});
    InstaladorVerificado(InstaladorVerificado&& outro) noexcept;
    InstaladorVerificado& operator=(InstaladorVerificado&&) = delete;
    ~InstaladorVerificado();

    const std::filesystem::path& caminho() const { return caminho_; }
    int descritor() const { return descritor_; }

private:
    std::filesystem::path caminho_;
    int descritor_;
    nucleo::Trava trava_;
};

// The blocking job: signature first, then, under the folder's lock, the installer, read back from
// the open file and checked. Each download writes a new file in place of the old one, so an
// installer started earlier keeps running the bytes that were checked for it. A refused installer
// is deleted.
std::expected<InstaladorVerificado, MensagemErro> baixar_instalador(plataforma::Aplicativo& aplicativo,
                                                                    const std::string& url,
                                                                    const AmbienteRede& ambiente);

// Starts the verified installer with "/P" "/R", not waited for.
std::expected<void, MensagemErro> iniciar_instalador(const InstaladorVerificado& instalador);

// Sleeps 1.2 s, then ends the application with exit code 0.
void sair_com_atraso(plataforma::Aplicativo& aplicativo);

} // namespace orvalda::lib
