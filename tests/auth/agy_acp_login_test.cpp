// Antigravity's sign-in through its ACP server, started as the window
// starts it: the scripted ACP server is installed as the server build's
// program (this system has no build of its own) with the route's "activo"
// switch on, so the sign-in finds, starts and talks to it as it would to
// the vendor's.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "acp/agy_build.h"
#include "acp/agy_login.h"
#include "acp/agy_login_internal.h"
#include "auth/commands.h"
#include "auth/login_fixture.h"
#include "support/start_up_hooks.h"

namespace savrun::auth {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using nlohmann::json;
using namespace std::chrono_literals;
using P = std::pair<std::string, std::string>;

const std::string kLink = "https://accounts.google.com/o/oauth2/auth?client=savrun&state=1";
const std::string kMarkerAndLink = std::string(acp::kAgyLoginMarker) + "  " + kLink + "  ";
const P kStarted{"login-output", std::string(acp::kAgyLoginStartText)};

class AgyAcpLoginTest : public LoginProgramsTest {
protected:
    void SetUp() override {
        savrun::testing::register_start_up_hooks();
        LoginProgramsTest::SetUp();
        source_.build = acp::testing::install_fake_agy_server(agy());
        source_.initialize_limit = 5s;
        source_.session_limit = 20s;
        std::ofstream(agy() / "activo") << "";
        fs::create_directories(profile());
        use(source_);
    }

    // The sign-in the start commands run, from `source`.
    void use(acp::AgyLoginSource source) {
        source.registry = registry_.get();
        logins_->tools.agy_acp_enabled = acp::agy_acp_enabled;
        logins_->tools.agy_acp_login = [source, registry = registry_](const LoginContext& context) {
            acp::agy_acp_login(source, context);
        };
    }

    fs::path agy() const { return tmp_.data() / "agy-acp"; }
    fs::path profile() const { return agy() / "perfiles" / savrun::testing::kTestUser; }
    void script(const json& value) { std::ofstream(profile() / "acp-script.json") << value.dump(); }
    std::vector<json> received() const {
        std::vector<json> lines;
        std::ifstream in(profile() / "acp-received.log");
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    pid_t server_pid() const {
        pid_t pid = 0;
        std::ifstream(profile() / "acp.pid") >> pid;
        return pid;
    }
    static bool gone(pid_t pid) {
        for (int i = 0; i < 250; ++i, std::this_thread::sleep_for(20ms))
            if (::kill(pid, 0) != 0) return true;
        return false;
    }
    void start() {
        auto started = start_login(logins_, AgentKind::Antigravity, std::nullopt, "acp-1");
        ASSERT_TRUE(started) << started.error().payload.dump();
    }

    acp::AgyLoginSource source_;
    std::shared_ptr<acp::AcpServerPids> registry_ = std::make_shared<acp::AcpServerPids>();
};

TEST_F(AgyAcpLoginTest, AnAnsweredSessionSignsInWithoutAnyAgyProgram) {
    script({{"start", {{{"raw", "Cargando perfil"}}}},
            {"methods", {{"session/new", {{{"stderr", kMarkerAndLink}}, {{"sleep_ms", 200}}, {{"reply", "default"}}}}}}});
    start();
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    EXPECT_EQ(names_and_texts(events_->seen()),
              (std::vector<P>{kStarted, {"login-output", "Cargando perfil"}, {"login-url", kLink}, {"login-done", "ok"}}));
    EXPECT_EQ(events_->seen()[2].payload["loginId"], "acp-1");
    const auto lines = received();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["method"], "session/new");
    EXPECT_EQ(lines[1]["params"], (json{{"cwd", profile().string()}, {"mcpServers", json::array()}}));
    EXPECT_FALSE(registered(AgentKind::Antigravity));
}

TEST_F(AgyAcpLoginTest, AServerRequestIsRefusedAndTheSignInWaits) {
    script({{"methods",
             {{"session/new",
               {{{"request", {{"id", 77}, {"method", "fs/read_text_file"}}}, {"await", true}}, {{"reply", "default"}}}}}}});
    start();
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    const auto lines = received();
    const auto reply = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.value("id", json()) == 77; });
    ASSERT_NE(reply, lines.end());
    EXPECT_EQ(reply->value("error", json()), (json{{"code", -32601}, {"message", "fs/read_text_file no está soportado"}}));
}

