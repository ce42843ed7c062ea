#include "shell/http_server.h"

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <future>
#include <mutex>
#include <latch>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/echo_server.h"
#include "shell/http_client.h"
#include "shell/raw_http.h"
#include "shell/table_without_state.h"
#include "shell/window_page.h"

using namespace savrun::shell;
using namespace std::chrono_literals;
using test_support::EchoServer;
using test_support::http_call;
using test_support::HttpRequest;
using test_support::RawConnection;
using test_support::status_of;

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (auto* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

}  // namespace

TEST(HttpServer, ARefusedRequestsBodyIsNeverRead) {
    EchoServer echo;
    RawConnection conn(echo.port());
    // A head that announces 64 MiB, and no body: the refusal comes at once.
    const auto sent = std::chrono::steady_clock::now();
    conn.send("POST /x HTTP/1.1\r\nHost: a\r\nAuthorization: no\r\nContent-Length: 67108864\r\n\r\n");
    auto answer = conn.receive(3s, "Unauthorized");
    EXPECT_EQ(status_of(answer), 401) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(echo.bodies_read, 0);
}

TEST(HttpServer, TheHeadAndTheBodyHaveTimeLimits) {
    http::Limits limits;
    limits.head_timeout = 400ms;
    limits.body_grace = 400ms;
    EchoServer echo(limits);
    // One byte at a time keeps no connection beyond the head's limit.
    RawConnection trickle(echo.port());
    std::string answer;
    const auto start = std::chrono::steady_clock::now();
    for (char c : std::string("GET /slow HTTP/1.1\r\nHost: a\r\n")) {
        if (!trickle.send(std::string(1, c))) break;
        answer += trickle.receive(60ms);
        if (!answer.empty()) break;
    }
    answer += trickle.receive(2s);
    EXPECT_EQ(status_of(answer), 408) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    RawConnection slow_body(echo.port());
    slow_body.send("POST /x HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\nContent-Length: 100\r\n\r\nabc");
    EXPECT_EQ(status_of(slow_body.receive(3s, "\r\n\r\n")), 408);
    EXPECT_EQ(echo.bodies_read, 0);
}

TEST(HttpServer, TricklingConnectionsLeaveRoomForTrustedRequests) {
    EchoServer echo;
    std::vector<RawConnection> trickles;
    for (int i = 0; i < 70; ++i) {
        trickles.emplace_back(echo.port());
        trickles.back().send("GET /");
    }
    std::this_thread::sleep_for(100ms);
    RawConnection trusted(echo.port());
    trusted.send("GET /mine HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\n\r\n");
    auto answer = trusted.receive(3s, "GET /mine");
    EXPECT_EQ(status_of(answer), 200) << answer;

    // Once trusted, its connection keeps its slot however many others come.
    std::vector<RawConnection> more;
    for (int i = 0; i < 70; ++i) {
        more.emplace_back(echo.port());
        more.back().send("GET /");
    }
    std::this_thread::sleep_for(100ms);
    trusted.send("GET /again HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_of(trusted.receive(3s, "GET /again")), 200);
}

// Untrusted clients that pipeline large answers and never read them fill
// the untrusted share; a new connection still gets a slot kept for trusted
// ones while its head is read, and keeps it when the head is trusted.
TEST(HttpServer, UntrustedClientsThatNeverReadLeaveRoomForTrustedOnes) {
    const std::string large(1024 * 1024, 'x');
    http::Handler handler;
    handler.check_head = [](const http::Request& head) -> http::HeadVerdict {
        return {std::nullopt, head.header("authorization") == "yes"};
    };
    handler.handle = [&](http::Request request, http::Reply reply) {
        reply.send({200, {}, request.path == "/large" ? large : request.path});
    };
    http::Limits limits;
    limits.max_connections = 12;
    limits.kept_for_trusted = 4;
    auto started = http::Server::start(0, std::move(handler), limits);
    ASSERT_TRUE(started);
    auto server = std::move(*started);
    std::string pipelined;
    for (int i = 0; i < 4; ++i) pipelined += "GET /large HTTP/1.1\r\nHost: a\r\n\r\n";
    // The untrusted share (8) fills with senders stuck on their answers.
    std::vector<RawConnection> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.emplace_back(server->port(), 1024);
        ASSERT_TRUE(stuck.back().send(pipelined));
        ASSERT_TRUE(stuck.back().readable(5s)) << i;
    }
    // More of them are turned away once their head shows they are untrusted.
    for (int i = 0; i < 4; ++i) {
        RawConnection more(server->port(), 1024);
        more.send(pipelined);
        EXPECT_EQ(status_of(more.receive(5s, "\r\n")), 503) << i;
    }
    // Trusted newcomers fill the kept slots, one after the other.
    std::vector<RawConnection> trusted;
    for (int i = 0; i < 4; ++i) {
        trusted.emplace_back(server->port());
        trusted.back().send("GET /mine HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\n\r\n");
        const auto answer = trusted.back().receive(5s, "/mine");
        EXPECT_EQ(status_of(answer), 200) << i << ": " << answer;
    }
}

