/*
 * Connects the main window's web view to the rest of the program. A post from the page arrives in
 * on_post: a call is parsed, wrapped in an Invocation whose callback answers that same post, and
 * handed to PageCalls, while a request for events is either answered at once or parked. Events
 * travel the other way: emit_text queues them as JSON text under events_mutex_, and the parked
 * post or the next one carries them off. attach_main_page builds host, calls and page in that
 * order, since each is given the one before.
 */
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
    // Only whole numbers from 0 up count as an id: 7 passes, while -1 and 7.0 make the whole text
    // no call. The check must come before the conversion to uint64_t, which would turn -1 into a
    // huge id.
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) return std::nullopt;
    PageMessage out{id->get<std::uint64_t>(), cmd->get<std::string>(), Json::object()};
    if (too_deep) out.args = RawBytes{std::string(text)};
    else if (auto args = message->find("args"); args != message->end()) out.args = std::move(*args);
    return out;
}

// Splices payload_text in unparsed, so it must already be valid JSON; only the name is escaped
// here. Name a with payload {"n":1} gives ["a",{"n":1}], five bytes more than the two inputs; the
// rest of the reserved eight is room for escapes.
std::string event_entry(std::string_view name, std::string_view payload_text) {
    std::string entry;
    entry.reserve(name.size() + payload_text.size() + 8);
    entry += '[';
    append_json_text(entry, Json(std::string(name)));
    entry += ',';
    entry += payload_text;
    entry += ']';
    return entry;
}

// The two is_ questions answer a boolean; the other known operations fall through to the null at
// the end. An unknown name is refused under its full command name, plugin:window| included.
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
    // The view's callbacks hold the page weakly: the page owns the view, so a strong reference in
    // its options would keep both alive in a circle. A callback that comes after the page is gone
    // does nothing.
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
    options.post_prefix = std::string(kPostPrefix);
    options.on_post = [weak](std::string path, std::string body, Reply reply) {
        if (auto self = weak.lock()) self->on_post(path, std::move(body), std::move(reply));
    };
    options.start_script =
        fmt::format("window.__savrun_native = {};", json_text(Json(fmt::format("{}://localhost{}", kAppScheme, kPostPrefix))));
    // Links never take the page elsewhere; the allowed ones open outside.
    options.on_external_navigation = [](std::string url) {
        if (opener_may_open(url)) ignore_failure(platform::open_with_desktop(url), "the desktop shows its own message when it cannot open a link");
    };
    options.on_file_drop = [weak](std::vector<std::string> paths) {
        if (auto self = weak.lock()) self->emit(kFileDropEvent, file_drop_payload(paths));
    };
    options.throttle_hidden_page = config.main_window.background_throttling;
    // The options are moved away here, so every callback must be set by now. Loading starts only
    // after view_ is stored, when the page is complete.
    page->view_ = platform::WebView::create(window, std::move(options));
    if (development_build()) page->view_->load_url(std::string(kDevServerOrigin) + "/");
    else page->view_->load_app(config.main_window.content);
    return page;
}

namespace {

platform::SchemeReply json_reply(std::string body) {
    return platform::SchemeReply{"application/json", {}, std::move(body)};
}

}  // namespace

void WindowPage::on_post(std::string_view path, std::string body, Reply reply) {
    if (path == kCallPath) return on_call(std::move(body), std::move(reply));
    if (path == kEventsPath) return on_events_wanted(std::move(reply));
    reply(platform::SchemeReply::refusal(404));
}

void WindowPage::on_call(std::string text, Reply reply) {
    auto message = parse_page_message(text);
    // Not a call of ours: nothing to hand on.
    if (!message) return reply(platform::SchemeReply::refusal(400));
    Invocation invocation;
    invocation.command = std::move(message->command);
    invocation.args = std::move(message->args);
    // Moving the text is fine only after parsing: the message holds its own copies, even of raw
    // arguments. Its id is not passed on, because the answer is the response to this very post.
    invocation.text = std::move(text);
    invocation.answer = Answer(invocation.command, [reply = std::move(reply)](bool ok, Json value) {
        reply(json_reply(answer_text(ok, value)));
    });
    calls_.handle(std::move(invocation));
}

