// What the display's OpenGL runs on, and where the web view paints its page with it.
//
// The web view paints the page's layers and composites them with OpenGL. On a graphics card that
// is the fast road. When the only OpenGL is Mesa's renderer in software (llvmpipe or softpipe: no
// card, no driver for it, a virtual display), each of the many shaders that painting the page's
// shadows, gradients and filters needs is compiled by the processor, on every start, before the
// first frame, and the frames are drawn by the processor all the same. The web view then paints
// the layers with its processor painter and keeps compositing them with OpenGL: the page looks
// and behaves as before (the compositor still draws the backdrop blur of its glass), and WebGL
// keeps working for the pages that ask for it.
#include "plataforma/janela_interno.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <cstring>

namespace orvalda::plataforma::janela {

bool nome_de_driver_por_software(std::string_view nome) {
    return nome == "swrast" || nome == "kms_swrast";
}

bool opengl_por_software() {
    static const bool resposta = [] {
        GdkDisplay* tela = gdk_display_get_default();
        if (!tela) return false;
        EGLDisplay egl = EGL_NO_DISPLAY;
        if (GDK_IS_X11_DISPLAY(tela))
            egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(tela), nullptr);
#ifdef GDK_WINDOWING_WAYLAND
        else if (GDK_IS_WAYLAND_DISPLAY(tela))
            egl = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(tela), nullptr);
#endif
        if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return false;
        // Only Mesa names its driver; any other vendor's OpenGL is a card's.
        const char* extensoes = eglQueryString(egl, EGL_EXTENSIONS);
        if (!extensoes || !std::strstr(extensoes, "EGL_MESA_query_driver")) return false;
        auto nome_do_driver = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
        const char* nome = nome_do_driver ? nome_do_driver(egl) : nullptr;
        // The display stays initialised: the web view opens the same one, and ending it here
        // would end it under the web view's feet.
        return nome != nullptr && nome_de_driver_por_software(nome);
    }();
    return resposta;
}

void ajustar_ao_desenho(bool por_software) {
    // Read by the page's web process, which inherits this environment when it starts; a value
    // the user set stays.
    if (por_software) ::setenv(VARIAVEL_PINTURA_NO_PROCESSADOR, "1", 0);
}

} // namespace orvalda::plataforma::janela
