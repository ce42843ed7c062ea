/*
 * Runs the OAuth redirect listener on real loopback sockets and checks what the browser is
 * answered and what the waiting call returns. The fixture binds a port, hands the listener to a
 * second thread that waits for the redirect, and lets each test send requests from its own thread.
 * The HTTP reply comes back through the client, while the code or the failure text arrives through
 * a future that can be read once. Two tests at the end do without that thread: one lets the wait
 * run out, the other compares the result pages.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "account/accounts.h"
#include "account/oauth_sign_in.h"
#include "support/loopback_client.h"

namespace savrun::account {
namespace {

using namespace std::chrono_literals;

using savrun::testing::http_exchange;

std::string get(const std::string& target) { return savrun::testing::http_get(target); }

const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The failure text of a result, or what it held instead.
std::string failure_of(const Result<std::string>& result) {
    return result ? "no failure: " + *result : result.error().into_string();
}

class RedirectListener : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so the real one must be read before the listener
    // is moved into the thread. That thread uses accounts_, so it has to end before the fixture is
    // destroyed.
    void SetUp() override {
        auto listener = platform::LoopbackListener::bind(0, 128);
        ASSERT_TRUE(listener);
        port_ = listener->port();
        result_ = std::async(std::launch::async, [this, l = std::move(*listener)]() mutable {
            return receive_oauth_redirect(accounts_, std::move(l), 20s);
        });
    }
    void TearDown() override {
        // get() leaves the future invalid, so this runs only when a test never took the answer or
        // stopped early. Without the cancel the wait could last the full 20 seconds.
        if (result_.valid()) {
            accounts_.sign_ins.raise_oauth_cancel();
            result_.wait();
        }
    }

    Accounts accounts_;
    std::uint16_t port_ = 0;
    std::future<Result<std::string>> result_;
};

TEST_F(RedirectListener, OtherPathsGet404AndTheWaitGoesOnUntilTheCode) {
    EXPECT_EQ(http_exchange(port_, get("/favicon.ico")), k404);
    EXPECT_EQ(http_exchange(port_, get("/auth/callback/?code=nope")), k404);
    EXPECT_EQ(result_.wait_for(0ms), std::future_status::timeout);

    auto reply = http_exchange(port_, get("/auth/callback?code=abc&state=x"));
    ASSERT_TRUE(reply);
    const std::string page = oauth_result_page(true);
    EXPECT_EQ(page.size(), 265u);
    EXPECT_EQ(*reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 265\r\n"
                      "Connection: close\r\n\r\n" +
                          page);
    EXPECT_EQ(result_.get().value(), "abc");
}

TEST_F(RedirectListener, ACodeWinsOverAnError) {
    (void)http_exchange(port_, get("/auth/callback?error=access_denied&code=c%2B1+x"));
    // The code is form-decoded: %2B becomes a plus sign and the bare plus a space, so "c%2B1+x"
    // reads "c+1 x".
    EXPECT_EQ(result_.get().value(), "c+1 x");
}

TEST_F(RedirectListener, ARedirectWithAnErrorEndsWithItsSpanishText) {
    auto reply = http_exchange(port_, get("/auth/callback?error=server_error&error_description=Unsupported+provider"));
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("<h2>No se pudo entrar</h2>"), std::string::npos);
    EXPECT_EQ(failure_of(result_.get()), "Ese acceso (Google o GitHub) no está activado en Supabase todavía");
}

TEST_F(RedirectListener, ARedirectWithoutCodeOrError) {
    (void)http_exchange(port_, get("/auth/callback?state=x"));
    EXPECT_EQ(failure_of(result_.get()), "El proveedor no devolvió el código de acceso");
}

TEST_F(RedirectListener, ListensOn127001Only) {
    // Another loopback address of the same machine finds nobody.
    EXPECT_FALSE(http_exchange(port_, get("/auth/callback?code=x"), "127.0.0.2"));
    // The redirect sent to the other address must not have ended the wait either.
    EXPECT_EQ(result_.wait_for(300ms), std::future_status::timeout);
}

TEST_F(RedirectListener, ACancelEndsTheWaitWithinAPollInterval) {
    // Gives the listener's thread time to be inside its wait, so that the cancel interrupts a poll
    // already running.
    std::this_thread::sleep_for(300ms);
    const auto raised = std::chrono::steady_clock::now();
    cancel_oauth_sign_in(accounts_);
    ASSERT_EQ(result_.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 350ms);
    EXPECT_EQ(failure_of(result_.get()), "Cancelado");
    EXPECT_FALSE(accounts_.oauth.listening());
}

TEST(RedirectListenerLife, EndsAfterItsLifeAndFreesThePort) {
    Accounts accounts;
    auto listener = platform::LoopbackListener::bind(0, 128);
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    auto result = receive_oauth_redirect(accounts, std::move(*listener), 500ms);
    EXPECT_EQ(failure_of(result), "Se acabó el tiempo para entrar; vuelve a intentarlo");
    // Binding the same port again works only if the listener was closed when the call returned.
    EXPECT_TRUE(platform::LoopbackListener::bind(port, 128));
}

TEST(OAuthResultPage, FailurePageOnlyChangesTheHeading) {
    std::string page = oauth_result_page(true);
    page.replace(page.find("Listo"), 5, "No se pudo entrar");
    EXPECT_EQ(page, oauth_result_page(false));
    EXPECT_TRUE(oauth_result_page(true).starts_with("<!doctype html><meta charset=utf-8><title>Savrun</title>"));
}

}  // namespace
}  // namespace savrun::account
