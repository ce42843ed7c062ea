// The yardstick of the start-up benchmark: a bare GTK3 window with a
// WebKitGTK view at Savrun's window size that loads one small page of text,
// rendered as Savrun renders: without a GPU render node, no accelerated
// compositing (WebKit's default would composite on a software GL). With
// --script the page also runs a tiny inline script that writes its text.
//
//   bare_window <title> [--script]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace {

bool has_gpu_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    return false;
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"font-family:sans-serif;margin:32px\"><h1>Savrun</h1>"
    "<p>Una página de texto para medir el arranque de la vista web.</p></body></html>";

constexpr const char* kScriptedPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"font-family:sans-serif;margin:32px\"><h1>Savrun</h1><p id=\"t\"></p>"
    "<script>document.getElementById(\"t\").textContent="
    "\"Una página de texto para medir el arranque de la vista web.\";</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    if (!has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    const bool scripted = argc > 2 && std::string_view(argv[2]) == "--script";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), scripted ? kScriptedPage : kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
