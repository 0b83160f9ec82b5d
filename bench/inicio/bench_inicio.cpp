// Start-up of the launcher against a bare GTK 3 + WebKitGTK window (janela_nua), from starting
// the program to the first painted frame of its page, for a first start (a fresh home folder)
// and a warm start (the same home folder again).
//
// Like with like: both programs are started by this benchmark in the same way (fork and exec,
// a process group of their own, the same environment apart from the home folder), on the same
// Xvfb display set up as the window tests set it up (1920x1080x24, no window manager, software
// rendering), and each gets a home of its own with XDG_CACHE_HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME inside it, so that Mesa's shader cache, fontconfig, GStreamer and the web
// view's data all live there and a warm start finds what the first start left. The bare window
// shows one small page with WebKitGTK's defaults, as such a program is set up: its layers painted
// and composited with OpenGL, which under Xvfb is Mesa's renderer in software. The launcher is
// the product executable, unchanged: on such a display it paints its layers on the processor and
// composites them with OpenGL. Two references are printed beside them, not baselines
// (--sem-referencia leaves them out): the bare window painting on the processor as the launcher
// does (bare-cpu), which shows what the launcher's own page costs apart from that choice, and
// the bare window drawing without OpenGL at all (bare-no-gl). Rounds interleave the programs,
// rotating which goes first.
//
// "First painted frame" is measured outside both programs, the same way for both: this process
// watches the display, finds the mapped 900 x 560 top-level window, and samples its pixels every
// few milliseconds; the frame counts as painted at the first sample in which the window is no
// longer one flat colour (the unmapped window, the toolkit's background and the web view's blank
// page all are), that is when the page's first frame with its content is on the screen. Each
// program then runs on for a while (--resto) so that the caches it writes in the background are
// complete before it is ended and the warm start begins.
//
//   bench_inicio [--rodadas N] [--resto SEGUNDOS] [--so nossa|nua] [--modo primeira|morna]
//                [--ambiente NOME=VALOR]... [--outro NOME=CAMINHO]... [--linha] [--quadros PASTA]
//                [--manter PASTA] [--sem-referencia]
//                [--launcher CAMINHO] [--nua CAMINHO]
//
// --linha prints every change of the window's pixels in each start; --quadros writes each such
// frame as a PPM image; --ambiente adds a variable to both programs' environment (for finding
// where the time goes); --outro adds a program to the rounds, such as a copy of the launcher
// built with one part of its page left out; --manter keeps the home folders in PASTA.
#include "configuracao/tabela_ativos.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef ORVALDA_BENCH_LAUNCHER
#define ORVALDA_BENCH_LAUNCHER ""
#endif
#ifndef ORVALDA_BENCH_NUA
#define ORVALDA_BENCH_NUA ""
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

constexpr int LARGURA = 900, ALTURA = 560;
constexpr double LIMITE_S = 90;  // one start that takes longer than this is a failure

[[noreturn]] void falhar(const std::string& texto) {
    std::fprintf(stderr, "bench_inicio: %s\n", texto.c_str());
    std::exit(1);
}

double ms_desde(Relogio::time_point t0) {
    return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
}

struct Opcoes {
    int rodadas = 5;
    double resto_s = 3;
    std::string so;    // empty: both programs
    std::string modo;  // empty: both kinds of start
    std::vector<std::string> ambiente;
    std::vector<std::pair<std::string, std::string>> outros;  // more programs, interleaved with the two
    bool linha = false;
    bool referencia = true;
    std::string quadros, manter;
    std::string launcher = ORVALDA_BENCH_LAUNCHER, nua = ORVALDA_BENCH_NUA;
};

Opcoes ler_opcoes(int argc, char** argv) {
    Opcoes o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) falhar("falta o valor de " + a);
            return argv[++i];
        };
        if (a == "--rodadas") o.rodadas = std::max(1, std::atoi(valor().c_str()));
        else if (a == "--resto") o.resto_s = std::atof(valor().c_str());
        else if (a == "--so") o.so = valor();
        else if (a == "--modo") o.modo = valor();
        else if (a == "--ambiente") o.ambiente.push_back(valor());
        else if (a == "--outro") {
            const std::string v = valor();
            const auto igual = v.find('=');
            if (igual == std::string::npos || igual == 0) falhar("--outro espera NOME=CAMINHO");
            o.outros.emplace_back(v.substr(0, igual), v.substr(igual + 1));
        }
        else if (a == "--linha") o.linha = true;
        else if (a == "--sem-referencia") o.referencia = false;
        else if (a == "--quadros") o.quadros = valor();
        else if (a == "--manter") o.manter = valor();
        else if (a == "--launcher") o.launcher = valor();
        else if (a == "--nua") o.nua = valor();
        else falhar("opção desconhecida: " + a);
    }
    if (o.launcher.empty() || o.nua.empty()) falhar("faltam os programas (--launcher, --nua)");
    return o;
}

