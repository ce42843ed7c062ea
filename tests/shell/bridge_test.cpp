#include "support/http_responder.h"
#include "shell/bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "shell/table_without_state.h"

#include "core/burst.h"
#include "core/commands.h"
#include "core/identity.h"
#include "shell/app_config.h"
#include "shell/bridge_event_streams.h"
#include "shell/events.h"
#include "shell/http_client.h"
#include "shell/in_process_bridge.h"
#include "shell/raw_http.h"

using namespace savrun::shell;
using test_support::http_call;
using test_support::HttpRequest;
namespace fs = std::filesystem;

namespace {

// The savrun-bridge program, started with a private HOME.
class BridgeProcess {
public:
    explicit BridgeProcess(std::vector<std::string> args = {}) {
        home_ = fs::temp_directory_path() / ("savrun-bridge-test-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter()++));
        fs::create_directories(home_);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("HOME", home_.c_str(), 1);
            ::unsetenv("APPDATA");
            std::string program = std::string(SAVRUN_TEST_BIN_DIR) + "/../savrun-bridge";
            std::vector<char*> argv{program.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        // The first line, byte by byte so nothing after it is consumed.
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line_ += c;
    }
    ~BridgeProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    const std::string& line() const { return line_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return line_.substr(line_.find("http://")); }
    std::string token() const { return line_.substr(line_.find("#token=") + 7); }
    // Read without a std::regex: tests call it from several threads, and
    // compiling a regex writes the locale's shared cache unsynchronised.
    int port() const {
        const std::string_view address = "127.0.0.1:";
        return std::stoi(line_.substr(line_.find(address) + address.size()));
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Sends a signal and returns the exit status.
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string line_;
    bool waited_ = false;
};

HttpRequest post(const std::string& url, const std::string& body, const std::string& token) {
    HttpRequest r{"POST", url, {"Content-Type: application/json"}, body, 10000, {}};
    if (!token.empty()) r.headers.push_back("Authorization: Bearer " + token);
    return r;
}

}  // namespace

TEST(BridgeProgram, PrintsWhereItListensWithAFreshToken) {
    BridgeProcess first, second;
    std::regex line(R"(savrun-bridge listening on http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");
    EXPECT_TRUE(std::regex_match(first.line(), line)) << first.line();
    EXPECT_TRUE(std::regex_match(second.line(), line)) << second.line();
    EXPECT_NE(first.token(), second.token());
    EXPECT_NE(first.port(), second.port());
}

TEST(BridgeProgram, IpcNeedsTheTokenAndAnswersOkOrError) {
    BridgeProcess bridge;
    auto without = http_call(post(bridge.base() + "/ipc/chat_dir", "{}", ""));
    EXPECT_EQ(without.status, 401);
    auto wrong = http_call(post(bridge.base() + "/ipc/chat_dir", "{}", std::string(64, '0')));
    EXPECT_EQ(wrong.status, 401);
    auto events = http_call({"GET", bridge.base() + "/events", {}, {}, 2000, {}});
    EXPECT_EQ(events.status, 401);

    for (const std::string name : {"no_such_command", "local_sb_users_"}) {
        auto answer = http_call(post(bridge.base() + "/ipc/" + name, "{}", bridge.token()));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.body, R"({"ok":false,"error":"Command )" + name + R"( not found"})");
    }
    // The name is the path's bytes as sent, never decoded.
    auto spaced = http_call(post(bridge.base() + "/ipc/%20chat_dir", "{}", bridge.token()));
    EXPECT_EQ(spaced.body, R"({"ok":false,"error":"Command  chat_dir not found"})");
}

TEST(BridgeProgram, SecretsCommandsAnswerThroughIpc) {
    ASSERT_TRUE(savrun::core::set_current_account(std::nullopt));
    BridgeProcess bridge;
    // The bridge starts without an account, as the application does: the
    // body's own guard answers, not the dispatcher's "not found".
    auto present = http_call(post(bridge.base() + "/ipc/agent_api_key_present", R"({"agent":"claude"})", bridge.token()));
    EXPECT_EQ(present.status, 200);
    auto body = Json::parse(present.body);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"],
              as_error(savrun::core::agent_api_key_present(savrun::core::AgentKind::Claude, std::nullopt).error())
                  .into_string());

