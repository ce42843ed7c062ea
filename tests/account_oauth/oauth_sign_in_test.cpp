// The browser sign-in against the stand-in, which plays the identity
// provider as well. The redirect ports are fixed, so these tests hold a
// lock on them while they run (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "account/oauth_sign_in.h"
#include "base/encoding.h"
#include "core/identity.h"
#include "platform/http.h"
#include "../account_live/live_fixture.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

using namespace std::chrono_literals;

// Stands in for the system browser: records the address and, when asked to,
// follows it the way a browser would (the authorize page's redirect, then
// the loopback listener).
class TestBrowser {
public:
    // The opener captures this object, so it stays registered only for the object's lifetime. It
    // records the address and returns without waiting for the visit, which runs on a thread of its
    // own, so the sign-in can go on to answer the listener.
    explicit TestBrowser(bool follow) : follow_(follow) {
        savrun::testing::LiveProcess::get().accounts().oauth.set_opener([this](const std::string& url) -> Result<void> {
            // The opener may run on another thread than the test, as in the cancel test, where the
            // whole flow is asynchronous.
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            if (follow_) visits_.push_back(std::async(std::launch::async, [url] { return visit(url); }));
            return {};
        });
    }
    ~TestBrowser() {
        // Unregistered before the wait, so that no new visit is added while the loop runs. A
        // future already read by last_page() is no longer valid and is skipped.
        savrun::testing::LiveProcess::get().accounts().oauth.set_opener(nullptr);
        for (auto& v : visits_)
            if (v.valid()) v.wait();
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The page the listener answered to the last visit.
    std::string last_page() {
        std::lock_guard lock(mutex_);
        // Waits for the visit to finish. get() empties the future, so a visit's page can be read
        // once; without visits the answer is an empty string.
        return visits_.empty() ? std::string() : visits_.back().get();
    }

private:
    static std::string visit(std::string url) {
        auto client = platform::make_http_client({});
        // At most three requests: the authorize page, the loopback listener it redirects to, and
        // one to spare. Each Location is used as it stands, so it has to be a full address.
        for (int hop = 0; hop < 3; ++hop) {
            auto response = client->send({"GET", url, {}, std::nullopt});
            // A failed request becomes text, so a page comparison in the test fails with the
            // reason in view.
            if (!response) return "error: " + response.error().text;
            auto location = response->header_values("location");
            if (response->status != 302 || location.empty()) return response->body;
            url = std::string(location[0]);
        }
        return "too many redirects";
    }

    bool follow_;
    mutable std::mutex mutex_;  // guards opened_ and visits_
    std::vector<std::string> opened_;
    std::vector<std::future<std::string>> visits_;
};

std::string redirect_of(const std::string& authorize) {
    // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole text is then taken as
    // the query.
    auto query = authorize.substr(authorize.find('?') + 1);
    return base::query_param(query, "redirect_to").value_or("");
}

class OAuthSignIn : public LiveAccount {
protected:
    void SetUp() override {
        LiveAccount::SetUp();
        // A skip or failure in the base SetUp returns only from that function. Going on would call
        // backend(), which may have nothing to dereference.
        if (IsSkipped() || HasFailure()) return;
        backend().set_settings({{"external", {{"google", true}, {"github", true}}}});
    }
};

TEST_F(OAuthSignIn, TheBrowserRoundTripSignsTheAccountIn) {
    const auto email = fresh_email("gina");
    backend().request("POST", "/__test/oauth", nlohmann::json{{"provider", "github"}, {"email", email}, {"name", "Gina"}});
    TestBrowser browser(true);
    auto user = account_oauth("github");
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ((*user)["email"], email);
    EXPECT_EQ((*user)["name"], "Gina");
    EXPECT_EQ(core::current_account()->user_id, (*user)["id"]);

    auto opened = browser.opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string& authorize = opened[0];
    // Only the start and the end of the address are compared, because the challenge between them
    // is not known in advance. The redirect names the first port, 41217, in percent-encoded form.
    EXPECT_TRUE(authorize.starts_with(backend().url() + "/auth/v1/authorize?provider=github&redirect_to="
                                      "http%3A%2F%2F127.0.0.1%3A41217%2Fauth%2Fcallback&code_challenge="))
        << authorize;
    EXPECT_TRUE(authorize.ends_with("&code_challenge_method=s256"));
    // Waits for the browser thread and checks that the page it received was the one for success.
    EXPECT_EQ(browser.last_page(), oauth_result_page(true));
    EXPECT_FALSE(accounts().oauth.listening());
}

TEST_F(OAuthSignIn, OnlyTheTwoProvidersWrittenInLowerCase) {
    TestBrowser browser(true);
    // Names are compared exactly: other capitals, an unknown provider and the empty string get the
    // same refusal, before a browser opens.
    for (const char* provider : {"Google", "GITHUB", "gitlab", ""}) {
        auto user = account_oauth(provider);
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().into_string(), "Proveedor de acceso no soportado");
    }
    EXPECT_TRUE(browser.opened().empty());
}

