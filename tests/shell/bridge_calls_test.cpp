// The bridge in the test's own process: its front-end files, how a call's
// path and body become a command, and where a call is answered.
#include "shell/bridge.h"

#include <pthread.h>

#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/http_client.h"
#include "shell/in_process_bridge.h"
#include "shell/table_without_state.h"
#include "shell/window_page.h"

using namespace savrun::shell;
using namespace std::chrono_literals;
using test_support::http_call;
using test_support::InProcessBridge;

namespace {

std::string brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

}  // namespace

TEST(BridgeFiles, HashedAssetsGoOutAsPackedWithAValidator) {
    const std::string page = "<p>hola</p>", script = "console.log('hola');", icon = "<svg/>";
    const std::string packed_page = brotli(page), packed_script = brotli(script), packed_icon = brotli(icon);
    std::vector<EmbeddedEntry> entries{
        {"/assets/app-Ab12Cd34.js", "text/javascript", script.size(), packed_script},
        {"/index.html", "text/html", page.size(), packed_page},
        {"/savrun.svg", "image/svg+xml", icon.size(), packed_icon},
    };
    EmbeddedFiles files(entries);
    InProcessBridge host(test_support::table_without_state(), files);

    auto plain = http_call({"GET", host.url("/assets/app-Ab12Cd34.js"), {}, {}, 5000, {}});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, script);
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    const std::string tag = plain.header("ETag");
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;

    auto packed = http_call({"GET", host.url("/assets/app-Ab12Cd34.js"), {"Accept-Encoding: gzip, br"}, {}, 5000, {}});
    EXPECT_EQ(packed.header("Content-Encoding"), "br");
    EXPECT_EQ(packed.body, packed_script);
    EXPECT_NE(packed.header("ETag"), tag);
    auto refused = http_call({"GET", host.url("/assets/app-Ab12Cd34.js"), {"Accept-Encoding: br;q=0"}, {}, 5000, {}});
    EXPECT_EQ(refused.body, script);

    for (const auto& held : {tag, packed.header("ETag"), "\"x\", " + tag}) {
        auto again = http_call({"GET", host.url("/assets/app-Ab12Cd34.js"), {"If-None-Match: " + held}, {}, 5000, {}});
        EXPECT_EQ(again.status, 304) << held;
        EXPECT_EQ(again.body, "");
    }
    EXPECT_EQ(http_call({"GET", host.url("/assets/app-Ab12Cd34.js"), {"If-None-Match: \"other\""}, {}, 5000, {}}).status,
              200);

    for (const char* path : {"/", "/ajustes", "/savrun.svg"}) {
        auto answer = http_call({"GET", host.url(path), {}, {}, 5000, {}});
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.header("Cache-Control"), "no-cache") << path;
        EXPECT_FALSE(answer.header("ETag").empty()) << path;
    }
    // Decoded once and kept: the same bytes each time.
    EXPECT_EQ(files.decoded(entries[1]), files.decoded(entries[1]));
}

// Browsers send "|" of "plugin:window|minimize" as "%7C": the name is the
// path decoded once, and nothing else is done to it.
TEST(BridgeCalls, CommandNamesAreThePathDecodedOnce) {
    InProcessBridge host(test_support::table_without_state(), EmbeddedFiles::packed());
    struct Case {
        std::string name;
        std::string error;
    } cases[] = {
        {"chat%5Fdirx", "Command chat_dirx not found"},
        {"chat%255Fdir", "Command chat%5Fdir not found"},
        {"", "Command  not found"},
        {"%20chat_dir", "Command  chat_dir not found"},
        {"a/b", "Command a/b not found"},
    };
    for (const auto& c : cases) {
        auto answer = http_call(host.call(c.name, "{}"));
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.body, Json({{"ok", false}, {"error", c.error}}).dump()) << c.name;
    }
    auto no_slash = http_call({"POST", host.url("/ipc"), {"Authorization: Bearer " + host.bridge->token()}, "{}", 5000, {}});
    EXPECT_EQ(no_slash.status, 404);
}

