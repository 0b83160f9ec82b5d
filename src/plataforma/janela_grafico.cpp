// What the display's OpenGL runs on, and how the web view draws with it.
//
// The web view composites its layers with OpenGL and, by default, also paints them with it. On a
// graphics card that is the fast road. When the only OpenGL is Mesa's renderer in software
// (llvmpipe or softpipe: no card, no driver for it, a virtual display), every shader the page
// needs is compiled by the processor on each start, which keeps the window blank for seconds
// before the page's first frame, and every frame is drawn by the processor all the same. The web
// view then draws without OpenGL, as a browser does on a machine without a usable card; the page
// and what it does stay the same, and WebGL keeps working for the pages that ask for it.
#include "plataforma/janela_interno.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <string_view>

namespace orvalda::plataforma::janela {

bool nome_de_driver_por_software(std::string_view nome) {
    return nome == "swrast" || nome == "kms_swrast";
}

bool opengl_por_software() {
    static const bool resposta = [] {
        GdkDisplay* tela = gdk_display_get_default();
        if (!tela || !GDK_IS_X11_DISPLAY(tela)) return false;
        EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(tela), nullptr);
        if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return false;
        // Only Mesa names its driver; any other vendor's OpenGL is a card's.
        const char* extensoes = eglQueryString(egl, EGL_EXTENSIONS);
        if (!extensoes || !std::strstr(extensoes, "EGL_MESA_query_driver")) return false;
        auto nome_do_driver =
            reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
        const char* nome = nome_do_driver ? nome_do_driver(egl) : nullptr;
        // The display stays initialised: the web view opens the same one, and ending it here
        // would end it under the web view's feet.
        return nome != nullptr && nome_de_driver_por_software(nome);
    }();
    return resposta;
}

void ajustar_ao_desenho(WebKitSettings* configuracoes, bool por_software) {
    if (por_software)
        webkit_settings_set_hardware_acceleration_policy(configuracoes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace orvalda::plataforma::janela
