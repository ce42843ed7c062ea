#include "shell/window_page.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/table_without_state.h"

#include "shell/desktop_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace savrun::shell;
namespace fs = std::filesystem;

TEST(WindowPageMessages, CallsAreReadFromThePagesText) {
    auto call = parse_page_message(R"({"id": 7, "cmd": "chat_dir", "args": {"identity": null}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "chat_dir");
    EXPECT_EQ(std::get<Json>(call->args), Json::parse(R"({"identity": null})"));
    auto without_args = parse_page_message(R"({"id": 1, "cmd": "account_status"})");
    ASSERT_TRUE(without_args);
    EXPECT_EQ(std::get<Json>(without_args->args), Json::object());
    auto array_args = parse_page_message(R"({"id": 2, "cmd": "cancel_run", "args": ["r"]})");
    ASSERT_TRUE(array_args);
    EXPECT_TRUE(std::get<Json>(array_args->args).is_array());
    for (const char* bad : {"", "nope", "[]", R"({"cmd": "x"})", R"({"id": -1, "cmd": "x"})", R"({"id": 1.5, "cmd": "x"})",
                            R"({"id": "1", "cmd": "x"})", R"({"id": 1, "cmd": 5})"})
        EXPECT_FALSE(parse_page_message(bad)) << bad;
}

TEST(WindowPageMessages, AnswersAndEventsAreTheirJson) {
    EXPECT_EQ(answer_text(true, Json{{"a", "x</script>"}}), R"({"ok":true,"value":{"a":"x</script>"}})");
    EXPECT_EQ(answer_text(false, Json("[X] no")), R"({"ok":false,"error":"[X] no"})");
    EXPECT_EQ(event_entry("agent-output", R"({"line":"a b"})"), R"(["agent-output",{"line":"a b"}])");
    // Bytes that are not UTF-8 never stop an answer.
    EXPECT_EQ(answer_text(true, Json(std::string("a\xff"))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

namespace {

// Runs the main loop until `done` answers true or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE) ||
                                                                    (g_usleep(2000), true);
    return done();
}

// Evaluates a script and waits for its JSON result.
std::optional<std::string> evaluate(WindowPage& page, const std::string& script) {
    bool finished = false;
    std::optional<std::string> out;
    page.view().evaluate(script, [&](std::optional<std::string> result) {
        out = std::move(result);
        finished = true;
    });
    spin_until([&] { return finished; }, std::chrono::seconds(10));
    return out;
}

// The app's own page has finished loading.
bool page_loaded(WindowPage& page) {
    return spin_until(
        [&] {
            return page.view().current_uri().starts_with("savrun://localhost/") &&
                   evaluate(page, "location.protocol + document.readyState") == "\"savrun:complete\"";
        },
        std::chrono::seconds(20));
}

// Once the page's transport is up, the names of the events it hands on
// collect in window.__names.
bool watch_event_names(WindowPage& page) {
    return spin_until([&] { return evaluate(page, "typeof window.__savrun_ipc?.emit") == R"("function")"; },
                      std::chrono::seconds(20)) &&
           evaluate(page, "(() => { window.__names = []; const emit = window.__savrun_ipc.emit; "
                          "window.__savrun_ipc.emit = (n, p) => { window.__names.push(n); emit(n, p); }; "
                          "return true; })()") == "true";
}

// The main window with its page, as start-up puts them together.
struct OpenPage {
    std::unique_ptr<savrun::platform::Window> window;
    std::unique_ptr<MainWindowHost> host;
    std::unique_ptr<PageCalls> calls;
    std::shared_ptr<WindowPage> page;

    OpenPage(const Dispatcher& dispatcher, const AppConfig& config, const fs::path& data)
        : window(savrun::platform::create_hidden_window(config.main_window.spec)),
          host(std::make_unique<MainWindowHost>(*window)),
          calls(std::make_unique<PageCalls>(dispatcher, *host)),
          page(WindowPage::open(*window, *calls, config, data)) {}
};

// The main window with its page over the commands that need no state, in a
// data folder of its own.
struct StatelessPage {
    savrun::testing::TempDir data;
    savrun::Result<AppConfig> config = build_context();
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher{test_support::table_without_state(), runtime};
    OpenPage opened{dispatcher, *config, data / "webview"};
};

}  // namespace

// The real window with the embedded page: it loads through the app's scheme
// and a command is answered through the message handler.
TEST(WindowPageSmoke, EmbeddedPageGetsACommandAnswered) {
    ASSERT_TRUE(test_support::ensure_display()) << "no display and no Xvfb";
    savrun::testing::TempDir data;
    auto config = build_context();
    ASSERT_TRUE(config);

    savrun::core::TaskRuntime runtime;
    auto table = test_support::table_without_state();
    std::atomic<int> answered = 0;
    // The page asks for its saved preferences first; every page we pack does.
    table.attach("ui_state_read", [&](const Args&) -> CommandResult {
        ++answered;
        return Json::object();
    });
    Dispatcher dispatcher(std::move(table), runtime);
    OpenPage opened(dispatcher, *config, data / "webview");
    auto& page = opened.page;
    opened.window->show_and_focus();

    ASSERT_TRUE(spin_until([&] { return answered > 0; }, std::chrono::seconds(30))) << "no call reached the handler";
    bool ready = spin_until(
        [&] { return evaluate(*page, "document.querySelector('[data-savrun-ready]') !== null") == "true"; },
        std::chrono::seconds(20));
    EXPECT_TRUE(ready) << "the page did not draw after its answer";
    EXPECT_EQ(evaluate(*page, "location.protocol + '//' + location.host"), "\"savrun://localhost\"");
    EXPECT_EQ(evaluate(*page, "window.isSecureContext && typeof crypto.subtle === 'object'"), "true");
    // The packaged policy is in force: no eval.
    EXPECT_EQ(evaluate(*page, "(() => { try { eval('1'); return 'allowed'; } catch (e) { return 'refused'; } })()"),
              "\"refused\"");
    // Events reach the page through the same channel.
    evaluate(*page, "window.__savrun_ipc && (window.__seen = []) && window.__savrun_ipc.emit && "
                    "(window.__savrun_ipc.__orig = window.__savrun_ipc.emit, window.__savrun_ipc.emit = "
                    "(n, p) => { window.__seen.push([n, p]); window.__savrun_ipc.__orig(n, p); }), true");
    page->emit("local-sb", Json{{"fase", "lista"}});
    EXPECT_TRUE(spin_until([&] { return evaluate(*page, "JSON.stringify(window.__seen)") ==
                                        R"("[[\"local-sb\",{\"fase\":\"lista\"}]]")"; },
                           std::chrono::seconds(10)));

    // What the channel refuses: another method, a text that is no call, a
    // path of its own that is nothing.
    evaluate(*page, R"(window.__status = [];
        const c = window.__savrun_native;
        Promise.all([fetch(c + "call"), fetch(c + "call", {method: "POST", body: "nope"}),
                     fetch(c + "nothing", {method: "POST", body: ""})])
          .then((rs) => { window.__status = rs.map((r) => r.status); }, (e) => { window.__status = [String(e)]; });
        true)");
    EXPECT_TRUE(spin_until([&] { return evaluate(*page, "JSON.stringify(window.__status)") == R"("[405,400,404]")"; },
                           std::chrono::seconds(10)))
        << evaluate(*page, "JSON.stringify(window.__status)").value_or("?");
}

// Events wait in the program while the page runs a batch; past the bound
// later ones are dropped, and once the page has caught up it hears so.
TEST(WindowPageSmoke, APageThatFallsBehindHearsOfTheEventsItLost) {
    ASSERT_TRUE(test_support::ensure_display());
    StatelessPage stateless;
    auto& page = stateless.opened.page;
    ASSERT_TRUE(page_loaded(*page));
    ASSERT_TRUE(watch_event_names(*page));
    // Without the main loop turning, the page cannot take what is sent: the
    // first event is handed over, the next ones wait until the bound.
    const Json big = Json{{"line", std::string(1024 * 1024, 'x')}};
    page->emit("first", Json::object());
    for (int i = 0; i < 40; ++i) page->emit("big", big);
    ASSERT_TRUE(spin_until([&] { return evaluate(*page, "window.__names.includes('events-lost')") == "true"; },
                           std::chrono::seconds(60)));
    auto seen = Json::parse(Json::parse(evaluate(*page, "JSON.stringify(window.__names)").value_or("\"[]\""))
                                .get<std::string>());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "first");
    EXPECT_EQ(seen.back(), "events-lost");
    const auto kept = std::count(seen.begin(), seen.end(), Json("big"));
    EXPECT_GT(kept, 20);
    EXPECT_LT(kept, 40);
    // Caught up, the page hears every later event again.
    page->emit("after", Json::object());
    EXPECT_TRUE(spin_until([&] { return evaluate(*page, "window.__names.at(-1)") == R"("after")"; },
                           std::chrono::seconds(10)));
}

// A reload leaves the old page's wait behind unanswered: the new page's
// own wait takes its place and gets the events.
TEST(WindowPageSmoke, AReloadedPageStillHearsEvents) {
    ASSERT_TRUE(test_support::ensure_display());
    StatelessPage stateless;
    auto& page = stateless.opened.page;
    ASSERT_TRUE(page_loaded(*page));
    ASSERT_TRUE(watch_event_names(*page));
    // The old page's wait is out before the reload.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    evaluate(*page, "location.reload(); true");
    spin_until([] { return false; }, std::chrono::seconds(1));
    ASSERT_TRUE(page_loaded(*page));
    ASSERT_TRUE(watch_event_names(*page));
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    page->emit("after-reload", Json::object());
    EXPECT_TRUE(spin_until([&] { return evaluate(*page, "window.__names.includes('after-reload')") == "true"; },
                           std::chrono::seconds(10)));
}

TEST(WindowPageSmoke, NavigationToOtherOriginsStaysOut) {
    ASSERT_TRUE(test_support::ensure_display());
    StatelessPage stateless;
    auto& page = stateless.opened.page;
    ASSERT_TRUE(page_loaded(*page));
    // A page address of another origin (not one the opener takes, so nothing
    // is launched on this machine) is refused in place.
    evaluate(*page, "location.href = 'ftp://example.invalid/'; true");
    evaluate(*page, "window.open('ftp://example.invalid/x'); true");
    spin_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(page->view().current_uri().starts_with("savrun://localhost/")) << page->view().current_uri();
}

// The page's storage lives in the data folder and outlives the view.
TEST(WindowPageSmoke, LocalStorageSurvivesANewView) {
    ASSERT_TRUE(test_support::ensure_display());
    savrun::testing::TempDir data;
    auto config = build_context();
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    {
        OpenPage first(dispatcher, *config, data / "webview");
        ASSERT_TRUE(page_loaded(*first.page));
        EXPECT_EQ(evaluate(*first.page, "localStorage.setItem('savrun.prueba', 'guardado'), true"), "true");
    }
    spin_until([] { return false; }, std::chrono::seconds(2));
    OpenPage second(dispatcher, *config, data / "webview");
    ASSERT_TRUE(page_loaded(*second.page));
    EXPECT_EQ(evaluate(*second.page, "localStorage.getItem('savrun.prueba')"), "\"guardado\"");
    EXPECT_TRUE(fs::exists(data / "webview" / "localstorage"));
}

// The front end's Dornell contract check, run in the real window: the
// page's SHA-256 service (a secure context) and its time-zone names,
// lower-case ones included, validate the test bundle to its digest.
TEST(WindowPageSmoke, ValidatesTheTestDornellBundleToItsDigest) {
    ASSERT_TRUE(test_support::ensure_display());
    const fs::path source(SAVRUN_SOURCE_DIR);
    if (!fs::exists(source / "ui" / "node_modules" / "esbuild")) GTEST_SKIP() << "the front end's packages are missing (npm ci in ui)";
    auto script = savrun::testing::run_program("/usr/bin/node", {(source / "tests/e2e/tests/dornellPage.js").string(), "iife"},
                                               {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
    ASSERT_EQ(script.exit_code, 0) << script.err;

    StatelessPage stateless;
    auto& page = stateless.opened.page;
    ASSERT_TRUE(page_loaded(*page));
    ASSERT_EQ(evaluate(*page, script.out + "\n;true"), "true");
    ASSERT_TRUE(spin_until([&] { return evaluate(*page, "window.__dornellCheck !== undefined") == "true"; },
                           std::chrono::seconds(20)));
    auto text = evaluate(*page, "JSON.stringify(window.__dornellCheck)");
    ASSERT_TRUE(text);
    auto answer = Json::parse(Json::parse(*text).get<std::string>());
    EXPECT_EQ(answer.value("mensaje", Json()), Json()) << answer.dump();
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer.value("secure", false), true);
    EXPECT_EQ(answer.value("digest", Json()), answer.value("esperado", Json("?"))) << answer.dump();
}