TEST_F(AgyAcpLoginTest, FailuresEndWithTheirTextThenAnError) {
    const struct {
        const char* what;
        json script;
        const char* text;
    } cases[] = {
        {"exits", {{"methods", {{"session/new", {{{"exit", 3}}}}}}}, "ACP -32099: El servidor ACP se cerró"},
        {"refuses", {{"methods", {{"session/new", {{{"reply", {{"error", {{"code", -32000}, {"message", "no"}}}}}}}}}}},
         "ACP -32000: no"},
    };
    for (const auto& c : cases) {
        events_ = std::make_shared<Recorder>();
        logins_->events = events_;
        script(c.script);
        start();
        ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "error")) << c.what;
        EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{kStarted, {"login-output", c.text}, {"login-done", "error"}}))
            << c.what;
    }
}

TEST_F(AgyAcpLoginTest, ACancelStopsTheServerAtOnceAndEndsWithoutDone) {
    script({{"methods", {{"session/new", {{{"pid_file", "acp.pid"}}, {{"stderr", kMarkerAndLink}}, {{"sleep_ms", 60000}}}}}}});
    start();
    ASSERT_TRUE(events_->wait_for_event(kLoginUrlEvent, kLink));
    const auto pid = server_pid();
    ASSERT_GT(pid, 0);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(cancel_login(*logins_, AgentKind::Antigravity, std::nullopt, std::nullopt), nlohmann::ordered_json(nullptr));
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "Inicio de sesión cancelado"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_TRUE(gone(pid));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(names_and_texts(events_->seen()),
              (std::vector<P>{kStarted, {"login-url", kLink}, {"login-output", "Inicio de sesión cancelado"}}));
}

TEST_F(AgyAcpLoginTest, AfterAnAccountSwitchNothingOfItIsSent) {
    script({{"methods",
             {{"session/new",
               {{{"pid_file", "acp.pid"}}, {{"sleep_ms", 500}}, {{"stderr", kMarkerAndLink}}, {{"raw", "tarde"}},
                {{"reply", "default"}}}}}}});
    start();
    for (int i = 0; i < 250 && server_pid() == 0; ++i) std::this_thread::sleep_for(20ms);
    const auto pid = server_pid();
    ASSERT_GT(pid, 0);
    sign_in(savrun::testing::kTestOther);
    EXPECT_TRUE(gone(pid)) << "the sign-in went on for its account and ended";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{kStarted}));
}

TEST_F(AgyAcpLoginTest, WithoutABuildForThisSystemTheRefusalIsTheOutput) {
    acp::AgyLoginSource none;
    none.build = std::nullopt;
    use(none);
    start();
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "error"));
    const auto seen = events_->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, kLoginOutputEvent);
    EXPECT_NE(seen[0].text().find("no está disponible para este sistema"), std::string::npos) << seen[0].text();
    EXPECT_FALSE(fs::exists(profile() / "acp-received.log"));
}

TEST(RouteAgyLoginLine, OnlyGooglesLinkAfterTheMarkerIsALink) {
    const std::string marker(acp::kAgyLoginMarker);
    const struct {
        std::string line;
        std::vector<P> events;
    } cases[] = {
        {marker + " \t" + kLink + " ", {{"link", kLink}}},
        {"[info] " + marker + "https://accounts.google.com/", {{"link", "https://accounts.google.com/"}}},
        {marker + " https://accounts.evil.test/accounts.google.com/", {}},
        {marker + " https://accounts.google.co", {}},
        {marker, {}},
        {"Servidor listo", {{"output", "Servidor listo"}}},
    };
    for (const auto& c : cases) {
        std::vector<P> seen;
        acp::AgyLoginLineHandler handler{[&](std::string_view t) { seen.emplace_back("link", std::string(t)); },
                                         [&](std::string_view t) { seen.emplace_back("output", std::string(t)); }};
        acp::route_agy_login_line(handler, c.line);
        EXPECT_EQ(seen, c.events) << c.line;
    }
}

}  // namespace
}  // namespace savrun::auth
