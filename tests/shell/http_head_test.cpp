// The head parser (shell/http_head.h), through the server that reads heads
// with it.
#include "shell/http_head.h"

#include <gtest/gtest.h>

#include "shell/echo_server.h"
#include "shell/raw_http.h"

using namespace savrun::shell;
using namespace std::chrono_literals;
using test_support::EchoServer;
using test_support::RawConnection;
using test_support::status_of;

TEST(HttpHead, MalformedHeadsAreRefusedBeforeTheHandlerSeesThem) {
    EchoServer echo;
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"G(T /x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: a\r\nAuthorization: no\r\n\r\n", 401},
        // An invalid method comes before every other check.
        {"G@T /x HTTP/1.1\r\nHost: a\r\nAuthorization: no\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 200},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2, 2\r\n\r\nab", 400},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"GET x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /x HTTP/2\r\nHost: a\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nBad Name: a\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        RawConnection conn(echo.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.head);
        EXPECT_EQ(status_of(conn.receive(2s, "\r\n\r\n")), c.status) << c.head;
    }
}


// A kept-alive connection's heads are read into the same buffers one after
// the other: each request's headers are its own, found whatever their case.
TEST(HttpHead, EachHeadOfAKeptAliveConnectionIsReadAfresh) {
    EchoServer echo;
    RawConnection conn(echo.port());
    ASSERT_TRUE(conn.connected());
    conn.send("GET /one HTTP/1.1\r\nHost: a\r\nAuthorization:   yes  \r\nX-Long-Header-Name: v\r\n\r\n");
    EXPECT_EQ(status_of(conn.receive(2s, "GET /one")), 200);
    conn.send("GET /two HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(status_of(conn.receive(2s, "GET /two")), 200);
    conn.send("GET /three HTTP/1.1\r\nhost: a\r\nAUTHORIZATION: no\r\n\r\n");
    EXPECT_EQ(status_of(conn.receive(2s, "\r\n\r\n")), 401);
}
