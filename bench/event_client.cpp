// A native event client of savrun-bridge for bench/run_throughput.mjs, so
// that the flood's figure is the bridge's rate into a client that is not
// the bound: one process, one blocking socket on /events, and per frame the
// work a page does per event (the frame cut out of the stream, the data of
// every event parsed whole by simdjson's DOM parser, as JSON.parse builds
// the whole value). Counts one run's "agent-output" lines, those out of
// order (each chunk starts with its number) and "events-lost" notices.
//
//   event_client <port> <token> <run id> <lines> [slow seconds]
//
// With slow seconds, it first reads one frame's worth of bytes a second for
// that long (a page that draws one frame a second), then as fast as it can.
// Prints "connected" once the stream is open, "first" at the first line,
// then at the end one JSON
// line: the counts, the wall-clock times of the first and last line
// (milliseconds since 1970) and the CPU time this process spent from its
// connection to the last line. Ends at the last line, at the stream's end,
// or after 60 s without a byte.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <simdjson.h>

#include "loopback_connect.h"

namespace {

double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int connect_to(int port) {
    const int fd = connect_loopback(port);
    timeval idle{60, 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    return fd;
}

struct Counts {
    long received = 0;
    long out_of_order = 0;
    long lost_notices = 0;
    long unreadable = 0;
    double first_at = 0;
    double last_at = 0;
    double cpu_at_last = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: event_client <port> <token> <run id> <lines> [slow seconds]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const std::string run_id = argv[3];
    const long lines = std::atol(argv[4]);
    const int slow_seconds = argc > 5 ? std::atoi(argv[5]) : 0;

    const int fd = connect_to(port);
    if (fd < 0) {
        std::perror("connect");
        return 1;
    }
    const std::string ask = "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAccept: text/event-stream\r\n\r\n";
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return 1;

    // The stream's bytes not yet cut into frames, with simdjson's padding
    // readable past the end of what was read.
    std::vector<char> buffer(1 << 20);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool head_read = false;
    simdjson::dom::parser parser;
    Counts counts;
    double cpu_at_start = 0;
    // One frame's worth of the flood's events, about.
    constexpr std::size_t kFrameBytes = 320;
    const auto slow_until = std::chrono::steady_clock::now() + std::chrono::seconds(slow_seconds);

    while (counts.received < lines) {
        if (buffer.size() - end < 64 * 1024 + simdjson::SIMDJSON_PADDING) {
            // Move what is left to the front, or grow for a frame longer than
            // the room.
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            if (buffer.size() - end < 64 * 1024 + simdjson::SIMDJSON_PADDING) buffer.resize(buffer.size() * 2);
        }
        const bool slow = head_read && std::chrono::steady_clock::now() < slow_until;
        const std::size_t room = buffer.size() - end - simdjson::SIMDJSON_PADDING;
        const ssize_t got = ::recv(fd, buffer.data() + end, slow ? kFrameBytes : room, 0);
        if (got <= 0) break;
        end += static_cast<std::size_t>(got);
        std::string_view data(buffer.data() + begin, end - begin);
        if (!head_read) {
            const auto head_end = data.find("\r\n\r\n");
            if (head_end == std::string_view::npos) continue;
            if (!data.starts_with("HTTP/1.1 200")) {
                std::fprintf(stderr, "event_client: %.*s\n", static_cast<int>(head_end), data.data());
                return 1;
            }
            head_read = true;
            begin += head_end + 4;
            data.remove_prefix(head_end + 4);
            cpu_at_start = cpu_ms();
            std::printf("connected\n");
            std::fflush(stdout);
        }
        std::size_t from = 0;
        for (;;) {
            const auto frame_end = data.find("\n\n", from);
            if (frame_end == std::string_view::npos) break;
            const std::string_view frame = data.substr(from, frame_end - from);
            from = frame_end + 2;
            if (frame.starts_with("event: events-lost\n")) ++counts.lost_notices;
            // Comments (the stream's greeting, heartbeats) carry no data.
            const auto at = frame.find("data: ");
            if (at == std::string_view::npos) continue;
            // Every event's data is parsed, as a page parses every event it
            // listens to (the run's steps too), then only the run's text counts.
            const std::string_view text = frame.substr(at + 6);
            simdjson::dom::element payload;
            if (parser.parse(text.data(), text.size(), false).get(payload)) {
                ++counts.unreadable;
                continue;
            }
            if (!frame.starts_with("event: agent-output\n")) continue;
            std::string_view id;
            std::string_view chunk;
            if (payload["runId"].get(id) || id != run_id) continue;
            if (payload["chunk"].get(chunk)) {
                ++counts.unreadable;
                continue;
            }
            long number = -1;
            std::from_chars(chunk.data(), chunk.data() + std::min<std::size_t>(chunk.size(), 9), number);
            if (number != counts.received) ++counts.out_of_order;
            ++counts.received;
            counts.last_at = epoch_ms();
            if (counts.received == 1) {
                counts.first_at = counts.last_at;
                std::printf("first\n");
                std::fflush(stdout);
            }
            if (counts.received == lines) counts.cpu_at_last = cpu_ms();
        }
        begin += from;
        if (slow) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (counts.received < lines) counts.cpu_at_last = cpu_ms();
    ::close(fd);
    std::printf(
        "{\"received\":%ld,\"outOfOrder\":%ld,\"lostNotices\":%ld,\"unreadable\":%ld,\"firstEpoch\":%.3f,"
        "\"lastEpoch\":%.3f,\"cpuMs\":%.1f}\n",
        counts.received, counts.out_of_order, counts.lost_notices, counts.unreadable, counts.first_at, counts.last_at,
        counts.cpu_at_last - cpu_at_start);
    return 0;
}
