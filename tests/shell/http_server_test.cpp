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

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/echo_server.h"
#include "shell/raw_http.h"

using namespace savrun::shell;
using namespace std::chrono_literals;
using test_support::EchoServer;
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


// A loop reads a connection only as far as the system has bytes and then
// waits for the poller: a request that arrives in pieces, with pauses, on a
// kept-alive (and so moved) connection is still read whole and answered.
TEST(HttpServer, RequestsThatArriveInPiecesAreReadWhole) {
    const std::string request = "POST /piece HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\nContent-Length: 5\r\n\r\nhello";
    const std::size_t head_end = request.find("\r\n\r\n");
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {"inside the request line", {6}},
        {"inside a header", {20, 40}},
        {"before the blank line", {head_end + 2}},
        {"between the head and the body", {head_end + 4}},
        {"inside the body", {head_end + 6}},
        {"every few bytes", {5, 10, 15, 30, 45, 60, head_end + 1, head_end + 5, request.size() - 1}},
    };
    EchoServer echo({.request_loops = 3});
    for (const auto& c : cases) {
        RawConnection conn(echo.port());
        // Twice: the first answer on the accepting loop, the second on the
        // loop the connection moved to.
        for (int round = 0; round < 2; ++round) {
            std::size_t at = 0;
            for (std::size_t cut : c.cuts) {
                ASSERT_TRUE(conn.send(std::string_view(request).substr(at, cut - at))) << c.name;
                at = cut;
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_TRUE(conn.send(std::string_view(request).substr(at))) << c.name;
            const auto answer = conn.receive(5s, "POST /piece");
            EXPECT_EQ(status_of(answer), 200) << c.name << " round " << round << ": " << answer;
        }
    }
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

// The request loops start as kept-alive trusted connections need them: one
// such connection stays on the first loop, a second one takes one more
// loop, not all of them.
TEST(HttpServer, RequestLoopsFollowTheLiveConnections) {
    EchoServer echo({.request_loops = 8});
    // The first loop and the stream loop run; the others wait.
    const auto started = thread_count();
    std::vector<RawConnection> conns;
    for (std::size_t n = 1; n <= 2; ++n) {
        conns.emplace_back(echo.port());
        for (int i = 0; i < 3; ++i) {
            conns.back().send("GET /a HTTP/1.1\r\nHost: a\r\nAuthorization: yes\r\n\r\n");
            ASSERT_EQ(status_of(conns.back().receive(3s, "GET /a")), 200) << n << " " << i;
        }
        EXPECT_EQ(thread_count(), started + n - 1);
    }
}
