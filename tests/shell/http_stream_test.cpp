// The loopback server's open streams: writes past the memory's room, a
// stream too far behind, and the slots streams hold.
#include "shell/http_server.h"

#include <latch>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/raw_http.h"

using namespace savrun::shell;
using namespace std::chrono_literals;
using test_support::RawConnection;
using test_support::status_of;

namespace {

// A server whose one client asked for a stream with these options, and the
// stream its handler opened.
struct OneStream {
    std::shared_ptr<http::Stream> stream;
    std::latch opened{1};
    std::unique_ptr<http::Server> server;
    std::optional<RawConnection> client;

    explicit OneStream(http::StreamOptions options) {
        http::Handler handler;
        handler.handle = [this, options](http::Request, http::Reply reply) mutable {
            stream = reply.open_stream({200, {{"Content-Type", "text/event-stream"}}, {}}, std::move(options));
            opened.count_down();
        };
        auto started = http::Server::start(0, std::move(handler));
        EXPECT_TRUE(started);
        server = std::move(*started);
        client.emplace(server->port());
        client->send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
        opened.wait();
    }
};

}  // namespace

TEST(HttpServer, WritesPastTheMemorysRoomWaitInAFileAndArriveInOrder) {
    http::StreamOptions options;
    options.max_queued_bytes = 64 * 1024;
    options.max_spilled_bytes = 64 * 1024 * 1024;
    options.lag_notice = "event: events-lost\ndata: {}\n\n";
    OneStream open(std::move(options));
    auto& stream = open.stream;
    auto& client = *open.client;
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
    http::StreamOptions options;
    options.max_queued_bytes = 64 * 1024;
    options.lag_notice = "event: events-lost\ndata: {}\n\n";
    OneStream open(std::move(options));
    auto& stream = open.stream;
    auto& client = *open.client;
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