TEST(BridgeCalls, ACallWithoutAnAnswerEndsAfterTheBound) {
    std::latch release(1);
    auto table = test_support::table_without_state();
    table.attach("account_status", [&](const Args&) -> CommandResult {
        release.wait();
        return Json("late");
    });
    BridgeOptions options;
    options.answer_bound = 300ms;
    InProcessBridge host(std::move(table), EmbeddedFiles::packed(), options);
    const auto start = std::chrono::steady_clock::now();
    auto answer = http_call(host.call("account_status", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(answer.body, R"({"ok":false,"error":"Command account_status ended without an answer"})");
    release.count_down();
    // The late answer goes nowhere; the next call is answered as usual.
    EXPECT_EQ(http_call(host.call("account_status", "")).body, R"({"ok":true,"value":"late"})");
}

// A few paths are answered by the server's own thread as it reads the call;
// a long list goes to the pool, and the calls behind it are answered meanwhile.
TEST(BridgeCalls, AShortPathQueryIsAnsweredWhereItWasReadALongOneOnThePool) {
    std::latch release(1);
    std::mutex mutex;
    std::vector<std::string> threads;
    auto table = test_support::table_without_state();
    table.attach("paths_exist", [&](const Args& args) -> CommandResult {
        char name[32] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        {
            std::lock_guard lock(mutex);
            threads.emplace_back(name);
        }
        if (args.texts("paths").size() > 100) release.wait();
        return Json(args.texts("paths").size());
    });
    InProcessBridge host(std::move(table), EmbeddedFiles::packed());
    // Idle pool threads started from here, so that they carry this thread's
    // name rather than the server thread's (a new thread inherits its
    // starter's name).
    {
        std::latch all_started(4);
        std::vector<std::future<void>> warm;
        for (int i = 0; i < 4; ++i) warm.push_back(host.runtime.spawn_blocking([&] { all_started.arrive_and_wait(); }));
        for (auto& w : warm) w.get();
    }
    char own_name[32] = {};
    ::pthread_getname_np(::pthread_self(), own_name, sizeof own_name);
    Json many = Json::array();
    for (int i = 0; i < 1000; ++i) many.push_back(fmt::format("/ruta/larga/{}", i));
    auto long_call = std::async(std::launch::async, [&] {
        return http_call(host.call("paths_exist", Json{{"paths", many}}.dump())).body;
    });
    for (int i = 0; i < 50 && [&] { std::lock_guard lock(mutex); return threads.empty(); }(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(http_call(host.call("paths_exist", R"({"paths":["/","/no"]})")).body, R"({"ok":true,"value":2})");
    release.count_down();
    EXPECT_EQ(long_call.get(), R"({"ok":true,"value":1000})");
    std::lock_guard lock(mutex);
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], own_name);
    EXPECT_EQ(threads[1], "savrun-http");
}

TEST(BridgeCalls, NestingPastTheBoundIsRefusedAsArguments) {
    InProcessBridge host(test_support::table_without_state(), EmbeddedFiles::packed());
    for (std::size_t depth : {513u, 50000u, 1000000u}) {
        std::string body = R"({"agent":"claude","identity":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        auto answer = http_call(host.call("agent_api_key_clear", body));
        EXPECT_EQ(answer.status, 200) << depth;
        EXPECT_EQ(answer.body,
                  R"({"ok":false,"error":"invalid args `agent` for command `agent_api_key_clear`: command )"
                  R"(agent_api_key_clear expected a value for key agent but the IPC call used a bytes payload"})")
            << depth;
    }
    // Within the bound the value is read as JSON, and refused for its kind.
    std::string shallow = R"({"agent":"claude","identity":)" + std::string(500, '[') + std::string(500, ']') + "}";
    auto answer = Json::parse(http_call(host.call("agent_api_key_clear", shallow)).body);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
        "invalid args `identity` for command `agent_api_key_clear`: "))
        << answer;
}

TEST(PageMessages, NestingPastTheBoundStillReachesTheCommandAsBytes) {
    const std::string text = R"({"id":9,"cmd":"agent_api_key_clear","args":{"agent":"claude","identity":)" +
                             std::string(50000, '[') + std::string(50000, ']') + "}}";
    auto message = parse_page_message(text);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 9u);
    EXPECT_EQ(message->command, "agent_api_key_clear");
    ASSERT_TRUE(std::holds_alternative<RawBytes>(message->args));
    EXPECT_EQ(std::get<RawBytes>(message->args).data, text);
}

