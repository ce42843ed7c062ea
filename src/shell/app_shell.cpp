#include "shell/app_shell.h"

#include "platform/process_info.h"

namespace savrun::shell {

namespace {

// The desktop shell's handle. `shell_` is touched only on the main thread:
// directly while the shell exists, or by work posted into the window loop,
// which runs only while the loop (and so the shell) is alive.
class DesktopHandle final : public AppHandle {
public:
    DesktopHandle(AppShell& shell, std::shared_ptr<StateRegistry> states) : shell_(&shell), states_(std::move(states)) {}

    void detach() { shell_ = nullptr; }

    const StateRegistry& states() const override { return *states_; }

    void hide_main_window() override {
        on_main_thread([this] {
            if (auto* main = shell_ ? shell_->window("main") : nullptr) main->hide();
        });
    }

    void show_main_window(std::function<bool()> still_allowed) override {
        on_main_thread([this, still_allowed = std::move(still_allowed)] {
            if (still_allowed && !still_allowed()) return;
            if (auto* main = shell_ ? shell_->window("main") : nullptr) main->show_and_focus();
        });
    }

    bool request_exit(int code) override { return platform::request_exit(code); }

    bool ask_question(platform::Question question,
                      std::function<void(std::optional<std::string>)> on_answer) override {
        return platform::ask_question(std::move(question), std::move(on_answer));
    }

    void end_process_now(int code) override { platform::end_process_now(code); }

private:
    // Runs `work` here when this is the main thread, else posts it there.
    template <class Work>
    void on_main_thread(Work work) {
        if (platform::on_main_thread()) {
            work();
        } else {
            (void)platform::post_to_main_thread(std::move(work));
        }
    }

    AppShell* shell_;
    std::shared_ptr<StateRegistry> states_;
};

}  // namespace

AppShell::AppShell(StateRegistry states)
    : states_(std::make_shared<StateRegistry>(std::move(states))),
      handle_(std::make_shared<DesktopHandle>(*this, states_)) {}

AppShell::~AppShell() { static_cast<DesktopHandle&>(*handle_).detach(); }

platform::Window* AppShell::window(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

void AppShell::add_window(std::unique_ptr<platform::Window> window) { windows_.push_back(std::move(window)); }

}  // namespace savrun::shell
