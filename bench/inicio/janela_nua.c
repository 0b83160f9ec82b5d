/* The baseline of the start-up benchmark: a bare GTK 3 + WebKitGTK window as a minimal program
 * of its kind sets one up. One 900 x 560 window, centred and not resizable, whose whole surface
 * is a web view with the web context's defaults, showing one small page given as text. It keeps
 * running until it is closed or ended by a signal.
 *
 *   janela_nua [--sem-opengl | --pintar-no-processador] [--pagina ENDERECO]
 *
 * --sem-opengl draws the page without OpenGL (WebKitGTK's hardware acceleration policy "never");
 * --pintar-no-processador paints the page's layers on the processor and composites them with
 * OpenGL, as the launcher does when the display's OpenGL is a renderer in software. Both are
 * references for the benchmark, not how a bare window is set up by default. --pagina shows the
 * page at ENDERECO instead of the small one (for telling what each part of a page costs).
 */
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char PAGINA[] =
    "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Orvalda</title>"
    "<style>html,body{margin:0;height:100%;background:#0a0908;color:#f0e4d0;font:16px sans-serif}"
    "main{padding:48px}h1{font-size:44px;margin:0 0 16px}p{max-width:30em;line-height:1.5}</style>"
    "</head><body><main><h1>Orvalda</h1>"
    "<p>Uma página pequena, num navegador embutido sem mais nada: a base de comparação do tempo "
    "de abertura do launcher.</p></main></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gboolean sem_opengl = FALSE;
    const char* endereco = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--sem-opengl") == 0)
            sem_opengl = TRUE;
        else if (strcmp(argv[i], "--pintar-no-processador") == 0)
            setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        else if (strcmp(argv[i], "--pagina") == 0 && i + 1 < argc)
            endereco = argv[++i];
    }

    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "Orvalda");
    gtk_window_set_default_size(GTK_WINDOW(janela), 900, 560);
    gtk_window_set_resizable(GTK_WINDOW(janela), FALSE);
    gtk_window_set_position(GTK_WINDOW(janela), GTK_WIN_POS_CENTER);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* vista = webkit_web_view_new();
    if (sem_opengl)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(vista)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(janela), vista);
    gtk_widget_show_all(janela);

    if (endereco)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), endereco);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), PAGINA, NULL);
    gtk_main();
    return 0;
}
