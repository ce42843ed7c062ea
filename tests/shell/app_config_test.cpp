/*
 * Checks the window, policy and updater settings, what the page is permitted to call, and how its
 * facility calls are answered. The AppConfig tests call the configuration functions directly and
 * compare the results with literal values. The PageCalls tests put a PageCalls over a dispatcher
 * and a FakeHost, then feed it invocations made by an AnswerRecorder. They compare two records
 * afterwards: the answers, in the order of the calls, and what actually reached the host. A
 * refused call has to show in the first and be absent from the second.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

#include "shell/table_without_state.h"

#include "shell/answer_recorder.h"
#include "shell/page_calls.h"

using namespace savrun::shell;

TEST(AppConfig, MainWindowIsUndecoratedAndOpensThePage) {
    auto config = build_context();
    ASSERT_TRUE(config);
    const auto& w = config->main_window;
    EXPECT_FALSE(w.spec.decorations);
    EXPECT_FALSE(w.visible_at_creation);
    EXPECT_EQ(w.content, "/index.html");
    EXPECT_FALSE(w.background_throttling);
    EXPECT_EQ(config->identity.identifier, "ai.pelmora.savrun");
    EXPECT_EQ(config->product_name, "Savrun");
    EXPECT_EQ(config->version, "0.49.0");
    EXPECT_EQ(config->content_security_policy, csp_text(false));
    EXPECT_EQ(config->updater, updater_settings());
}

TEST(AppConfig, PackagedPolicyHasItsDirectivesInOrder) {
    // The whole text is compared, so a changed source, a changed order or a different separator
    // fails here, even where the policy would mean the same.
    EXPECT_EQ(csp_text(false),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
              "base-uri 'none'; form-action 'none'");
    std::vector<std::string_view> names;
    // The development policy must keep the same nine directives in the same order. Its sources
    // differ, so only the names are compared here, and the two directives with added sources are
    // searched for below.
    for (const auto& d : csp_directives(true)) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"default-src", "script-src", "style-src", "img-src", "font-src",
                                                    "connect-src", "object-src", "base-uri", "form-action"}));
    auto dev = csp_text(true);
    // The closing semicolon is part of the searched text, so one more source at the end of the
    // directive would break the match.
    EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline';"), std::string::npos);
    EXPECT_NE(dev.find("connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420;"),
              std::string::npos);
    // The test build is a packaged build: no inline scripts.
    EXPECT_FALSE(development_build());
    EXPECT_EQ(content_security_policy(), csp_text(false));
}

TEST(AppConfig, PagePermissions) {
    // Permission goes by facility and operation together: window.start_dragging and window.close
    // pass while window.set_size does not, and process.restart passes while process.exit does not.
    struct Case {
        const char* facility;
        const char* operation;
        bool allowed;
    } cases[] = {
        {"process", "restart", true},   {"process", "exit", false},       {"tray", "new", false},
        {"tray", "set_icon", false},    {"tray", "set_visible", false},   {"window", "start_dragging", true},
        {"window", "close", true},      {"window", "set_size", false},    {"opener", "open_url", true},
        {"updater", "check", true},     {"shell", "execute", false},      {"fs", "read_file", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page_may_call(c.facility, c.operation), c.allowed) << c.facility << '.' << c.operation;
}

TEST(AppConfig, OpenerScope) {
    for (const char* ok : {"https://example.com/x?y=1", "http://localhost:3000", "mailto:ana@example.com", "tel:+5215555"})
        EXPECT_TRUE(opener_may_open(ok)) << ok;
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host", "HTTPS//x", "",
                            "https://a\nb", "smb://host/share"})
        EXPECT_FALSE(opener_may_open(bad)) << bad;
}

TEST(AppConfig, UpdaterSettings) {
    auto s = updater_settings();
    EXPECT_TRUE(s["endpoints"].is_array());
    for (const auto& e : s["endpoints"]) {
        // Both ends of the address are fixed, the scheme and the path of the release file. The
        // host between them is left open.
        std::string url = e.get<std::string>();
        EXPECT_TRUE(url.starts_with("https://"));
        EXPECT_TRUE(url.ends_with("/storage/v1/object/public/savrun-releases/latest.json"));
    }
    EXPECT_EQ(s["requireSignedVersion"], true);
    EXPECT_EQ(s["windows"]["installMode"], "passive");
    EXPECT_TRUE(s["pubkey"].is_string());
}

namespace {

// Operations other than the file chooser add one entry to done and succeed, so a test can compare
// a single list to learn what ran and in which order.
struct FakeHost : ShellHost {
    std::vector<std::string> done;
    CommandResult window_operation(std::string_view op, const Json&) override {
        done.push_back("window:" + std::string(op));
        return Json(nullptr);
    }
    savrun::Result<void> open_url(const std::string& url) override {
        done.push_back("open:" + url);
        return {};
    }
    savrun::Result<void> reveal_in_file_manager(const std::string& path) override {
        done.push_back("reveal:" + path);
        return {};
    }
    savrun::Result<void> restart() override {
        done.push_back("restart");
        return {};
    }
    // The paths the next choices answer; the choices seen.
    std::vector<std::string> chosen;
    std::vector<savrun::platform::FileChoice> choices;
    void choose_paths(savrun::platform::FileChoice choice,
                      std::function<void(std::vector<std::string>)> answer) override {
        choices.push_back(choice);
        // Answers before returning, so the recorder already holds the result when handle comes
        // back and the test needs no wait. An empty chosen list plays the part of a cancelled
        // dialog.
        answer(chosen);
    }
};

}  // namespace

TEST(PageCalls, TheFileChooserAnswersAsThePageExpects) {
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    FakeHost host;
    PageCalls calls(dispatcher, host);
    test_support::AnswerRecorder recorder;
    const Json several{{"options", {{"multiple", true}, {"title", "Adjuntar archivos o un diseño"}}}};

    // Cancelled: null, whatever was asked.
    calls.handle(recorder.call("plugin:dialog|open", several));
    // One set of paths serves every later choice in this test. The escape ends at the dot, which
    // is no hex digit, so the second name holds a lone 0xff byte, which UTF-8 never contains.
    host.chosen = {"/home/u/a.png", "/home/u/b\xff.txt", "/home/u/c.html"};
    calls.handle(recorder.call("plugin:dialog|open", several));
    calls.handle(recorder.call("plugin:dialog|open", Json{{"options", {{"directory", true}, {"title", "Carpeta del proyecto"}}}}));
    // A text where a boolean belongs: the call is refused while its options are read, so the host
    // is never asked.
    calls.handle(recorder.call("plugin:dialog|open", Json{{"options", {{"multiple", "yes"}}}}));
    calls.handle(recorder.call("plugin:dialog|save", Json::object()));

    auto a = recorder.answers();
    // Stops the test on a wrong count, since the lines below index the answers by call order.
    ASSERT_EQ(a.size(), 5u);
    EXPECT_TRUE(a[0].ok);
    EXPECT_EQ(a[0].value, Json(nullptr));
    // A path that is not UTF-8 could never be named back: left out.
    EXPECT_EQ(a[1].value, Json::array({"/home/u/a.png", "/home/u/c.html"}));
    // The host again offered three paths, but without "multiple" the page gets the first one as a
    // plain text, not an array of one.
    EXPECT_EQ(a[2].value, "/home/u/a.png");
    EXPECT_FALSE(a[3].ok);
    EXPECT_NE(a[3].value.get<std::string>().find("invalid args `options` for command `plugin:dialog|open`"),
              std::string::npos)
        << a[3].value;
    EXPECT_EQ(a[4].value, "Command plugin:dialog|save not found");

    // Five calls led to three choices. The malformed options and the unknown save command were
    // answered without the host, while the cancelled first call did reach it.
    ASSERT_EQ(host.choices.size(), 3u);
    EXPECT_TRUE(host.choices[0].multiple);
    EXPECT_FALSE(host.choices[0].folders);
    EXPECT_EQ(host.choices[0].title, "Adjuntar archivos o un diseño");
    EXPECT_TRUE(host.choices[2].folders);
    EXPECT_FALSE(host.choices[2].multiple);
}

TEST(PageCalls, FacilityCallsKeepToThePermissions) {
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    FakeHost host;
    PageCalls calls(dispatcher, host);
    test_support::AnswerRecorder recorder;

    calls.handle(recorder.call("plugin:process|restart"));
    calls.handle(recorder.call("plugin:process|exit", Json{{"code", 0}}));
    calls.handle(recorder.call("plugin:tray|new", Json{{"options", Json::object()}}));
    calls.handle(recorder.call("plugin:opener|open_url", Json{{"url", "https://example.com"}}));
    calls.handle(recorder.call("plugin:opener|open_url", Json{{"url", "mailto:a@b.mx"}}));
    // The operation itself is permitted, as the two calls before it show. This one is refused for
    // its address, and so with a different text from the "not allowed" of a facility call.
    calls.handle(recorder.call("plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}));
    calls.handle(recorder.call("plugin:window|start_dragging"));
    calls.handle(recorder.call("plugin:app|version"));
    calls.handle(recorder.call("no_such_command"));

    auto a = recorder.answers();
    ASSERT_EQ(a.size(), 9u);
    EXPECT_TRUE(a[0].ok);
    EXPECT_FALSE(a[1].ok);
    EXPECT_EQ(a[1].value, "process.exit not allowed");
    EXPECT_FALSE(a[2].ok);
    EXPECT_EQ(a[2].value, "tray.new not allowed");
    EXPECT_TRUE(a[3].ok);
    EXPECT_TRUE(a[4].ok);
    EXPECT_FALSE(a[5].ok);
    EXPECT_EQ(a[5].value, "Not allowed to open url file:///etc/passwd");
    EXPECT_TRUE(a[6].ok);
    EXPECT_EQ(a[7].value, "0.49.0");
    EXPECT_EQ(a[8].value, "Command no_such_command not found");
    // Four of the nine calls reached the host. The three refused ones left no entry, nor did the
    // version query and the unknown command, which were answered without it.
    EXPECT_EQ(host.done, (std::vector<std::string>{"restart", "open:https://example.com", "open:mailto:a@b.mx",
                                                    "window:start_dragging"}));
}
