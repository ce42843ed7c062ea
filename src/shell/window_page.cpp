#include "shell/window_page.h"

#include <fmt/format.h>

#include "base/json_limits.h"
#include "core/data_dir.h"
#include "platform/file_dialog.h"
#include "platform/opener.h"
#include "platform/window.h"
#include "shell/app_shell.h"
#include "shell/events.h"
#include "shell/host_chooser.h"
#include "shell/embedded_files.h"

namespace savrun::shell {

std::optional<PageMessage> parse_page_message(std::string_view text) {
    auto parsed = base::parse_json_bounded(text);
    // Nested past the bound: the call is still answered; its command gets
    // the bytes, which it refuses as arguments it cannot read.
    const bool too_deep = !parsed && parsed.error() == base::JsonRefusal::TooDeep;
    auto message = too_deep ? base::parse_json_envelope(text) : std::move(parsed);
    if (!message || !message->is_object()) return std::nullopt;
    auto id = message->find("id");
    auto cmd = message->find("cmd");
    if (id == message->end() || cmd == message->end() || !cmd->is_string()) return std::nullopt;
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) return std::nullopt;
    PageMessage out{id->get<std::uint64_t>(), cmd->get<std::string>(), Json::object()};
    if (too_deep) out.args = RawBytes{std::string(text)};
    else if (auto args = message->find("args"); args != message->end()) out.args = std::move(*args);
    return out;
}

std::string answer_script(std::uint64_t id, bool ok, const Json& value) {
    return fmt::format("window.__savrun_ipc && window.__savrun_ipc.{}({}, {});", ok ? "resolve" : "reject", id,
                       json_text(value));
}

std::string event_script(std::string_view name, const Json& payload) {
    return event_script_text(name, json_text(payload));
}

std::string event_script_text(std::string_view name, std::string_view payload_text) {
    return fmt::format("window.__savrun_ipc && window.__savrun_ipc.emit({}, {});", json_text(Json(std::string(name))),
                       payload_text);
}

CommandResult MainWindowHost::window_operation(std::string_view operation, const Json&) {
    if (operation == "close") window_.request_close();
    else if (operation == "minimize") window_.minimize();
    else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") window_.toggle_maximize();
    else if (operation == "start_dragging") window_.start_move_drag();
    else if (operation == "is_maximized") return Json(window_.is_maximized());
    else if (operation == "is_visible") return Json(window_.is_visible());
    else return std::unexpected(command_not_found(fmt::format("plugin:window|{}", operation)));
    return Json(nullptr);
}

namespace {

// A platform call's outcome as the shell carries it.
template <class E>
Result<void> as_result(std::expected<void, E> done) {
    if (!done) return std::unexpected(as_error(std::move(done.error())));
    return {};
}

}  // namespace

Result<void> MainWindowHost::open_url(const std::string& url) { return as_result(platform::open_with_desktop(url)); }

Result<void> MainWindowHost::reveal_in_file_manager(const std::string& path) {
    return as_result(platform::reveal_in_file_manager(path));
}

Result<void> MainWindowHost::restart() {
    // The exit-request handler lets a restart through; the loop's end then
    // starts the program afresh.
    if (!platform::request_exit(platform::kRestartExitCode))
        return std::unexpected(base::AppError::plain("No se pudo reiniciar Savrun: la ventana ya se cerró"));
    return {};
}

void MainWindowHost::choose_paths(platform::FileChoice choice, std::function<void(std::vector<std::string>)> done) {
    platform::choose_paths(&window_, std::move(choice), std::move(done));
}

std::shared_ptr<WindowPage> WindowPage::open(platform::Window& window, const PageCalls& calls, const AppConfig& config,
                                             std::filesystem::path data_dir) {
    std::shared_ptr<WindowPage> page(new WindowPage(calls));
    std::weak_ptr<WindowPage> weak = page;
    platform::WebViewOptions options;
    options.scheme = std::string(kAppScheme);
    options.data_dir = std::move(data_dir);
    if (development_build()) options.extra_origins.push_back(std::string(kDevServerOrigin));
    options.serve = [](std::string_view path) -> std::optional<platform::SchemeReply> {
        auto served = serve_front_end(EmbeddedFiles::packed(), path);
        if (!served) return std::nullopt;
        platform::SchemeReply reply{std::move(served->content_type), {}, std::move(served->body)};
        if (served->content_security_policy)
            reply.headers.emplace_back("Content-Security-Policy", std::move(*served->content_security_policy));
        return reply;
    };
    options.message_handler = std::string(kMessageHandler);
    options.on_message = [weak](std::string text) {
        if (auto self = weak.lock()) self->on_message(std::move(text));
    };
    // Links never take the page elsewhere; the allowed ones open outside.
    options.on_external_navigation = [](std::string url) {
        if (opener_may_open(url)) ignore_failure(platform::open_with_desktop(url), "the desktop shows its own message when it cannot open a link");
    };
    options.on_file_drop = [weak](std::vector<std::string> paths) {
        if (auto self = weak.lock()) self->emit(kFileDropEvent, file_drop_payload(paths));
    };
    options.throttle_hidden_page = config.main_window.background_throttling;
    page->view_ = platform::WebView::create(window, std::move(options));
    if (development_build()) page->view_->load_url(std::string(kDevServerOrigin) + "/");
    else page->view_->load_app(config.main_window.content);
    return page;
}

