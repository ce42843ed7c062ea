// The loopback receiver of an MCP server's OAuth connection, driven by a raw
// TCP client on a listener of the system's choice of port.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/oauth_receiver.h"
#include "support/loopback_client.h"

namespace savrun::mcp {
namespace {

using namespace std::chrono_literals;
using savrun::testing::http_exchange;
using savrun::testing::http_get;

const std::string kState = "0123456789abcdefghijABCDEFGHIJ-_";
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string failure_of(const Result<std::string>& result) {
    return result ? "no failure: " + *result : result.error().into_string();
}

std::string page_answer(bool success) {
    const std::string page = oauth_callback_page(success);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

class CodeReceiver : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds life = 30s, std::chrono::milliseconds receive_timeout = 5s) {
        auto listener = platform::LoopbackListener::bind(0, 128);
        ASSERT_TRUE(listener);
        port_ = listener->port();
        result_ = std::async(std::launch::async, [this, l = std::move(*listener), life, receive_timeout]() mutable {
            return receive_authorization_code(kState, std::move(l), cancel_, life, receive_timeout);
        });
    }
    void SetUp() override { start(); }
    void TearDown() override {
        if (result_.valid()) {
            cancel_.raise();
            result_.wait();
        }
    }
    bool waiting() { return result_.wait_for(0ms) == std::future_status::timeout; }

    OAuthCancel cancel_;
    std::uint16_t port_ = 0;
    std::future<Result<std::string>> result_;
};

TEST_F(CodeReceiver, OtherPathsGet404AndTheCodeWithTheStateEndsTheWait) {
    EXPECT_EQ(http_exchange(port_, http_get("/favicon.ico")), k404);
    EXPECT_EQ(http_exchange(port_, http_get("/callback/?code=abc&state=" + kState)), k404);
    EXPECT_EQ(k404.size(), 64u);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(http_exchange(port_, http_get("/callback?code=abc&state=" + kState)), page_answer(true));
    EXPECT_EQ(result_.get().value(), "abc");
}

TEST_F(CodeReceiver, RequestsWithoutTheRightStateShowTheFailurePageAndTheWaitGoesOn) {
    // A code from an older attempt, an error without state, the state twice
    // (the first counts), a state of percent-encoded invalid UTF-8, and
    // what any local program or web page can send without the state (an
    // <img> of the callback): none of them decides.
    for (const std::string& request : std::vector<std::string>{
             http_get("/callback?code=abc&state=older"), http_get("/callback?error=x"),
             http_get("/callback?state=older&state=" + kState + "&code=abc"), http_get("/callback?state=%FF%FE&code=abc"),
             http_get("/callback"), http_get("/callback?x=1"), http_get("/callback?state=older"),
             http_get("/callback?state=" + kState.substr(1)), http_get("/callback?st"),
             "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"}) {
        EXPECT_EQ(http_exchange(port_, request), page_answer(false)) << request;
        EXPECT_TRUE(waiting()) << request;
    }
    // A second callback after the first gets nothing: the receiver is gone.
    EXPECT_EQ(http_exchange(port_, http_get("/callback?state=" + kState + "&code=")), page_answer(true));
    EXPECT_EQ(result_.get().value(), "");
    EXPECT_FALSE(http_exchange(port_, http_get("/callback?state=" + kState + "&code=b")));
}

TEST_F(CodeReceiver, TheOutcomesOfTheDecisionTable) {
    struct Case {
        std::string query;
        std::string outcome;
    };
    const Case cases[] = {
        {"state=" + kState + "&error=access_denied&error_description=El+usuario+cancel%C3%B3",
         "[MCP_OAUTH_AUTHORIZATION_REJECTED] El servicio rechazó la conexión: El usuario canceló"},
        {"state=" + kState + "&error=access_denied", "[MCP_OAUTH_AUTHORIZATION_REJECTED] El servicio rechazó la conexión: access_denied"},
        {"state=" + kState + "&error_description=%FF", "[MCP_OAUTH_AUTHORIZATION_REJECTED] El servicio rechazó la conexión: \xEF\xBF\xBD"},
        {"state=" + kState, "[MCP_OAUTH_CODE_MISSING] El servicio no devolvió el código de acceso"},
    };
    for (const auto& c : cases) {
        if (!result_.valid()) start();
        const std::string target = c.query.empty() ? "/callback" : "/callback?" + c.query;
        EXPECT_EQ(http_exchange(port_, http_get(target)), page_answer(false)) << target;
        EXPECT_EQ(failure_of(result_.get()), c.outcome) << target;
    }
}

TEST_F(CodeReceiver, AHugeRequestIsJudgedOnItsFirstRead) {
    std::string head = "GET /callback?code=big&state=" + kState + " HTTP/1.1\r\nX-Pad: ";
    head += std::string(1 << 20, 'a');
    // The answer may come before the whole megabyte is sent; the send stops
    // when the receiver closes.
    int fd = savrun::testing::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::close(fd);
    EXPECT_EQ(result_.get().value(), "big");
}

TEST_F(CodeReceiver, ManyConnectionsAreEachAnsweredAndTheWaitGoesOn) {
    // Bursts that fit the listener's backlog of 128, each served before the next.
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 120; ++i) {
            int fd = savrun::testing::connect_loopback(port_);
            ASSERT_GE(fd, 0) << burst << " " << i;
            ::close(fd);
        }
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(waiting());
    EXPECT_EQ(http_exchange(port_, http_get("/callback?code=after&state=" + kState)), page_answer(true));
    EXPECT_EQ(result_.get().value(), "after");
}