// --- the display -------------------------------------------------------------------------------

struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb() {
        int canal[2];
        if (pipe(canal) != 0) falhar("pipe");
        pid = fork();
        if (pid == 0) {
            close(canal[0]);
            const int nulo = open("/dev/null", O_RDWR);
            dup2(nulo, 0), dup2(nulo, 1), dup2(nulo, 2);
            const std::string fd = std::to_string(canal[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(canal[1]);
        std::string numero;
        char c;
        while (read(canal[0], &c, 1) == 1 && c != '\n') numero += c;
        close(canal[0]);
        if (numero.empty()) falhar("o Xvfb não abriu");
        display = ":" + numero;
    }
    ~Xvfb() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

bool erro_x = false;
int ao_erro_x(Display*, XErrorEvent*) {
    erro_x = true;
    return 0;
}

// What one sample of the window's pixels shows.
struct Amostra {
    std::uint64_t assinatura = 0;
    double fracao_comum = 1;  // share of the sampled pixels in the most common colour
};

// Watches the display: finds the program's window and samples its pixels.
class Observador {
public:
    explicit Observador(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_) falhar("não abri o display " + display);
        XSetErrorHandler(ao_erro_x);
        raiz_ = DefaultRootWindow(dpy_);
        int maior, menor;
        Bool pixmaps;
        shm_ = XShmQueryVersion(dpy_, &maior, &menor, &pixmaps);
    }
    ~Observador() {
        soltar();
        XCloseDisplay(dpy_);
    }

    // The mapped top-level window of the benchmark's size, if one is on the screen.
    std::optional<Window> procurar() {
        Window r, pai, *filhos = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, raiz_, &r, &pai, &filhos, &n)) return std::nullopt;
        std::optional<Window> achada;
        for (unsigned i = n; i-- > 0 && !achada;) {
            XWindowAttributes a;
            erro_x = false;
            if (XGetWindowAttributes(dpy_, filhos[i], &a) && !erro_x && a.map_state == IsViewable &&
                a.c_class == InputOutput && a.width == LARGURA && a.height == ALTURA)
                achada = filhos[i];
        }
        if (filhos) XFree(filhos);
        return achada;
    }

    // One sample of the window's pixels; nothing when the window went away meanwhile.
    std::optional<Amostra> amostrar(Window janela, const std::string& quadro) {
        if (!preparar(janela)) return std::nullopt;
        erro_x = false;
        const bool lida = shm_ ? XShmGetImage(dpy_, janela, imagem_, 0, 0, AllPlanes) : ler_sem_shm(janela);
        XSync(dpy_, False);
        if (!lida || erro_x || !imagem_) return std::nullopt;
        std::vector<unsigned> contagem(4096, 0);
        std::uint64_t h = 1469598103934665603ull;
        unsigned total = 0;
        for (int y = 0; y < ALTURA; y += 2)
            for (int x = 0; x < LARGURA; x += 2) {
                const unsigned long p = XGetPixel(imagem_, x, y) & 0xffffff;
                h = (h ^ p) * 1099511628211ull;
                ++contagem[((p >> 12) & 0xf00) | ((p >> 8) & 0xf0) | ((p >> 4) & 0xf)];
                ++total;
            }
        if (!quadro.empty()) gravar_ppm(quadro);
        return Amostra{h, static_cast<double>(*std::max_element(contagem.begin(), contagem.end())) / total};
    }

    void esquecer() { soltar(); }

private:
    bool preparar(Window janela) {
        if (janela == janela_ && imagem_) return true;
        soltar();
        XWindowAttributes a;
        erro_x = false;
        if (!XGetWindowAttributes(dpy_, janela, &a) || erro_x) return false;
        janela_ = janela;
        visual_ = a.visual;
        profundidade_ = a.depth;
        if (!shm_) return true;
        imagem_ = XShmCreateImage(dpy_, visual_, profundidade_, ZPixmap, nullptr, &segmento_, LARGURA, ALTURA);
        if (!imagem_) return false;
        segmento_.shmid = shmget(IPC_PRIVATE, imagem_->bytes_per_line * imagem_->height, IPC_CREAT | 0600);
        segmento_.shmaddr = imagem_->data = static_cast<char*>(shmat(segmento_.shmid, nullptr, 0));
        segmento_.readOnly = False;
        XShmAttach(dpy_, &segmento_);
        XSync(dpy_, False);
        shmctl(segmento_.shmid, IPC_RMID, nullptr);
        return true;
    }

    bool ler_sem_shm(Window janela) {
        if (imagem_) XDestroyImage(imagem_);
        imagem_ = XGetImage(dpy_, janela, 0, 0, LARGURA, ALTURA, AllPlanes, ZPixmap);
        return imagem_ != nullptr;
    }

    void soltar() {
        if (imagem_) {
            if (shm_) {
                XShmDetach(dpy_, &segmento_);
                XSync(dpy_, False);
                imagem_->data = nullptr;
                XDestroyImage(imagem_);
                shmdt(segmento_.shmaddr);
            } else {
                XDestroyImage(imagem_);
            }
        }
        imagem_ = nullptr;
        janela_ = 0;
    }

    void gravar_ppm(const std::string& caminho) {
        std::ofstream f(caminho, std::ios::binary);
        f << "P6\n" << LARGURA << ' ' << ALTURA << "\n255\n";
        for (int y = 0; y < ALTURA; ++y)
            for (int x = 0; x < LARGURA; ++x) {
                const unsigned long p = XGetPixel(imagem_, x, y);
                const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
                f.write(rgb, 3);
            }
    }

    Display* dpy_ = nullptr;
    Window raiz_ = 0, janela_ = 0;
    bool shm_ = false;
    Visual* visual_ = nullptr;
    int profundidade_ = 0;
    XImage* imagem_ = nullptr;
    XShmSegmentInfo segmento_{};
};