void WindowPage::on_message(std::string text) {
    auto message = parse_page_message(text);
    if (!message) return;  // not a call of ours: nothing to answer
    Invocation invocation;
    invocation.command = std::move(message->command);
    invocation.args = std::move(message->args);
    invocation.text = std::move(text);
    std::weak_ptr<platform::WebView> view = view_;
    invocation.answer = Answer(invocation.command, [view, id = message->id](bool ok, Json value) {
        if (auto target = view.lock()) target->evaluate(answer_script(id, ok, value));
    });
    calls_.handle(std::move(invocation));
}

namespace {

// One event of a batch: a listener that throws leaves the others to run.
void append_event(std::string& batch, std::string_view script) {
    batch += "try{";
    batch += script;
    batch += "}catch(e){}\n";
}

}  // namespace

void WindowPage::emit(std::string_view name, const Json& payload) { emit_text(name, json_text(payload)); }

void WindowPage::emit_text(std::string_view name, std::string_view payload_text) {
    const std::string script = event_script_text(name, payload_text);
    {
        std::lock_guard lock(events_mutex_);
        if (lagging_) return;
        if (held_ > 0 && held_ + script.size() > kPageEventBytes) {
            lagging_ = true;
            return;
        }
        held_ += script.size();
        append_event(batch_, script);
        // One hand-off to the main thread for whatever queues meanwhile.
        if (std::exchange(scheduled_, true)) return;
    }
    std::weak_ptr<WindowPage> weak = weak_from_this();
    (void)platform::post_to_main_thread([weak] {
        if (auto self = weak.lock()) self->flush_events();
    });
}

void WindowPage::flush_events() {
    std::string batch;
    {
        std::lock_guard lock(events_mutex_);
        batch.swap(batch_);
        scheduled_ = false;
    }
    if (batch.empty()) return;
    // What the page has not run yet counts until its evaluation ends.
    const std::size_t bytes = batch.size();
    std::weak_ptr<WindowPage> weak = weak_from_this();
    view_->evaluate(std::move(batch), [weak, bytes](std::optional<std::string>) {
        if (auto self = weak.lock()) self->evaluated(bytes);
    });
}

void WindowPage::evaluated(std::size_t bytes) {
    {
        std::lock_guard lock(events_mutex_);
        held_ -= std::min(held_, bytes);
        if (!lagging_ || held_ > kPageEventBytes / 2) return;
        lagging_ = false;
        const std::string notice = event_script(kEventsLostEvent, Json::object());
        held_ += notice.size();
        append_event(batch_, notice);
        if (std::exchange(scheduled_, true)) return;
    }
    flush_events();
}

void attach_main_page(AppShell& shell, const AppConfig& config) {
    platform::Window* window = shell.window("main");
    const Dispatcher* dispatcher = shell.states().get<Dispatcher>();
    auto hub = shell.states().shared<EventHub>();
    if (!window || !dispatcher || !hub) return;
    auto main = std::make_shared<MainPage>();
    main->host = std::make_unique<MainWindowHost>(*window);
    main->calls = std::make_unique<PageCalls>(*dispatcher, *main->host, shell.states().shared<UpdaterService>(), hub);
    std::filesystem::path data;
    if (auto dir = core::data_dir()) data = *dir / "webview";
    main->page = WindowPage::open(*window, *main->calls, config, data);
    hub->add(main->page);
    // Commands show the window's chooser from their jobs; it opens on the
    // main thread. The host lives in the registry as long as they can run.
    if (auto* chooser = shell.states().get<HostChooser>())
        chooser->set([host = main->host.get()](platform::FileChoice choice, HostChooser::Done done) {
            auto shown = [host, choice = std::move(choice), done]() mutable {
                host->choose_paths(std::move(choice), done);
            };
            if (!platform::post_to_main_thread(std::move(shown))) done({});
        });
    shell.states().manage(std::move(main));
}

}  // namespace savrun::shell
