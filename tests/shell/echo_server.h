// A loopback server for the HTTP server's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "shell/http_server.h"

namespace savrun::shell::test_support {

// A server that answers every request with its own path, after checking the
// head the way the bridge does: "Authorization: yes" is trusted, "no" is
// refused with 401.
struct EchoServer {
    std::unique_ptr<http::Server> server;
    std::atomic<int> bodies_read = 0;

    explicit EchoServer(http::Limits limits = {}) {
        http::Handler handler;
        handler.check_head = [](const http::Request& head) -> http::HeadVerdict {
            auto auth = head.header("authorization");
            if (auth == "no") return {http::Response{401, {}, "Unauthorized"}, false};
            return {std::nullopt, auth == "yes"};
        };
        handler.handle = [this](http::Request request, http::Reply reply) {
            if (!request.body.empty()) ++bodies_read;
            reply.send({200, {{"Content-Type", "text/plain"}}, request.method + " " + request.path});
        };
        auto started = http::Server::start(0, std::move(handler), limits);
        EXPECT_TRUE(started);
        server = std::move(*started);
    }
    std::uint16_t port() const { return server->port(); }
};

}  // namespace savrun::shell::test_support