    auto refused = Json::parse(
        http_call(post(bridge.base() + "/ipc/agent_api_key_present", R"({"agent":"Claude"})", bridge.token())).body);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
        "invalid args `agent` for command `agent_api_key_present`: "));

    auto deleted = Json::parse(http_call(post(bridge.base() + "/ipc/mcp_secrets_delete",
                                              R"({"server":"jira","keys":["TOKEN"]})", bridge.token()))
                                   .body);
    EXPECT_EQ(deleted["ok"], false);
    EXPECT_NE(deleted["error"].get<std::string>().find("ACCOUNT_REQUIRED"), std::string::npos) << deleted;
}

TEST(BridgeProgram, ServesThePageWithThePolicyForEveryRoute) {
    BridgeProcess bridge;
    auto page = EmbeddedFiles::packed().get("/index.html");
    ASSERT_TRUE(page);
    for (const char* path : {"/", "/ajustes", "/index.html", "/x/y?z=1"}) {
        auto answer = http_call({"GET", bridge.base() + path, {}, {}, 10000, {}});
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, *page) << path;
        EXPECT_EQ(answer.header("Content-Type"), "text/html") << path;
        EXPECT_EQ(answer.header("Content-Security-Policy"), csp_text(false, inline_script_sources(*page))) << path;
    }
    for (const auto& entry : EmbeddedFiles::packed().entries()) {
        if (entry.path.ends_with(".html")) continue;
        auto answer = http_call({"GET", bridge.base() + std::string(entry.path), {}, {}, 10000, {}});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.size(), entry.length);
        EXPECT_EQ(answer.header("Content-Type"), entry.content_type);
        EXPECT_EQ(answer.header("Content-Security-Policy"), "");
    }
}

TEST(BridgeProgram, RefusesOtherHosts) {
    BridgeProcess bridge;
    auto port = std::to_string(bridge.port());
    struct Case {
        std::string host;
        long status;
    } cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"evil.example:" + port, 403},
        {"127.0.0.1", 403},         {"localhost:1", 403},        {"127.0.0.1:" + port + ".evil", 403},
    };
    for (const auto& c : cases) {
        auto answer = http_call({"GET", bridge.base() + "/", {"Host: " + c.host}, {}, 10000, {}});
        EXPECT_EQ(answer.status, c.status) << c.host;
        auto ipc = http_call({"POST", bridge.base() + "/ipc/chat_dir",
                              {"Host: " + c.host, "Authorization: Bearer " + bridge.token()}, "{}", 10000, {}});
        EXPECT_EQ(ipc.status, c.status) << c.host;
    }
}

TEST(BridgeProgram, ListensOnlyOnLoopbackAtTheGivenPort) {
    int port = savrun::testing::unused_loopback_port();
    BridgeProcess bridge({"--port", std::to_string(port)});
    EXPECT_EQ(bridge.port(), port);
    EXPECT_EQ(http_call({"GET", bridge.base() + "/", {}, {}, 5000, {}}).status, 200);
    // Bound to 127.0.0.1 itself, not to every address.
    auto elsewhere = http_call({"GET", "http://127.0.0.2:" + std::to_string(port) + "/", {}, {}, 2000, {}});
    EXPECT_NE(elsewhere.code, CURLE_OK);
    EXPECT_EQ(bridge.stop(SIGTERM), 0);
}