TEST_F(OAuthSignIn, AProviderSwitchedOffInTheBackendIsRefusedBeforeTheBrowser) {
    // Replaces the fixture's setting after SetUp, so the refusal shows that the sign-in asks the
    // backend about the provider before opening anything.
    backend().set_settings({{"external", {{"google", false}}}});
    TestBrowser browser(true);
    auto user = account_oauth("google");
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(), "El acceso con Google no está activado en Supabase (Authentication → Providers → Google: "
                            "actívalo y guarda)");
    EXPECT_TRUE(browser.opened().empty());
}

TEST_F(OAuthSignIn, ATakenPortSendsTheBrowserToTheNextOne) {
    // The listener stays bound until the test ends, which pushes the flow on to 41218.
    auto taken = platform::LoopbackListener::bind(41217, 16);
    ASSERT_TRUE(taken) << "port 41217 is in use by something else";
    TestBrowser browser(true);
    auto user = account_oauth("google");
    ASSERT_TRUE(user) << user.error().into_string();
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_EQ(redirect_of(browser.opened()[0]), "http://127.0.0.1:41218/auth/callback");
}

TEST_F(OAuthSignIn, AllThreePortsTakenOpensNoBrowser) {
    std::vector<platform::LoopbackListener> taken;
    for (auto port : kOAuthPorts) {
        auto listener = platform::LoopbackListener::bind(port, 16);
        ASSERT_TRUE(listener) << port;
        // Moving each listener into the vector keeps its port taken; left as a loop variable it
        // would be closed at the end of each turn.
        taken.push_back(std::move(*listener));
    }
    TestBrowser browser(true);
    auto user = account_oauth("google");
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(),
              "Los puertos 41217, 41218, 41219 están ocupados por otro programa; ciérralo o vuelve a intentar");
    EXPECT_TRUE(browser.opened().empty());
}

TEST_F(OAuthSignIn, ACancelEndsTheFlowQuietly) {
    TestBrowser browser(false);  // the user never comes back from the browser
    // account_oauth blocks until the browser returns or a cancel arrives, so it needs its own
    // thread. The future is declared after the browser and thus destroyed first, joining the flow
    // while the opener still exists.
    auto flow = std::async(std::launch::async, [] { return account_oauth("google"); });
    // Waits up to ten seconds for the listener, so that the cancel meets a flow that is really
    // waiting.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!accounts().oauth.listening() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(accounts().oauth.listening());
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(account_cancel_oauth());
    // The two-second limit keeps a stuck flow from passing as finished; the stricter limit of 400
    // ms, counted from just before the cancel, is checked next.
    ASSERT_EQ(flow.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 400ms);
    auto user = flow.get();
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(), "Cancelado");
    EXPECT_FALSE(core::current_account());
    // The port is free again for the next flow.
    EXPECT_TRUE(platform::LoopbackListener::bind(41217, 16));
}

TEST_F(OAuthSignIn, AFailingBrowserIsReported) {
    accounts().oauth.set_opener(
        [](const std::string&) -> Result<void> { return std::unexpected(base::AppError::plain("xdg-open: no")); });
    auto user = account_oauth("google");
    // Removed before the assertions, so a fatal failure cannot leave this opener behind for later
    // tests.
    accounts().oauth.set_opener(nullptr);
    ASSERT_FALSE(user);
    // The opener's own words do not reach the user; the flow answers with a general text instead.
    EXPECT_EQ(user.error().into_string(), "No se pudo abrir el navegador");
    EXPECT_TRUE(platform::LoopbackListener::bind(41217, 16)) << "the listening socket was closed";
}

TEST_F(OAuthSignIn, AnErrorFromTheProviderEndsWithItsSpanishText) {
    // The Spanish text follows from the description, which speaks of a rate limit, and not from
    // the code access_denied.
    backend().request("POST", "/__test/oauth",
                      nlohmann::json{{"provider", "google"}, {"error", "access_denied"},
                                     {"error_description", "Email rate limit exceeded"}});
    TestBrowser browser(true);
    auto user = account_oauth("google");
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(), "Demasiados intentos o correos seguidos; espera un minuto y vuelve a intentar");
    EXPECT_EQ(browser.last_page(), oauth_result_page(false));
}

}  // namespace
}  // namespace savrun::account