TEST_F(CodeReceiver, PartialRequestLinesAreDroppedUnansweredAndDecideNothing) {
    // Each must give up within its receive time, so it is short here.
    cancel_.raise();
    result_.wait();
    cancel_.clear();
    start(30s, 150ms);
    struct Case {
        const char* name;
        int clients;
        // The bytes sent, one piece at a time, with a pause between pieces.
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"forty clients that send the start of a callback and stop", 40, {"GET /callback?st"}},
        {"the whole target without its line end", 1, {"GET /callback?code=abc&state=" + kState + " HTTP/1.1"}},
        {"a line that trickles in slower than the receive time", 1, {"GET /cal", "lback?co", "de=x&sta", "te=y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> clients;
        for (int i = 0; i < c.clients; ++i) {
            const int fd = savrun::testing::connect_loopback(port_);
            ASSERT_GE(fd, 0);
            clients.push_back(fd);
        }
        std::thread sender([&] {
            for (const auto& piece : c.pieces) {
                for (int fd : clients) (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(60ms);
            }
        });
        // Each is closed unanswered once its time is up.
        for (int fd : clients) {
            EXPECT_EQ(savrun::testing::read_to_end(fd), "");
            ::close(fd);
        }
        sender.join();
        EXPECT_TRUE(waiting());
    }
    EXPECT_EQ(http_exchange(port_, http_get("/callback?code=last&state=" + kState)), page_answer(true));
    EXPECT_EQ(result_.get().value(), "last");
}

// Clients that send half a request line and wait hold only themselves:
// the browser's redirect behind them is answered at once, past the cap on
// connections read at once too.
TEST_F(CodeReceiver, SlowClientsHoldOnlyThemselves) {
    for (int count : {20, 100}) {
        SCOPED_TRACE(count);
        if (result_.valid()) {
            cancel_.raise();
            result_.wait();
            cancel_.clear();
        }
        start(30s, 3s);
        std::vector<int> slow;
        for (int i = 0; i < count; ++i) {
            const int fd = savrun::testing::connect_loopback(port_);
            ASSERT_GE(fd, 0);
            (void)::send(fd, "GET /callback?st", 16, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        std::this_thread::sleep_for(100ms);
        auto redirect = std::async(std::launch::async, [this] {
            return http_exchange(port_, http_get("/callback?code=quick&state=" + kState));
        });
        const auto answered = redirect.wait_for(2s);
        for (int fd : slow) ::close(fd);
        ASSERT_EQ(answered, std::future_status::ready);
        EXPECT_EQ(redirect.get(), page_answer(true));
        EXPECT_EQ(result_.get().value(), "quick");
    }
}

TEST_F(CodeReceiver, ARequestLineInSeveralPiecesIsJudgedWhole) {
    const int fd = savrun::testing::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    for (const std::string& piece :
         std::vector<std::string>{"GET /callback?code=pie", "ces&state=" + kState, " HTTP/1.1\r\n\r\n"}) {
        (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(savrun::testing::read_to_end(fd), page_answer(true));
    ::close(fd);
    EXPECT_EQ(result_.get().value(), "pieces");
}

TEST_F(CodeReceiver, ACancelEndsTheWaitEvenWhileConnectionsKeepArriving) {
    std::atomic<bool> stop{false};
    std::thread visitor([&] {
        while (!stop) (void)http_exchange(port_, http_get("/favicon.ico"));
    });
    std::this_thread::sleep_for(300ms);
    cancel_.raise();
    const auto ended = result_.wait_for(3s);
    stop = true;
    visitor.join();
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(failure_of(result_.get()), "[MCP_OAUTH_CANCELLED] Cancelado");
    EXPECT_TRUE(cancel_.requested());
}

TEST(CodeReceiverLimits, ASilentConnectionGets404AfterItsReceiveTimeAndTheDeadlineEndsTheWait) {
    OAuthCancel cancel;
    auto listener = platform::LoopbackListener::bind(0, 128);
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    auto result = std::async(std::launch::async, [&, l = std::move(*listener)]() mutable {
        return receive_authorization_code(kState, std::move(l), cancel, 7s);
    });
    int silent = savrun::testing::connect_loopback(port);
    ASSERT_GE(silent, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(savrun::testing::read_to_end(silent), k404);
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(silent);
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 6500ms);
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(failure_of(result.get()),
              "[MCP_OAUTH_TIMEOUT] Se acabó el tiempo para autorizar; vuelve a intentarlo");
    // The listener is closed with the receiver.
    EXPECT_TRUE(platform::LoopbackListener::bind(port, 128));
}

TEST(CodeReceiverJob, RunsOnTheRuntimesBlockingPool) {
    OAuthCancel cancel;
    core::TaskRuntime runtime(2, 2);
    auto listener = platform::LoopbackListener::bind(0, 128);
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    auto code = spawn_code_receiver(runtime, kState, std::move(*listener), cancel);
    (void)http_exchange(port, http_get("/callback?code=c%2B1+x&state=" + kState));
    EXPECT_EQ(code.get().value(), "c+1 x");
}

TEST(CallbackPage, TheTwoVersions) {
    EXPECT_EQ(oauth_callback_page(true),
              "<!doctype html><meta charset=utf-8><title>Savrun</title><body "
              "style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#222\"><div "
              "style=\"text-align:center\"><h2>Conectado</h2><p>Ya puedes volver a Savrun y cerrar esta "
              "pestaña.</p></div>");
    EXPECT_NE(oauth_callback_page(false).find("<h2>No se pudo conectar</h2><p>Vuelve a Savrun e inténtalo de "
                                              "nuevo.</p>"),
              std::string::npos);
}

}  // namespace
}  // namespace savrun::mcp