namespace {

// The resident memory of a process, in kB.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(BridgeProgram, HostileBodiesAreNeitherKeptNorFatal) {
    BridgeProcess bridge;
    const long before = resident_kb(bridge.pid());
    // Refused from the head: the bodies are never taken in.
    const std::string big(64 * 1024 * 1024, '[');
    std::vector<std::thread> senders;
    std::atomic<int> refused = 0;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
            if (http_call(post(bridge.base() + "/ipc/chat_dir", big, "")).status == 401) ++refused;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused, 8);
    EXPECT_LT(resident_kb(bridge.pid()) - before, 8 * 4 * 1024);

    // With the token: nesting is refused as soon as it passes the bound.
    for (const auto& body : {big, R"({"agent":"claude","identity":)" + std::string(50000, '[') + std::string(50000, ']') + "}",
                             R"({"agent":"claude","identity":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}"}) {
        auto answer = http_call(post(bridge.base() + "/ipc/agent_api_key_clear", body, bridge.token()));
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.starts_with(R"({"ok":false,"error":"invalid args `agent` for command `agent_api_key_clear`)"))
            << answer.body.substr(0, 200);
    }
    auto after = http_call(post(bridge.base() + "/ipc/no_such_command", "{}", bridge.token()));
    EXPECT_EQ(after.body, R"({"ok":false,"error":"Command no_such_command not found"})");
    // One copy of a body at a time, let go once answered.
    EXPECT_LT(resident_kb(bridge.pid()) - before, 200 * 1024);
}

TEST(BridgeProgram, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--port"}, {"--port", "x"}, {"--port", "70000"},
                                          {"--verbose"}}) {
        BridgeProcess bridge(args);
        EXPECT_EQ(bridge.line(), "");
        EXPECT_EQ(bridge.wait_exit(), 2);
    }
}

using InProcess = test_support::InProcessBridge;

TEST(Bridge, SyncCommandsRunOneAtATimeOnOneThread) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running = 0, most = 0;
    auto table = test_support::table_without_state();
    table.attach("ui_state_write", [&](const Args& args) -> CommandResult {
        int now = ++running;
        most = std::max(most.load(), now);
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return Json::array({args.text("json")});
    });
    InProcess host(std::move(table));
    std::vector<std::thread> clients;
    std::atomic<int> ok = 0;
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&, i] {
            auto answer = http_call(post(host.url("/ipc/ui_state_write"), R"({"json": "/p)" + std::to_string(i) + R"("})",
                                         host.bridge->token()));
            if (answer.body == R"({"ok":true,"value":["/p)" + std::to_string(i) + R"("]})") ++ok;
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(ok, 6);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(threads.size(), 1u);
}

TEST(Bridge, AsyncCommandsDoNotHoldTheMainThread) {
    std::latch release(1);
    auto table = test_support::table_without_state();
    table.attach("account_status", [&](const Args&) -> CommandResult {
        release.wait();
        return Json("slow");
    });
    table.attach("ui_state_read", [](const Args&) -> CommandResult { return Json("quick"); });
    InProcess host(std::move(table));
    std::string slow;
    std::thread waiting([&] { slow = http_call(post(host.url("/ipc/account_status"), "", host.bridge->token())).body; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(http_call(post(host.url("/ipc/ui_state_read"), "", host.bridge->token())).body,
              R"({"ok":true,"value":"quick"})");
    release.count_down();
    waiting.join();
    EXPECT_EQ(slow, R"({"ok":true,"value":"slow"})");
}

TEST(Bridge, BodyThatIsNotJsonIsABytesPayload) {
    auto table = test_support::table_without_state();
    table.attach("autostart_set", [](const Args&) -> CommandResult { return Json(nullptr); });
    InProcess host(std::move(table));
    auto answer = http_call(post(host.url("/ipc/autostart_set"), "\x01not json", host.bridge->token()));
    EXPECT_EQ(answer.body,
              R"({"ok":false,"error":"invalid args `enabled` for command `autostart_set`: command autostart_set )"
              R"(expected a value for key enabled but the IPC call used a bytes payload"})");
    auto array = http_call(post(host.url("/ipc/autostart_set"), "[true]", host.bridge->token()));
    EXPECT_EQ(array.body,
              R"({"ok":false,"error":"invalid args `enabled` for command `autostart_set`: command autostart_set )"
              R"(missing required key enabled"})");
}