TEST(HttpServer, ConnectionsTakeNoThreadOfTheirOwn) {
    EchoServer echo;
    const auto before = thread_count();
    std::vector<RawConnection> open;
    for (int i = 0; i < 40; ++i) {
        open.emplace_back(echo.port());
        open.back().send("GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    }
    for (auto& conn : open) EXPECT_EQ(status_of(conn.receive(3s, "GET /a")), 200);
    EXPECT_LE(thread_count(), before + 1);
}

// Kept-alive trusted connections are spread over the request loops after
// their first answer, so that their calls are answered side by side.
TEST(HttpServer, TrustedKeptAliveConnectionsAreAnsweredSideBySide) {
    constexpr int kLoops = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most_inside = 0;
    std::set<std::thread::id> threads;
    http::Handler handler;
    handler.check_head = [](const http::Request& head) -> http::HeadVerdict {
        return {std::nullopt, head.header("authorization") == "yes"};
    };
    handler.handle = [&](http::Request request, http::Reply reply) {
        if (request.path == "/together") {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            most_inside = std::max(most_inside, ++inside);
            changed.notify_all();
            // Every loop's call is inside at once, or the wait ends.
            changed.wait_for(lock, 3s, [&] { return most_inside == kLoops; });
            --inside;
        }
        reply.send({200, {}, request.path});
    };
    auto started = http::Server::start(0, std::move(handler), {.request_loops = kLoops});
    ASSERT_TRUE(started);
    auto& server = *started;
    std::vector<RawConnection> conns;
    for (int i = 0; i < kLoops; ++i) {
        conns.emplace_back(server->port());
        conns.back().send("GET /first HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\n\r\n");
        ASSERT_EQ(status_of(conns.back().receive(3s, "/first")), 200);
    }
    for (auto& conn : conns) conn.send("GET /together HTTP/1.1\r\nHost: a\r\n\r\n");
    for (auto& conn : conns) EXPECT_EQ(status_of(conn.receive(5s, "/together")), 200);
    std::lock_guard lock(mutex);
    EXPECT_EQ(most_inside, kLoops);
    EXPECT_EQ(threads.size(), std::size_t{kLoops});
}

TEST(HttpServer, PipelinedAndKeptAliveRequestsAreAnsweredInOrder) {
    EchoServer echo;
    RawConnection conn(echo.port());
    conn.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nPOST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
              "GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto answer = conn.receive(3s);
    auto one = answer.find("GET /one"), two = answer.find("POST /two"), three = answer.find("GET /three");
    ASSERT_NE(three, std::string::npos) << answer;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_TRUE(conn.closed());
}

TEST(HttpServer, ManyPipelinedRequestsAnsweredHereAndElsewhereKeepTheirOrder) {
    // Every third request is answered from another thread, the others on
    // the server's own thread while it reads them.
    std::vector<std::thread> answering;
    std::mutex mutex;
    http::Handler handler;
    handler.handle = [&](http::Request request, http::Reply reply) {
        http::Response response{200, {}, request.path};
        if (request.path.ends_with("/elsewhere")) {
            std::lock_guard lock(mutex);
            answering.emplace_back([reply = std::move(reply), response = std::move(response)]() mutable {
                std::this_thread::sleep_for(1ms);
                reply.send(std::move(response));
            });
            return;
        }
        reply.send(std::move(response));
    };
    auto started = http::Server::start(0, std::move(handler));
    ASSERT_TRUE(started);
    auto server = std::move(*started);

    constexpr int kRequests = 3000;
    std::string pipelined;
    for (int i = 0; i < kRequests; ++i)
        pipelined += fmt::format("GET /{}/{} HTTP/1.1\r\nHost: a\r\n{}\r\n", i, i % 3 == 0 ? "elsewhere" : "here",
                                 i + 1 == kRequests ? "Connection: close\r\n" : "");
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send(pipelined));
    const auto answer = conn.receive(20s);
    EXPECT_TRUE(conn.closed());
    std::size_t at = 0;
    for (int i = 0; i < kRequests; ++i) {
        const auto body = fmt::format("/{}/{}", i, i % 3 == 0 ? "elsewhere" : "here");
        const auto found = answer.find("\r\n\r\n" + body, at);
        ASSERT_NE(found, std::string::npos) << "answer " << i << " missing or out of order";
        at = found + body.size();
    }
    server->stop();
    std::lock_guard lock(mutex);
    for (auto& thread : answering) thread.join();
}

// A reply moved into another by assignment answers the request it was for,
// whether the answer is given on the server's thread or on another.
TEST(HttpServer, AReplyMovedByAssignmentAnswersItsOwnRequest) {
    std::vector<std::thread> answering;
    std::mutex mutex;
    http::Handler handler;
    handler.handle = [&](http::Request request, http::Reply reply) {
        http::Reply moved;
        moved = std::move(reply);
        http::Response response{200, {}, request.path};
        if (request.path == "/elsewhere") {
            std::lock_guard lock(mutex);
            answering.emplace_back([moved = std::move(moved), response = std::move(response)]() mutable {
                moved.send(std::move(response));
            });
            return;
        }
        moved.send(std::move(response));
    };
    auto started = http::Server::start(0, std::move(handler));
    ASSERT_TRUE(started);
    auto server = std::move(*started);
    RawConnection conn(server->port());
    for (const char* path : {"/here", "/elsewhere", "/here", "/elsewhere"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(conn.send(fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path)));
        const auto answer = conn.receive(5s, std::string("\r\n\r\n") + path);
        EXPECT_EQ(status_of(answer), 200) << answer;
        EXPECT_NE(answer.find(std::string("\r\n\r\n") + path), std::string::npos) << answer;
    }
    server->stop();
    std::lock_guard lock(mutex);
    for (auto& thread : answering) thread.join();
}

namespace {

std::string brotli(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

struct InProcessBridge {
    savrun::core::TaskRuntime runtime;
    EventHub events;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Bridge> bridge;

    InProcessBridge(CommandTable table, const EmbeddedFiles& files, BridgeOptions options = {}) {
        dispatcher = std::make_unique<Dispatcher>(std::move(table), runtime);
        auto started = Bridge::start(0, *dispatcher, files, events, std::move(options));
        EXPECT_TRUE(started);
        bridge = std::move(*started);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(bridge->port()) + path;
    }
    HttpRequest call(const std::string& name, const std::string& body) const {
        return {"POST", url("/ipc/" + name), {"Authorization: Bearer " + bridge->token()}, body, 10000, {}};
    }
};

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

TEST(HttpServer, WritesPastTheMemorysRoomWaitInAFileAndArriveInOrder) {
    std::shared_ptr<http::Stream> stream;
    std::latch opened(1);
    http::Handler handler;
    handler.handle = [&](http::Request, http::Reply reply) {
        http::StreamOptions options;
        options.max_queued_bytes = 64 * 1024;
        options.max_spilled_bytes = 64 * 1024 * 1024;
        options.lag_notice = "event: events-lost\ndata: {}\n\n";
        stream = reply.open_stream({200, {{"Content-Type", "text/event-stream"}}, {}}, std::move(options));
        opened.count_down();
    };
    auto server = http::Server::start(0, std::move(handler));
    ASSERT_TRUE(server);
    RawConnection client((*server)->port());
    client.send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    opened.wait();
    // 20 MB written while the client reads nothing, far past the memory's
    // room and the system's buffers: no write waits and none is dropped.
    constexpr int kFrames = 20'000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(stream->write(fmt::format("data: {:06} {}\n\n", i, std::string(1000, 'x'))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stream->end();
    const auto got = client.receive(30s);
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(got.find("events-lost"), std::string::npos);
    std::size_t at = got.find("data: ");
    int next = 0;
    for (; at != std::string::npos && next < kFrames; at = got.find("data: ", at + 1), ++next)
        ASSERT_EQ(got.substr(at + 6, 6), fmt::format("{:06}", next)) << "frame " << next;
    EXPECT_EQ(next, kFrames);
}

TEST(HttpServer, AStreamTooFarBehindIsToldAndGoesOn) {
    std::shared_ptr<http::Stream> stream;
    std::latch opened(1);
    http::Handler handler;
    handler.handle = [&](http::Request, http::Reply reply) {
        http::StreamOptions options;
        options.max_queued_bytes = 64 * 1024;
        options.lag_notice = "event: events-lost\ndata: {}\n\n";
        stream = reply.open_stream({200, {{"Content-Type", "text/event-stream"}}, {}}, std::move(options));
        opened.count_down();
    };
    auto server = http::Server::start(0, std::move(handler));
    ASSERT_TRUE(server);
    RawConnection client((*server)->port());
    client.send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    opened.wait();
    // Far more than the queue and the system's buffers hold, written while
    // the client reads nothing: no write waits, none ends the stream.
    const std::string frame = "data: " + std::string(1000, 'x') + "\n\n";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20'000; ++i) ASSERT_TRUE(stream->write(frame));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    auto seen = client.receive(10s, "events-lost");
    ASSERT_NE(seen.find("event: events-lost\ndata: {}\n\n"), std::string::npos);
    // Read on until the stream is quiet: while the writer ran ahead, the
    // queue may have filled again after a first notice, dropping more and
    // owing another, and a write then is rightly dropped too.
    for (int i = 0; i < 1000 && !client.receive(500ms).empty(); ++i) {
    }
    // What comes after the notice arrives.
    EXPECT_TRUE(stream->write("data: después\n\n"));
    seen = client.receive(5s, "después");
    EXPECT_NE(seen.find("data: después\n\n"), std::string::npos);
    EXPECT_FALSE(client.closed());
    stream->end();
    client.receive(5s);
    EXPECT_TRUE(client.closed());
}

// Open streams are sent from a loop of their own, and still hold their
// connection's slot until they close, whether their requests were trusted
// or not.
TEST(HttpServer, OpenStreamsHoldTheirConnectionSlotsUntilTheyClose) {
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        std::mutex mutex;
        std::vector<std::shared_ptr<http::Stream>> streams;
        http::Handler handler;
        handler.check_head = [trusted](const http::Request&) { return http::HeadVerdict{{}, trusted}; };
        handler.handle = [&](http::Request, http::Reply reply) {
            auto stream = reply.open_stream({200, {{"Content-Type", "text/event-stream"}}, {}}, {});
            stream->write("data: hola\n\n");
            std::lock_guard lock(mutex);
            streams.push_back(std::move(stream));
        };
        http::Limits limits;
        limits.max_connections = 3;
        limits.kept_for_trusted = 0;
        auto server = http::Server::start(0, std::move(handler), limits);
        ASSERT_TRUE(server);
        const auto open_stream = [&](RawConnection& conn) {
            conn.send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
            return conn.receive(3s, "hola").find("data: hola\n\n") != std::string::npos;
        };
        std::vector<RawConnection> open;
        for (int i = 0; i < 3; ++i) {
            open.emplace_back((*server)->port());
            EXPECT_TRUE(open_stream(open.back())) << i;
        }
        RawConnection refused((*server)->port());
        EXPECT_EQ(status_of(refused.receive(3s)), 503);

        {
            std::lock_guard lock(mutex);
            streams.front()->end();
        }
        open.front().receive(3s);
        EXPECT_TRUE(open.front().closed());
        RawConnection next((*server)->port());
        EXPECT_TRUE(open_stream(next));
    }
}