// --- one start -----------------------------------------------------------------------------------

constexpr double PLANO = 0.995;  // a window with at least this share in one colour is still blank

struct Resultado {
    double janela_ms = -1;  // the window mapped
    double quadro_ms = -1;  // the first painted frame
};

std::vector<std::string> ambiente_para(const std::string& display, const fs::path& casa, const Opcoes& o) {
    static constexpr std::array<const char*, 5> PROPRIAS = {"DISPLAY=", "HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=",
                                                            "XDG_CONFIG_HOME="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (std::none_of(PROPRIAS.begin(), PROPRIAS.end(), [&](const char* p) { return v.starts_with(p); }))
            env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + casa.string());
    env.push_back("XDG_CACHE_HOME=" + (casa / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (casa / "dados").string());
    env.push_back("XDG_CONFIG_HOME=" + (casa / "config").string());
    for (const auto& a : o.ambiente) env.push_back(a);
    return env;
}

void encerrar(pid_t pid) {
    kill(-pid, SIGTERM);
    const auto t0 = Relogio::now();
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (ms_desde(t0) > 5000) kill(-pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The web view's helper processes end with the program; wait until none of the group is left.
    while (kill(-pid, 0) == 0 && ms_desde(t0) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(-pid, 0) == 0) kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

Resultado iniciar(Observador& obs, const std::string& programa, const std::string& argumento, const fs::path& casa,
                  const std::string& display, const Opcoes& o, const std::string& rotulo) {
    fs::create_directories(casa);
    const auto env = ambiente_para(display, casa, o);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string saida = (casa / "saida.txt").string();

    const auto t0 = Relogio::now();
    const pid_t pid = fork();
    if (pid < 0) falhar("fork");
    if (pid == 0) {
        setpgid(0, 0);
        const int nulo = open("/dev/null", O_RDONLY);
        const int log = open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(nulo, 0), dup2(log, 1), dup2(log, 2);
        char* argv[] = {const_cast<char*>(programa.c_str()), argumento.empty() ? nullptr : const_cast<char*>(argumento.c_str()),
                        nullptr};
        execve(programa.c_str(), argv, envp.data());
        _exit(127);
    }
    setpgid(pid, pid);

    Resultado r;
    Window janela = 0;  // none found yet
    std::uint64_t anterior = 0;
    int quadro = 0;
    while (r.quadro_ms < 0) {
        if (ms_desde(t0) > LIMITE_S * 1000) {
            encerrar(pid);
            falhar(rotulo + ": nenhum quadro pintado em " + std::to_string(static_cast<int>(LIMITE_S)) + " s");
        }
        int estado;
        if (waitpid(pid, &estado, WNOHANG) == pid)
            falhar(rotulo + ": o programa terminou antes de pintar (veja " + saida + ")");
        if (!janela) {
            janela = obs.procurar().value_or(0);
            if (janela && r.janela_ms < 0) r.janela_ms = ms_desde(t0);
        }
        if (janela) {
            const std::string arquivo =
                o.quadros.empty() ? "" : o.quadros + "/" + rotulo + "-" + std::to_string(quadro) + ".ppm";
            const double t = ms_desde(t0);
            const auto a = obs.amostrar(janela, arquivo);
            if (!a) {
                janela = 0;
                obs.esquecer();
            } else if (a->assinatura != anterior) {
                anterior = a->assinatura;
                ++quadro;
                if (o.linha) std::printf("    %-22s %8.0f ms  flat %.3f\n", rotulo.c_str(), t, a->fracao_comum);
                if (a->fracao_comum < PLANO) r.quadro_ms = t;
            } else if (!arquivo.empty()) {
                fs::remove(arquivo);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.resto_s));
    encerrar(pid);
    obs.esquecer();
    return r;
}

// The shell decompresses each page file when the web view asks for it, on the window's thread:
// the whole table once, best of five, in milliseconds, with its file count and size.
struct Descompressao {
    double ms;
    std::size_t arquivos, bytes;
};
Descompressao medir_descompressao() {
    const auto& descritor = orvalda::configuracao::descritor_embutido();
    Descompressao d{1e300, descritor.ativos.size(), 0};
    for (int vez = 0; vez < 5; ++vez) {
        std::size_t bytes = 0;
        const auto t0 = Relogio::now();
        for (const auto& ativo : descritor.ativos)
            if (auto b = orvalda::configuracao::descomprimir(ativo.fluxo)) bytes += b->size();
        d.ms = std::min(d.ms, ms_desde(t0));
        d.bytes = bytes;
    }
    return d;
}

// --- figures -------------------------------------------------------------------------------------

struct Serie {
    std::vector<double> v;
    double mediana() const {
        auto s = v;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double min() const { return *std::min_element(v.begin(), v.end()); }
    double max() const { return *std::max_element(v.begin(), v.end()); }
};

void linha(const char* tipo, const char* quem, const Serie& s, const Serie& janela) {
    std::printf("%-12s %-13s min %7.0f  median %7.0f  max %7.0f ms   (window mapped: median %.0f ms)\n", tipo, quem,
                s.min(), s.mediana(), s.max(), janela.mediana());
}

} // namespace

int main(int argc, char** argv) {
    const Opcoes o = ler_opcoes(argc, argv);
    const bool as_duas = o.so.empty();
    const bool primeira = o.modo.empty() || o.modo == "primeira";
    const bool morna = o.modo.empty() || o.modo == "morna";

    Xvfb xvfb;
    Observador obs(xvfb.display);
    const fs::path raiz = o.manter.empty() ? fs::path(mkdtemp(const_cast<char*>(
                                                 (fs::temp_directory_path() / "bench-inicio-XXXXXX").string().c_str())))
                                           : fs::path(o.manter);
    if (!o.quadros.empty()) fs::create_directories(o.quadros);

    std::printf("bench_inicio: start to the first painted frame (900x560 window under Xvfb %s, software rendering)\n"
                "  ours: %s\n  bare: %s (GTK 3 + WebKitGTK, one small page, defaults)\n"
                "  both started alike, a home of their own each (XDG_CACHE_HOME/DATA/CONFIG inside), %d rounds\n"
                "  interleaved; first = a fresh home, warm = the same home again; painted = the window is no\n"
                "  longer one flat colour, seen by sampling its pixels on the display every few ms; references,\n"
                "  not baselines: bare-cpu paints on the processor as ours does on this display, bare-no-gl draws\n"
                "  without OpenGL\n",
                xvfb.display.c_str(), o.launcher.c_str(), o.nua.c_str(), o.rodadas);
    const Descompressao d = medir_descompressao();
    std::printf("  decompressing every page file of the launcher once (%zu files, %zu bytes): %.1f ms\n", d.arquivos,
                d.bytes, d.ms);
    std::fflush(stdout);

    struct Programa {
        std::string nome;
        std::string caminho;
        std::string argumento;
        Serie primeira, morna, janela_p, janela_m;
    };
    std::vector<Programa> programas;
    if (as_duas || o.so == "nossa") programas.push_back({"ours", o.launcher, "", {}, {}, {}, {}});
    if (as_duas || o.so == "nua") programas.push_back({"bare", o.nua, "", {}, {}, {}, {}});
    if (as_duas && o.referencia) {
        programas.push_back({"bare-cpu", o.nua, "--pintar-no-processador", {}, {}, {}, {}});
        programas.push_back({"bare-no-gl", o.nua, "--sem-opengl", {}, {}, {}, {}});
    }
    for (const auto& [nome, caminho] : o.outros) programas.push_back({nome, caminho, "", {}, {}, {}, {}});

    for (int rodada = 0; rodada < o.rodadas; ++rodada) {
        std::vector<Programa*> ordem;
        for (auto& p : programas) ordem.push_back(&p);
        std::rotate(ordem.begin(), ordem.begin() + rodada % ordem.size(), ordem.end());
        for (Programa* p : ordem) {
            const fs::path casa = raiz / (p->nome + "-" + std::to_string(rodada));
            std::string relato = "round " + std::to_string(rodada + 1) + " " + p->nome + ":";
            if (primeira) {
                fs::remove_all(casa);
                const auto r = iniciar(obs, p->caminho, p->argumento, casa, xvfb.display, o,
                                       p->nome + "-primeira-" + std::to_string(rodada + 1));
                p->primeira.v.push_back(r.quadro_ms);
                p->janela_p.v.push_back(r.janela_ms);
                relato += " first " + std::to_string(static_cast<int>(r.quadro_ms)) + " ms";
            }
            if (morna) {
                if (!primeira && !fs::exists(casa))  // a warm start needs a home that has seen one start
                    iniciar(obs, p->caminho, p->argumento, casa, xvfb.display, o, p->nome + "-preparo");
                const auto r = iniciar(obs, p->caminho, p->argumento, casa, xvfb.display, o,
                                       p->nome + "-morna-" + std::to_string(rodada + 1));
                p->morna.v.push_back(r.quadro_ms);
                p->janela_m.v.push_back(r.janela_ms);
                relato += " warm " + std::to_string(static_cast<int>(r.quadro_ms)) + " ms";
            }
            std::printf("%s\n", relato.c_str());
            std::fflush(stdout);
        }
    }

    for (const auto& p : programas) {
        if (primeira) linha("first start", p.nome.c_str(), p.primeira, p.janela_p);
        if (morna) linha("warm start", p.nome.c_str(), p.morna, p.janela_m);
    }
    if (as_duas) {
        const auto& nos = programas[0];
        const auto& nua = programas[1];
        auto razao = [](const char* tipo, const Serie& a, const Serie& b) {
            const double r = a.mediana() / b.mediana();
            std::printf("ratio: %s: %.2f = median ours / median bare; ours takes %.2f times as long as the bare window "
                        "to its first frame (lower is better, 1 is equal)\n",
                        tipo, r, r);
        };
        if (primeira) razao("first start", nos.primeira, nua.primeira);
        if (morna) razao("warm start", nos.morna, nua.morna);
        if (o.referencia)
            for (std::size_t i = 2; i < 4; ++i) {
                const auto& ref = programas[i];
                auto referencia = [&ref](const char* tipo, const Serie& a, const Serie& b) {
                    std::printf("reference (not the baseline): %s: median ours / median %s = %.2f\n", tipo,
                                ref.nome.c_str(), a.mediana() / b.mediana());
                };
                if (primeira) referencia("first start", nos.primeira, ref.primeira);
                if (morna) referencia("warm start", nos.morna, ref.morna);
            }
    }
    if (o.manter.empty()) fs::remove_all(raiz);
    return 0;
}