TEST(Bridge, EventsReachEveryOpenStream) {
    InProcess host(test_support::table_without_state());
    std::atomic<int> connected = 0;
    auto listen = [&](std::string url, std::vector<std::string> headers) {
        std::string seen;
        HttpRequest request{"GET", url, headers, {}, 10000, [&](const std::string& piece) {
                                seen += piece;
                                if (seen == ": savrun\n\n") ++connected;
                                return seen.find("data:") == std::string::npos || seen.find("\n\n", seen.find("data:")) == std::string::npos;
                            }};
        auto result = http_call(request);
        return std::make_pair(result.header("Content-Type"), seen);
    };
    std::pair<std::string, std::string> by_query, by_header;
    std::thread a([&] { by_query = listen(host.url("/events?token=" + host.bridge->token()), {}); });
    std::thread b([&] { by_header = listen(host.url("/events"), {"Authorization: Bearer " + host.bridge->token()}); });
    for (int i = 0; i < 200 && connected < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(connected, 2);
    host.events.emit("agent-output", Json{{"runId", "r1"}, {"line", "hola\nadiós"}});
    a.join();
    b.join();
    for (const auto& [type, seen] : {by_query, by_header}) {
        EXPECT_EQ(type, "text/event-stream");
        EXPECT_EQ(seen, ": savrun\n\nevent: agent-output\ndata: {\"runId\":\"r1\",\"line\":\"hola\\nadiós\"}\n\n");
    }
}

TEST(Bridge, AnswersWithBytesThatAreNotUtf8StillArrive) {
    auto table = test_support::table_without_state();
    table.attach("ui_state_read", [](const Args&) -> CommandResult { return Json(std::string("a\xff")); });
    InProcess host(std::move(table));
    auto answer = http_call(post(host.url("/ipc/ui_state_read"), "{}", host.bridge->token()));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

namespace {

// The chunk of line `i`: its number first, then filler to about the size of
// an agent's line.
std::string numbered_chunk(int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%09d", i);
    return std::string(number) + std::string(91, 'x');
}

// The numbers of the "agent-output" frames in `seen`, in order.
std::vector<int> chunk_numbers(const std::string& seen) {
    std::vector<int> numbers;
    const std::string mark = "\"chunk\":\"";
    for (auto at = seen.find(mark); at != std::string::npos; at = seen.find(mark, at + 1))
        numbers.push_back(std::atoi(seen.substr(at + mark.size(), 9).c_str()));
    return numbers;
}

}  // namespace

TEST(Bridge, AClientThatReadsOneFramePerSecondStillGetsEveryLine) {
    InProcess host(test_support::table_without_state());
    test_support::RawConnection client(host.bridge->port());
    ASSERT_TRUE(client.connected());
    client.send("GET /events?token=" + host.bridge->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(host.bridge->port()) + "\r\n\r\n");
    std::string seen = client.receive(std::chrono::seconds(3), ": savrun\n\n");
    ASSERT_NE(seen.find(": savrun\n\n"), std::string::npos) << seen;

    // About 17 MB of frames: more than the system's socket buffers hold, so
    // most of the backlog waits in the bridge's queue.
    constexpr int kLines = 100'000;
    std::thread producer([&] {
        for (int i = 0; i < kLines; ++i)
            host.events.emit("agent-output", Json{{"runId", "r1"}, {"stream", "stdout"}, {"chunk", numbered_chunk(i)}});
    });
    // One frame's worth of bytes a second for 30 s.
    const auto frame = ("event: agent-output\ndata: " + Json{{"runId", "r1"}, {"stream", "stdout"}, {"chunk", numbered_chunk(0)}}.dump() + "\n\n").size();
    for (int second = 0; second < 30; ++second) {
        seen += client.receive_some(frame, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    producer.join();
    const std::string last = "\"chunk\":\"" + numbered_chunk(kLines - 1);
    // A slow machine (or an instrumented build) takes its time to send the rest.
    seen += client.receive(std::chrono::seconds(180), last);
    EXPECT_EQ(seen.find("events-lost"), std::string::npos);
    EXPECT_FALSE(client.closed());
    const auto numbers = chunk_numbers(seen);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(numbers[i], i);
}

TEST(Bridge, DroppedFilesAreInjectedOnlyWhenAskedFor) {
    InProcess closed(test_support::table_without_state());
    const std::string body = R"({"paths":["/tmp/junta.m4a","/tmp/otra.wav"]})";
    EXPECT_EQ(http_call(post(closed.url("/drop"), body, closed.bridge->token())).status, 404);
    EXPECT_EQ(http_call(post(closed.url("/drop"), body, "")).status, 401);

    BridgeOptions options;
    options.accept_drops = true;
    InProcess open(test_support::table_without_state(), options);
    std::atomic<bool> connected = false;
    std::string seen;
    std::thread listener([&] {
        HttpRequest request{"GET", open.url("/events?token=" + open.bridge->token()), {}, {}, 10000,
                            [&](const std::string& piece) {
                                seen += piece;
                                if (seen == ": savrun\n\n") connected = true;
                                return seen.find("\n\n", seen.find("data:")) == std::string::npos ||
                                       seen.find("data:") == std::string::npos;
                            }};
        http_call(request);
    });
    for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connected);
    for (const std::string bad : {std::string("[]"), std::string(R"({"paths":"/tmp/x"})"), std::string(R"({"paths":[1]})"),
                                  std::string("no es json")})
        EXPECT_EQ(http_call(post(open.url("/drop"), bad, open.bridge->token())).status, 400) << bad;
    std::string many = R"({"paths":[)";
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "\"/tmp/x\"";
    EXPECT_EQ(http_call(post(open.url("/drop"), many + "]}", open.bridge->token())).status, 400);
    EXPECT_EQ(http_call(post(open.url("/drop"), body, open.bridge->token())).status, 200);
    listener.join();
    EXPECT_EQ(seen, ": savrun\n\nevent: drag-drop\ndata: {\"paths\":[\"/tmp/junta.m4a\",\"/tmp/otra.wav\"]}\n\n");
}

TEST(Bridge, DroppedPathsThatAreNotUtf8AreReplaced) {
    EXPECT_EQ(file_drop_payload({"/tmp/a\xff.m4a"}).dump(), "{\"paths\":[\"/tmp/a\xef\xbf\xbd.m4a\"]}");
}

namespace {

// A stream that keeps each write it is given.
struct RecordedStream : savrun::shell::http::Stream {
    std::vector<std::string> writes;
    bool write(std::string bytes) override {
        writes.push_back(std::move(bytes));
        return true;
    }
    bool write_shared(std::shared_ptr<const std::string> bytes) override {
        writes.push_back(*bytes);
        return true;
    }
    bool ended() const override { return false; }
    void end() override {}
};

}  // namespace

// The events of one burst (one read of an agent's output) reach every
// stream as one write once the burst ends, in their order; an event outside
// a burst goes out at once.
TEST(BridgeEvents, TheEventsOfOneBurstGoOutAsOneWriteToEachStream) {
    auto events = std::make_shared<BridgeEventStreams>();
    auto first = std::make_shared<RecordedStream>();
    auto second = std::make_shared<RecordedStream>();
    events->add(first, ": hi\n\n");
    events->add(second, ": hi\n\n");
    {
        const savrun::core::Burst burst;
        events->emit_text("agent-output", R"({"n":1})");
        events->emit("agent-output", Json{{"n", 2}});
        events->emit_text("agent-output", R"({"n":3})");
        EXPECT_EQ(first->writes.size(), 1u);
    }
    events->emit_text("other", "{}");
    for (const auto& stream : {first, second}) {
        ASSERT_EQ(stream->writes.size(), 3u);
        EXPECT_EQ(stream->writes[1],
                  "event: agent-output\ndata: {\"n\":1}\n\n"
                  "event: agent-output\ndata: {\"n\":2}\n\n"
                  "event: agent-output\ndata: {\"n\":3}\n\n");
        EXPECT_EQ(stream->writes[2], "event: other\ndata: {}\n\n");
    }
}
