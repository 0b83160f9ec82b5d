// The web view's settings made from the product's browser arguments: a page that is hidden or
// covered keeps its timers on time and its animations running. The feature names are looked up
// in WebKit's own list, so a name WebKit does not know fails here. Also where the page is painted
// when the display's OpenGL runs in software.
#include "configuracao/configuracao.hpp"
#include "plataforma/janela_interno.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace orvalda;

// The settings read the display's defaults, so GTK needs one: a private Xvfb when none is given.
class ComTela : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            int canal[2];
            ASSERT_EQ(::pipe(canal), 0);
            xvfb_ = ::fork();
            if (xvfb_ == 0) {
                ::close(canal[0]);
                const std::string fd = std::to_string(canal[1]);
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(canal[1]);
            std::string numero;
            char c;
            while (::read(canal[0], &c, 1) == 1 && c != '\n') numero += c;
            ::close(canal[0]);
            ASSERT_FALSE(numero.empty()) << "Xvfb did not start";
            ::setenv("DISPLAY", (":" + numero).c_str(), 1);
        }
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }
    bool xvfb_proprio() const { return xvfb_ > 0; }
    void TearDown() override {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
    }

private:
    pid_t xvfb_ = -1;
};
auto* const tela = new ComTela;
const auto* const registrada = ::testing::AddGlobalTestEnvironment(tela);

// Whether the named feature is on in `configuracoes`; nothing when WebKit has no such feature.
std::optional<bool> recurso_ligado(WebKitSettings* configuracoes, std::string_view nome) {
    WebKitFeatureList* recursos = webkit_settings_get_all_features();
    std::optional<bool> ligado;
    for (gsize i = 0; i < webkit_feature_list_get_length(recursos); ++i) {
        WebKitFeature* recurso = webkit_feature_list_get(recursos, i);
        if (nome == webkit_feature_get_identifier(recurso))
            ligado = webkit_settings_get_feature_enabled(configuracoes, recurso);
    }
    webkit_feature_list_unref(recursos);
    return ligado;
}

TEST(ConfiguracoesDaVista, PaginaOcultaNaoEhFreada) {
    WebKitSettings* padrao = webkit_settings_new();
    WebKitSettings* produto = webkit_settings_new();
    plataforma::janela::ajustar_configuracoes(configuracao::ARGUMENTOS_NAVEGADOR, produto);
    for (std::string_view nome : plataforma::janela::RECURSOS_DE_PAGINA_OCULTA) {
        EXPECT_TRUE(recurso_ligado(padrao, nome).has_value()) << "WebKit has no feature " << nome;
        EXPECT_EQ(recurso_ligado(produto, nome), false) << nome;
    }
    // The two that WebKit turns on by itself are the ones the arguments turn off.
    EXPECT_EQ(recurso_ligado(padrao, "HiddenPageDOMTimerThrottling"), true);
    EXPECT_EQ(recurso_ligado(padrao, "HiddenPageCSSAnimationSuspension"), true);
    g_object_unref(padrao);
    g_object_unref(produto);
}

// Xvfb offers no graphics card, so Mesa's OpenGL on it is the renderer in software: the page is
// then painted on the processor, unless the user chose otherwise.
TEST(DesenhoDaVista, OpenGLEmSoftwarePintaNoProcessador) {
    if (!tela->xvfb_proprio()) GTEST_SKIP() << "a display given from outside may have a graphics card";
    EXPECT_TRUE(plataforma::janela::opengl_por_software());

    const char* variavel = plataforma::janela::VARIAVEL_PINTURA_NO_PROCESSADOR;
    ::unsetenv(variavel);
    plataforma::janela::ajustar_ao_desenho(false);
    EXPECT_EQ(std::getenv(variavel), nullptr);
    plataforma::janela::ajustar_ao_desenho(true);
    EXPECT_STREQ(std::getenv(variavel), "1");
    ::setenv(variavel, "0", 1);
    plataforma::janela::ajustar_ao_desenho(true);
    EXPECT_STREQ(std::getenv(variavel), "0");
    ::unsetenv(variavel);
}

TEST(DesenhoDaVista, SoOsDriversDeMesaEmSoftwareContam) {
    const std::pair<std::string_view, bool> casos[] = {
        {"swrast", true}, {"kms_swrast", true}, {"iris", false}, {"radeonsi", false},
        {"zink", false},  {"virtio_gpu", false}, {"", false},
    };
    for (const auto& [nome, esperado] : casos)
        EXPECT_EQ(plataforma::janela::nome_de_driver_por_software(nome), esperado) << nome;
}

} // namespace
