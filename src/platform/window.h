// The desktop session: top-level windows, the main loop on the main thread,
// and the native message box. Everything here runs on the main thread
// unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace savrun::platform {

struct WindowSpec {
    std::string label;  // the name the application addresses the window by
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
};

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const;
    // Restores the window from minimised, shows it and gives it the focus.
    void show_and_focus();
    void hide();
    bool is_visible() const;
    // Called when the user asks to close the window; the window itself stays
    // as it is, the handler decides.
    void on_close_requested(std::function<void()> handler);
    // What the page's own title bar asks for: the same as the system's
    // close button, minimise, maximise or restore, and moving the window
    // with the pointer that is down now.
    void request_close();
    void minimize();
    void toggle_maximize();
    bool is_maximized() const;
    void start_move_drag();
    // The toolkit's window object (a GtkWindow*), for the code that puts the
    // web view into it.
    void* native_handle() const;

    struct Impl;

private:
    explicit Window(std::unique_ptr<Impl> impl);
    friend std::unique_ptr<Window> create_hidden_window(const WindowSpec& spec);
    std::unique_ptr<Impl> impl_;
};

// Connects to the display once; false when there is none (no DISPLAY or
// WAYLAND_DISPLAY, or it cannot be opened). Later calls give the same answer.
bool open_desktop();

// A top-level window that is not shown yet. Needs `open_desktop`.
std::unique_ptr<Window> create_hidden_window(const WindowSpec& spec);

// The exit code with which the application asks to be started again.
inline constexpr int kRestartExitCode = 2147483647;

// Runs the main loop until an exit request goes through; answers its code.
int run_main_loop();
// Called on the main thread for every exit request; true holds the exit
// back. A restart (kRestartExitCode) is never held back.
void set_exit_request_handler(std::function<bool(int code)> hold_back);
// Asks the main loop to end with `code`, through the exit-request handler.
// Any thread. False once the loop has ended.
bool request_exit(int code);
// Runs `work` on the main thread, inside the loop. Any thread. False once the
// loop has ended: the work would never run.
bool post_to_main_thread(std::function<void()> work);
bool on_main_thread();
// SIGTERM and SIGINT ask the main loop to end with code 0.
void request_exit_on_terminate_signal();

// A non-modal question box of warning level without owner window, with an
// affirmative and a cancel button. `on_answer` runs on the main thread with
// the label of the button chosen, none when the box was closed otherwise.
struct Question {
    std::string title;
    std::string text;
    std::string accept_label;
    std::string cancel_label;
};
// Any thread. False when it cannot be handed to the main thread.
bool ask_question(Question question, std::function<void(std::optional<std::string> label)> on_answer);

// A modal error box without owner window and with one OK button; returns
// when it is closed. Needs `open_desktop`.
void show_error_message_box(const std::string& title, const std::string& text);

}  // namespace savrun::platform