platform::SchemeReply WindowPage::take_batch() {
    std::string body;
    body.reserve(batch_.size() + 2);
    body += '[';
    body += batch_;
    body += ']';
    // Counted without the brackets, in the same bytes as batch_, so emit_text can add the two
    // sizes. The batch keeps counting as held until the page asks again.
    handed_ = batch_.size();
    batch_.clear();
    return json_reply(std::move(body));
}

void WindowPage::on_events_wanted(Reply reply) {
    Reply replaced;
    std::optional<platform::SchemeReply> ready;
    {
        std::lock_guard lock(events_mutex_);
        // The page asks again only once it has run the last batch.
        handed_ = 0;
        // While lagging, emit_text adds nothing, so the loss notice lands after the last event
        // kept. With 20 MiB queued, above the 16 MiB half, this post takes the batch without the
        // notice; the next finds the queue empty and gets the notice alone.
        if (lagging_ && batch_.size() <= kPageEventBytes / 2) {
            lagging_ = false;
            if (!batch_.empty()) batch_ += ',';
            batch_ += event_entry(kEventsLostEvent, "{}");
        }
        // A post still waiting is a page's that has gone (a reload).
        replaced = std::exchange(waiting_, {});
        if (!batch_.empty()) ready = take_batch();
        else waiting_ = std::move(reply);
    }
    // Replies run after the lock is released: events_mutex_ is not recursive, so one that led back
    // into emit_text would block on it.
    if (replaced) replaced(json_reply("[]"));
    if (ready) reply(std::move(*ready));
}

void WindowPage::emit(std::string_view name, const Json& payload) { emit_text(name, json_text(payload)); }

void WindowPage::emit_text(std::string_view name, std::string_view payload_text) {
    const std::string entry = event_entry(name, payload_text);
    Reply waiting;
    platform::SchemeReply batch;
    {
        std::lock_guard lock(events_mutex_);
        if (lagging_) return;
        const std::size_t held = batch_.size() + handed_;
        // An entry is refused only when something is already held: 30 MiB held plus a 3 MiB entry
        // passes the 32 MiB limit and starts the lag, while a 40 MiB entry with nothing held still
        // goes out.
        if (held > 0 && held + entry.size() > kPageEventBytes) {
            lagging_ = true;
            return;
        }
        if (!batch_.empty()) batch_ += ',';
        batch_ += entry;
        // While the page runs a batch, what comes meanwhile joins the next.
        if (!waiting_) return;
        // A parked post means that nothing was queued, handed or lagging, so the batch taken here
        // is just the entry added above.
        waiting = std::exchange(waiting_, {});
        batch = take_batch();
    }
    waiting(std::move(batch));
}

void attach_main_page(AppShell& shell, const AppConfig& config) {
    platform::Window* window = shell.window("main");
    const Dispatcher* dispatcher = shell.states().get<Dispatcher>();
    auto hub = shell.states().shared<EventHub>();
    // Without the window, the dispatcher or the hub no page is attached, and the caller is not
    // told. The updater service is passed on without such a check.
    if (!window || !dispatcher || !hub) return;
    auto main = std::make_shared<MainPage>();
    main->host = std::make_unique<MainWindowHost>(*window);
    main->calls = std::make_unique<PageCalls>(*dispatcher, *main->host, shell.states().shared<UpdaterService>(), hub);
    std::filesystem::path data;
    // When there is no data folder the path stays empty, and the page's storage is then kept in
    // memory only.
    if (auto dir = core::data_dir()) data = *dir / "webview";
    main->page = WindowPage::open(*window, *main->calls, config, data);
    hub->add(main->page);
    // Commands show the window's chooser from their jobs; it opens on the
    // main thread. The host lives in the registry as long as they can run.
    if (auto* chooser = shell.states().get<HostChooser>())
        chooser->set([host = main->host.get()](platform::FileChoice choice, HostChooser::Done done) {
            // The job gets a copy of done, not the original, so that done can still be called with
            // an empty list when the main thread does not take the job. Otherwise the caller would
            // get no answer.
            auto shown = [host, choice = std::move(choice), done]() mutable {
                host->choose_paths(std::move(choice), done);
            };
            if (!platform::post_to_main_thread(std::move(shown))) done({});
        });
    shell.states().manage(std::move(main));
}

}  // namespace savrun::shell
