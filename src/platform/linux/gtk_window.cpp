#include <atomic>
#include <cstdlib>
#include <thread>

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

enum class LoopState { NotStarted, Running, Ended };

// Written by the main thread around gtk_main; read anywhere.
std::atomic<LoopState> g_loop_state{LoopState::NotStarted};
// Owner: the main thread. Set before the loop runs and only read inside it.
int g_exit_code = 0;
std::function<bool(int)> g_exit_request_handler;
// The thread that opened the display and runs the loop.
std::thread::id g_main_thread;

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
    request_exit(0);
    return G_SOURCE_CONTINUE;
}

void exit_requested(int code) {
    const bool restart = code == kRestartExitCode;
    const bool hold = g_exit_request_handler && g_exit_request_handler(code);
    if (hold && !restart) return;
    g_exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

struct PendingQuestion {
    Question question;
    std::function<void(std::optional<std::string>)> on_answer;
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingQuestion*>(data);
    std::optional<std::string> label;
    if (response == GTK_RESPONSE_ACCEPT) label = pending->question.accept_label;
    else if (response == GTK_RESPONSE_CANCEL) label = pending->question.cancel_label;
    auto on_answer = std::move(pending->on_answer);
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (on_answer) on_answer(std::move(label));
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
        g_main_thread = std::this_thread::get_id();
        // The window's class ("savrun", "Savrun"; the Wayland app id
        // "savrun") names the installed desktop entry savrun.desktop and its
        // StartupWMClass, whatever the executable is called.
        g_set_prgname("savrun");
        gdk_set_program_class("Savrun");
        if (gtk_init_check(nullptr, nullptr) != TRUE) return false;
        gtk_window_set_default_icon_name("savrun");
        return true;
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
    g_loop_state = LoopState::Running;
    gtk_main();
    g_loop_state = LoopState::Ended;
    return g_exit_code;
}

void set_exit_request_handler(std::function<bool(int)> hold_back) { g_exit_request_handler = std::move(hold_back); }

bool request_exit(int code) {
    return post_to_main_thread([code] { exit_requested(code); });
}

bool post_to_main_thread(std::function<void()> work) {
    if (g_loop_state == LoopState::Ended) return false;
    g_idle_add(run_posted, new std::function<void()>(std::move(work)));
    return true;
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void request_exit_on_terminate_signal() {
    g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
    g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
}

bool ask_question(Question question, std::function<void(std::optional<std::string>)> on_answer) {
    auto* pending = new PendingQuestion{std::move(question), std::move(on_answer)};
    bool posted = post_to_main_thread([pending] {
        const Question& q = pending->question;
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", q.text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), q.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), q.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
        g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), pending);
        gtk_widget_show_all(dialog);
    });
    if (!posted) delete pending;
    return posted;
}

void show_error_message_box(const std::string& title, const std::string& text) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace savrun::platform
