#include <cstdlib>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/window.h"

namespace savrun::platform {

struct Window::Impl {
    std::string label;
    GtkWidget* window = nullptr;
    std::function<void()> close_handler;
};

namespace {

// Owner: the main thread; set by quit_main_loop's posted work.
int g_exit_code = 0;

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    if (impl->close_handler) impl->close_handler();
    return TRUE;  // the handler decides; the toolkit never destroys the window
}

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    delete work;
    return G_SOURCE_REMOVE;
}

gboolean on_terminate_signal(gpointer) {
    quit_main_loop(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
    if (impl_ && impl_->window) gtk_widget_destroy(impl_->window);
}

const std::string& Window::label() const { return impl_->label; }

void Window::show_and_focus() {
    GtkWindow* window = GTK_WINDOW(impl_->window);
    gtk_window_deiconify(window);
    gtk_widget_show(impl_->window);
    gtk_window_present(window);
}

void Window::hide() { gtk_widget_hide(impl_->window); }

bool Window::is_visible() const { return gtk_widget_get_visible(impl_->window); }

void Window::on_close_requested(std::function<void()> handler) { impl_->close_handler = std::move(handler); }

void* Window::native_handle() const { return impl_->window; }

void Window::request_close() {
    if (impl_->close_handler) impl_->close_handler();
}

void Window::minimize() { gtk_window_iconify(GTK_WINDOW(impl_->window)); }

void Window::toggle_maximize() {
    GtkWindow* window = GTK_WINDOW(impl_->window);
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

bool Window::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(impl_->window)); }

void Window::start_move_drag() {
    // The page's call arrives after its mouse-down event, so the pointer's
    // position stands in for the event's.
    GdkDisplay* display = gtk_widget_get_display(impl_->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
}

bool open_desktop() {
    static const bool opened = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return opened;
}

std::unique_ptr<Window> create_hidden_window(const WindowSpec& spec) {
    auto impl = std::make_unique<Window::Impl>();
    impl->label = spec.label;
    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_widget_set_size_request(impl->window, spec.min_width, spec.min_height);
    gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete_event), impl.get());
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

int run_main_loop() {
    gtk_main();
    return g_exit_code;
}

void quit_main_loop(int code) {
    post_to_main_thread([code] {
        g_exit_code = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

void post_to_main_thread(std::function<void()> work) {
    g_idle_add(run_posted, new std::function<void()>(std::move(work)));
}

void quit_main_loop_on_terminate_signal() {
    g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
    g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
}

void show_error_message_box(const std::string& title, const std::string& text) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace savrun::platform
