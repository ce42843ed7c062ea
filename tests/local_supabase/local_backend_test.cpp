// The local backend's commands end to end: the real docker client against
// the engine stand-in, the vendor tool's stand-in started through the
// proxy, and, where a database is needed, psql of the engine's exec relayed
// to a database of the throw-away PostgreSQL cluster (with-backend.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "account/backend_selection.h"
#include "account/backend_schema.h"
#include "account/saved_accounts.h"
#include "docker_engine_fixture.h"
#include "base/text.h"
#include "local_supabase/commands.h"
#include "local_supabase/project_files.h"
#include "platform/password_hash.h"
#include "support/live_backend.h"
#include "support/temp_home.h"

namespace savrun::local_supabase {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::docker_client;
using testing::DockerEngine;

constexpr std::string_view kDbId = "0123456789ab0123456789ab0123456789ab0123456789ab0123456789abcdef";
constexpr std::string_view kKongId = "abcdefabcdef0123456789ab0123456789ab0123456789ab0123456789ab0123";
constexpr std::string_view kDigest = "a1b2c3d4e5f6";

struct Events : LocalSbEventSink {
    std::mutex mutex;
    std::vector<json> seen;
    Result<void> emit(std::string_view, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex);
        seen.push_back(json::parse(payload.dump()));
        return {};
    }
    std::vector<json> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // "step/status/detail" of each event.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& e : all())
            out.push_back(e["step"].get<std::string>() + "/" + e["status"].get<std::string>() + "/" +
                          e["detail"].get<std::string>());
        return out;
    }
};

json container(std::string_view id, const std::string& name, const std::string& host_ip = "127.0.0.1",
               const std::string& state = "running") {
    return json{{"Id", id},
                {"Names", {"/" + name}},
                {"Labels", {{"com.supabase.cli.project", "savrun-local"}}},
                {"State", state},
                {"HostConfig", {{"NetworkMode", "supabase_network_savrun-local"}}},
                {"NetPorts", {{"5432/tcp", {{{"HostIp", host_ip}, {"HostPort", "55322"}}}}}}};
}

json safe_network() {
    return json{{"Id", "7777777777777777777777777777777777777777777777777777777777777777"},
                {"Name", "supabase_network_savrun-local"},
                {"Driver", "bridge"},
                {"Options", {{"com.docker.network.bridge.host_binding_ipv4", "127.0.0.1"}}},
                {"EnableIPv6", false},
                {"Internal", false},
                {"Labels", {{"com.supabase.cli.project", "savrun-local"}}}};
}

class LocalBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_DOCKER_CLIENT();
        env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
        backend_.docker_candidates = {docker_client()};
        // Neither the machine's systemd nor the internet decides a test.
        backend_.docker_desktop_installed = [](LocalSbPids&) { return false; };
        backend_.release.url = "https://127.0.0.1:1/supabase_2.102.0_linux_amd64.tar.gz";
        backend_.setup->events = events_;
        backend_.timings.docker_poll = 50ms;
        backend_.timings.ready.pause = 50ms;
        auto& s = backend_.accounts;
        s.schema_digest = [] { return std::string(kDigest); };
        s.schema_text = [this] { return std::string_view(schema_); };
        s.read_saved_accounts = [](const fs::path& file) -> Result<std::vector<std::string>> {
            auto saved = TRY(account::read_saved_accounts(file));
            std::vector<std::string> ids;
            for (auto& a : saved) ids.push_back(a.id);
            return ids;
        };
        s.saved_local_selection = [this] { return saved_; };
        s.save_backend_selection = [this](const std::string& url,
                                          const std::string& key) -> Result<nlohmann::ordered_json> {
            saves_.push_back(url + " " + key);
            return nlohmann::ordered_json{{"saved", "local"}};
        };
        s.test_backend_connection = [this](const std::string&, const std::string&) -> Result<void> {
            if (ready_) return {};
            return std::unexpected(base::AppError("BACKEND_TEST_SCHEMA_MISSING", "falta el esquema"));
        };
        // The store's thread may outlive the test: it holds only its own record.
        s.delete_session_slots = [slots = slots_](const std::vector<std::string>& ids, Clock::time_point) {
            std::this_thread::sleep_for(slots->delay);
            std::lock_guard lock(slots->mutex);
            slots->cleared = ids;
            return std::optional<Result<void>>(Result<void>());
        };
        s.checks = {account::validate_local_backend_url, account::validate_publishable_key};
    }

    void start_engine(json state) {
        if (!state.contains("version")) state["version"] = "28.0.4";
        state["apiVersion"] = "1.41";
        if (!pg_.is_null()) state["psql"] = pg_;
        engine_.set_state(state.dump());
        engine_.start();
        use_engine();
    }

    // Docker's current context for the engine probe; DOCKER_HOST for the
    // project's commands (this client has no "context show").
    void use_engine() {
        engine_.context(*backend_.pids, "savrun-test", engine_.endpoint(), true);
        env_.set("DOCKER_HOST", engine_.endpoint());
    }

    fs::path project() const { return home_.data_dir() / "supabase-local"; }
    fs::path tool_dir() const { return home_.data_dir() / "tools" / "bin" / "supabase-2.102.0"; }

    void install_tool(const json& config = json::object()) {
        fs::create_directories(tool_dir());
        fs::copy_file(fs::path(SAVRUN_SOURCE_DIR) / "tests/fakes/supabase-cli/supabase.js", tool_dir() / "supabase",
                      fs::copy_options::overwrite_existing);
        fs::permissions(tool_dir() / "supabase", fs::perms::owner_all);
        std::ofstream(tool_dir() / "supabase-go") << "go";
        std::ofstream(tool_dir() / "fake.json") << config.dump();
    }

    // A database of the test cluster with what the vendor's database has
    // before the schema; skips without the cluster.
    bool with_database() {
        std::string why;
        live_ = savrun::testing::LiveBackend::start(why, {"--no-schema"});
        if (!live_) return false;
        const std::string conninfo = std::getenv("SAVRUN_TEST_PG");
        const auto host_at = conninfo.find("host=");
        const auto host = conninfo.substr(host_at + 5, conninfo.find(' ', host_at) - host_at - 5);
        pg_dir_ = fs::path(host).parent_path();
        pg_ = json{{"bin", "/usr/bin/psql"}, {"host", host}, {"port", "5432"}, {"dbname", live_->database()}};
        return live_->sql(
            "create schema if not exists extensions; create extension if not exists pgcrypto schema extensions; "
            "create table if not exists auth.sessions (id uuid primary key default gen_random_uuid(), "
            "user_id uuid not null references auth.users(id) on delete cascade, created_at timestamptz default now());");
    }

    // One value of a query on the test database.
    std::string query(const std::string& sql) {
        LocalCommand command("/usr/bin/psql", {std::string(std::getenv("SAVRUN_TEST_PG")) + " dbname=" + live_->database(),
                                               "-X", "-q", "-tA", "-c", sql},
                             20s);
        auto out = run_local_command(*backend_.pids, command);
        EXPECT_TRUE(out) << out.error();
        return out ? std::string(base::trim_unicode_whitespace(out->stdout_text)) : "";
    }

    // Runs a set-up to its end and answers its events.
    std::vector<std::string> set_up() {
        auto accepted = local_sb_setup(backend_);
        EXPECT_TRUE(accepted) << accepted.error();
        const auto start = Clock::now();
        while (backend_.setup->running.load() && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(backend_.setup->running.load());
        return events_->lines();
    }

    savrun::testing::TempHome home_;
    savrun::testing::TempDir runtime_;
    savrun::testing::ScopedEnv env_;
    DockerEngine engine_;
    LocalBackend backend_;
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::string schema_ = "create table if not exists public.savrun_projects (id uuid primary key default "
                          "gen_random_uuid(), user_id uuid);\r\ncreate table if not exists public.savrun_threads (id "
                          "uuid primary key default gen_random_uuid(), user_id uuid);\r\n";
    std::optional<LocalSelection> saved_;
    std::vector<std::string> saves_;
    bool ready_ = true;
    struct Slots {
        std::chrono::milliseconds delay{0};
        std::mutex mutex;
        std::vector<std::string> cleared;
    };
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
    std::unique_ptr<savrun::testing::LiveBackend> live_;
    json pg_;
    fs::path pg_dir_;
};

#define SAVRUN_REQUIRE_DATABASE()                                                                     \
    do {                                                                                              \
        if (!with_database()) {                                                                       \
            if (std::getenv("CI")) FAIL() << "no test database (run under with-backend.sh)";          \
            GTEST_SKIP() << "no test database (run under with-backend.sh)";                           \
        }                                                                                             \
    } while (0)

TEST_F(LocalBackendTest, DockerMissingWaitsForTheUser) {
    backend_.docker_candidates = {home_.dir() / "no-docker"};
    auto events = set_up();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "install/running/Buscando Docker…",
                          "install/waiting/Docker no está instalado. Instálalo con la guía y vuelve a intentarlo.",
                          "all/waiting/Esperando"}));
}

TEST_F(LocalBackendTest, ASecondSetUpIsRefusedAndLeavesTheCancelAlone) {
    backend_.setup->running.store(true);
    backend_.setup->cancel.store(true);
    auto second = local_sb_setup(backend_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().into_string(), "[LOCAL_SB_SETUP_BUSY] Ya hay una preparación en curso");
    EXPECT_TRUE(backend_.setup->cancel.load());
    EXPECT_TRUE(events_->all().empty());
    backend_.setup->running.store(false);
}

TEST_F(LocalBackendTest, AnEngineThatNeverAnswersTimesOutAndACancelEndsTheWait) {
    // No engine behind the current context: Docker is installed but stopped.
    use_engine();
    backend_.docker_desktop_installed = [](LocalSbPids&) { return true; };
    int opened = 0;
    backend_.open_docker_desktop = [&](LocalSbPids&) -> Result<void> {
        ++opened;
        return {};
    };
    backend_.timings.docker_start_limit = 300ms;
    auto events = set_up();
    EXPECT_EQ(opened, 1);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[1], "install/done/Docker Desktop encontrado");
    EXPECT_EQ(events[3], "engine/running/Abriendo Docker Desktop…");
    EXPECT_EQ(events.back(),
              "engine/error/[LOCAL_SB_DOCKER_START_TIMEOUT] Docker no terminó de iniciar. Ábrelo, acepta lo que te "
              "pida y vuelve a intentarlo.");

    events_->seen.clear();
    backend_.timings.docker_start_limit = 60s;
    ASSERT_TRUE(local_sb_setup(backend_));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(local_sb_cancel(*backend_.setup));
    const auto start = Clock::now();
    while (backend_.setup->running.load() && Clock::now() - start < 20s) std::this_thread::sleep_for(20ms);
    auto lines = events_->lines();
    EXPECT_EQ(lines.back(), "all/cancelled/Cancelado");
    for (const auto& line : lines) EXPECT_EQ(line.find("/error/"), std::string::npos) << line;
}

TEST_F(LocalBackendTest, WithoutDockerDesktopAnEngineThatDoesNotAnswerEndsTheStepAtOnce) {
    // Docker Engine alone, stopped: nothing is opened, the engine's silence decides.
    use_engine();
    int opened = 0;
    backend_.open_docker_desktop = [&](LocalSbPids&) -> Result<void> {
        ++opened;
        return {};
    };
    auto events = set_up();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "install/running/Buscando Docker…", "install/done/Docker encontrado",
                          "engine/running/Comprobando que Docker responde…",
                          "engine/error/[LOCAL_SB_DOCKER_UNRESPONSIVE] Docker no respondió. Arranca su servicio "
                          "(sudo systemctl start docker) y vuelve a intentarlo."}));
}

TEST_F(LocalBackendTest, WithNothingSetTheSetUpReachesTheEngineOnTheDefaultSocket) {
    // Debian's client with a fresh configuration and neither DOCKER_HOST nor
    // DOCKER_CONTEXT: the engine is the one on /var/run/docker.sock, here the
    // stand-in in this test's own mount namespace.
    env_.unset("DOCKER_HOST").unset("DOCKER_CONTEXT");
    const auto refused = testing::in_own_mount_namespace([this] {
        DockerEngine engine(testing::kDefaultDockerSocket);
        engine.start();
        run_local_setup(backend_);
        const auto requests = engine.requests();
        EXPECT_NE(std::ranges::find(requests, "GET /v1.41/version"), requests.end());
    });
    if (!refused.empty()) {
        if (std::getenv("CI")) FAIL() << refused;
        GTEST_SKIP() << refused;
    }
    const auto events = events_->lines();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[3], "engine/done/Docker 28.0.4 en ejecución");
    EXPECT_EQ(events[4], "supabase/running/Revisando la herramienta de Supabase…");
    // The tool's download is the next thing asked for (here of nowhere).
    EXPECT_TRUE(events.back().starts_with("supabase/error/[LOCAL_SB_DOWNLOAD_FAILED]")) << events.back();
}

TEST_F(LocalBackendTest, AnOldDockerEndsAtTheEngineStepNamingWhatToUpdate) {
    // Docker Engine is updated with the system's packages; Docker Desktop by name where it is installed.
    start_engine(json{{"version", "27.5.1"}});
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop);
        backend_.docker_desktop_installed = [desktop](LocalSbPids&) { return desktop; };
        const auto before = events_->lines().size();
        auto events = set_up();
        ASSERT_GT(events.size(), before);
        EXPECT_EQ(events.back(),
                  std::string("engine/error/[LOCAL_SB_DOCKER_OLD] Tu Docker es la versión 27.5.1; se necesita la 28 o "
                              "una más nueva. ") +
                      (desktop ? "Actualiza Docker Desktop." : "Actualiza Docker.") +
                      "\n\x1fparams={\"minima\":\"28\",\"version\":\"27.5.1\"}");
    }
}

TEST_F(LocalBackendTest, AnUnsafeNetworkIsReportedAndLeftInPlace) {
    auto network = safe_network();
    network["Options"]["com.docker.network.enable_ipv6"] = "true";
    start_engine(json{{"networks", {network}}});
    install_tool();
    auto events = set_up();
    EXPECT_EQ(events.back(),
              "supabase/error/[LOCAL_SB_NETWORK_UNSAFE] La red «supabase_network_savrun-local» de Docker no es segura "
              "(trae la opción «com.docker.network.enable_ipv6»). Bórrala con «docker network rm "
              "supabase_network_savrun-local» y vuelve a intentarlo.\n\x1fparams={\"red\":\"supabase_network_savrun-local\"}");
    EXPECT_EQ(engine_.state()["networks"].size(), 1u);
}

TEST_F(LocalBackendTest, ANewNetworkIsCreatedBoundToLoopback) {
    start_engine(json::object());
    ASSERT_TRUE(ensure_local_network(*backend_.pids, docker_client(), engine_.endpoint()));
    const auto networks = engine_.state()["networks"];
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0]["Options"], (json{{"com.docker.network.bridge.host_binding_ipv4", "127.0.0.1"}}));
    // A safe network is only inspected again.
    ASSERT_TRUE(ensure_local_network(*backend_.pids, docker_client(), engine_.endpoint()));
    EXPECT_EQ(engine_.state()["networks"].size(), 1u);
}

TEST_F(LocalBackendTest, ExposureAcrossEngineStates) {
    start_engine(json::object());
    auto report = check_exposure(*backend_.pids, docker_client(), engine_.endpoint());
    EXPECT_EQ(running_count(report), 0u);
    EXPECT_TRUE(std::holds_alternative<std::size_t>(report));

    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local"),
                                           container(kKongId, "supabase_kong_savrun-local", "::1")}}}
                          .dump());
    EXPECT_EQ(running_count(check_exposure(*backend_.pids, docker_client(), engine_.endpoint())), 2u);

    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local", "")}}}
                          .dump());
    report = check_exposure(*backend_.pids, docker_client(), engine_.endpoint());
    ASSERT_TRUE(std::holds_alternative<std::vector<ExposureFinding>>(report));
    EXPECT_EQ(std::get<std::vector<ExposureFinding>>(report),
              (std::vector<ExposureFinding>{{"supabase_db_savrun-local", "publica 5432/tcp en *:55322"}}));
}

TEST_F(LocalBackendTest, StatusAcrossEngineStates) {
    const auto status = [&] { return *local_sb_status(backend_); };
    // No docker program.
    backend_.docker_candidates = {home_.dir() / "no-docker"};
    auto missing = status();
    EXPECT_EQ(missing["platform"], "linux");
    EXPECT_EQ(missing["docker"].dump(), R"({"state":"missing","version":null,"min":28})");
    EXPECT_EQ(missing["hasData"], nullptr);
    EXPECT_EQ(missing["schemaCurrent"], nullptr);
    EXPECT_EQ(missing["apiPort"], 55321);
    // An engine that does not answer.
    backend_.docker_candidates = {docker_client()};
    use_engine();
    auto stopped = status();
    EXPECT_EQ(stopped["docker"]["state"], "stopped");
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["hasData"], nullptr);
    // An old one, even with the project running.
    engine_.set_state(json{{"version", "27.1.0"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local")}}}
                          .dump());
    engine_.start();
    auto old = status();
    EXPECT_EQ(old["docker"]["state"], "old");
    EXPECT_EQ(old["docker"]["version"], "27.1.0");
    EXPECT_EQ(old["running"], false);
    EXPECT_EQ(old["hasData"], nullptr);
    // Current, never set up.
    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"}}.dump());
    auto fresh = status();
    EXPECT_EQ(fresh["docker"]["state"], "running");
    EXPECT_EQ(fresh["running"], false);
    EXPECT_EQ(fresh["hasData"], false);
    EXPECT_EQ(fresh["configured"], false);
    EXPECT_EQ(fresh["busy"], false);
    // Running, marker of an older schema.
    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local")}}}
                          .dump());
    fs::create_directories(project());
    std::ofstream(project() / "schema.applied") << "000000000000";
    auto running = status();
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["hasData"], true);
    EXPECT_EQ(running["schemaCurrent"], false);
    std::ofstream(project() / "schema.applied") << kDigest << "\n";
    EXPECT_EQ(status()["schemaCurrent"], true);
}

TEST_F(LocalBackendTest, UseRefusesAStoppedOrExposedStack) {
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local", "127.0.0.1", "exited")}}});
    install_tool();
    auto stopped = local_sb_use(backend_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().into_string(), "[LOCAL_SB_STOPPED] El Supabase local está detenido; inícialo primero");
    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local", "0.0.0.0")}}}
                          .dump());
    auto exposed = local_sb_use(backend_);
    ASSERT_FALSE(exposed);
    EXPECT_EQ(exposed.error().into_string(), "El Supabase local no está solo en este equipo; no se usa");
    EXPECT_EQ(engine_.state()["containers"][0]["State"], "running");
    EXPECT_TRUE(saves_.empty());
    // Running alone: the tool's address and key are saved.
    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"},
                           {"containers", {container(kDbId, "supabase_db_savrun-local")}}}
                          .dump());
    auto used = local_sb_use(backend_);
    ASSERT_TRUE(used) << used.error();
    EXPECT_EQ(saves_, (std::vector<std::string>{"http://127.0.0.1:55321 sb_publishable_FakeLocalKey_abcdefghijklmnop"}));
}

TEST_F(LocalBackendTest, StopTouchesNoRemoteEngine) {
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local")}}});
    env_.set("DOCKER_HOST", "tcp://10.0.0.5:2375");
    auto remote = local_sb_stop(backend_);
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().code(), "LOCAL_SB_DOCKER_REMOTE");
    EXPECT_EQ(engine_.state()["containers"][0]["State"], "running");
    env_.set("DOCKER_HOST", engine_.endpoint());
    ASSERT_TRUE(local_sb_stop(backend_));
    EXPECT_EQ(engine_.state()["containers"][0]["State"], "exited");
}

TEST_F(LocalBackendTest, ResetRemovesTheProjectAndTheLocalSessions) {
    auto vol = [](const std::string& name) {
        return json{{"Name", name}, {"Labels", {{"com.supabase.cli.project", "savrun-local"}}}};
    };
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local"),
                                      container(kKongId, "supabase_kong_savrun-local", "127.0.0.1", "exited")}},
                      {"volumes", {vol("supabase_db_savrun-local"), vol("supabase_db_savrun-local$x"), vol("otro")}},
                      {"networks", {safe_network()}}});
    const auto local = home_.data_dir() / "local";
    fs::create_directories(local);
    std::ofstream(local / "accounts.json")
        << R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","email":"a@b.co","name":"A"}])";
    std::ofstream(local / "session.json") << "{}";
    std::ofstream(local / "otro.txt") << "queda";
    fs::create_directories(project());
    std::ofstream(project() / "schema.applied") << kDigest;
    std::ofstream(project() / "keys.json") << "{}";
    // A credential store that hangs: the reset goes on after its limit.
    slots_->delay = 120s;
    const auto start = Clock::now();
    auto reset = local_sb_reset(backend_);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(*reset, nullptr);
    EXPECT_GE(Clock::now() - start, 8s);
    EXPECT_LT(Clock::now() - start, 90s);
    const auto state = engine_.state();
    EXPECT_TRUE(state["containers"].empty());
    ASSERT_EQ(state["volumes"].size(), 2u);
    EXPECT_EQ(state["volumes"][0]["Name"], "supabase_db_savrun-local$x");
    EXPECT_TRUE(state["networks"].empty());
    EXPECT_FALSE(fs::exists(local / "accounts.json"));
    EXPECT_FALSE(fs::exists(local / "session.json"));
    EXPECT_TRUE(fs::exists(local / "otro.txt"));
    EXPECT_FALSE(fs::exists(project() / "schema.applied"));
    EXPECT_TRUE(fs::exists(project() / "keys.json"));
}

TEST_F(LocalBackendTest, ResetClearsCurrentAndLowerCaseAccountSlots) {
    start_engine(json::object());
    const auto local = home_.data_dir() / "local";
    fs::create_directories(local);
    std::ofstream(local / "accounts.json")
        << R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","email":"a@b.co","name":"A"},)"
        << R"({"id":"1f8fad5b-d9cb-469f-a165-70867728950e","email":"c@b.co","name":"C"}])";
    ASSERT_TRUE(local_sb_reset(backend_));
    std::lock_guard lock(slots_->mutex);
    EXPECT_EQ(slots_->cleared, (std::vector<std::string>{"current", "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                  "1f8fad5b-d9cb-469f-a165-70867728950e"}));
}

TEST_F(LocalBackendTest, ACancelDuringTheStartStopsTheToolsTree) {
    start_engine(json{{"networks", {safe_network()}}});
    install_tool(json{{"start", "hang"}});
    ASSERT_TRUE(local_sb_setup(backend_));
    const auto start = Clock::now();
    while (Clock::now() - start < 20s) {
        bool started = false;
        for (const auto& line : events_->lines()) started |= line.find("Starting database") != std::string::npos;
        if (started) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(local_sb_cancel(*backend_.setup));
    while (backend_.setup->running.load() && Clock::now() - start < 30s) std::this_thread::sleep_for(20ms);
    const auto lines = events_->lines();
    EXPECT_EQ(lines.back(), "all/cancelled/Cancelado");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "all/cancelled/Cancelado"), 1);
    // The tool's lines come without their control characters.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "supabase/running/[32mStarting database...[0m"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "supabase/running/Pulling images...50%100%"), lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("/error/"), std::string::npos) << line;
    EXPECT_TRUE(backend_.pids->take(false).empty());
}

TEST_F(LocalBackendTest, AStackFoundExposedAfterTheStartIsStopped) {
    // A container of the project already published on every address.
    start_engine(json{{"networks", {safe_network()}},
                      {"containers", {container(kKongId, "supabase_kong_savrun-local", "0.0.0.0")}}});
    install_tool(json{{"start", "fail"}});
    ASSERT_TRUE(prepare_local_project(project()));
    auto events = set_up();
    EXPECT_EQ(events.back(),
              "supabase/error/[LOCAL_SB_EXPOSED] Supabase quedó visible fuera de este equipo "
              "(supabase_kong_savrun-local publica 5432/tcp en 0.0.0.0:55322); se detuvo para que nadie más llegue "
              "a tus datos.");
    EXPECT_EQ(engine_.state()["containers"][0]["State"], "exited");
}

TEST_F(LocalBackendTest, ASetUpOnAPreparedMachine) {
    SAVRUN_REQUIRE_DATABASE();
    start_engine(json{{"networks", {safe_network()}}});
    install_tool();
    // Keys already made: no new-keys step.
    ASSERT_TRUE(prepare_local_project(project()));
    saved_ = LocalSelection{"http://127.0.0.1:55321", "sb_publishable_OldKey_abcdefghijklmnopqrstu"};
    auto events = set_up();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "all/finished/Listo");
    EXPECT_EQ(std::count(events.begin(), events.end(), "credentials/done/Dirección 127.0.0.1:55321"), 1);
    for (const auto& line : events) {
        EXPECT_EQ(line.find("Estrenando"), std::string::npos) << line;
        EXPECT_EQ(line.find("Descargando"), std::string::npos) << line;
    }
    for (const auto& e : events_->all()) EXPECT_EQ(e["pct"], nullptr);
    EXPECT_EQ(saves_, (std::vector<std::string>{"http://127.0.0.1:55321 sb_publishable_FakeLocalKey_abcdefghijklmnop"}));
    // The tool's container was bound to the loopback address by the proxy.
    const auto state = engine_.state();
    ASSERT_EQ(state["containers"].size(), 1u);
    EXPECT_EQ(state["containers"][0]["NetPorts"]["5432/tcp"][0]["HostIp"], "127.0.0.1");
    EXPECT_EQ(query("select count(*) from information_schema.tables where table_name = 'savrun_projects'"), "1");
    EXPECT_EQ(savrun::testing::slurp(project() / "schema.applied"), kDigest);
    // Again: the schema is applied again, nothing else changes.
    events_->seen.clear();
    saved_ = LocalSelection{"http://127.0.0.1:55321", "sb_publishable_FakeLocalKey_abcdefghijklmnop"};
    events = set_up();
    EXPECT_EQ(events.back(), "all/finished/Listo");
    EXPECT_NE(std::find(events.begin(), events.end(), "schema/done/Esquema aplicado y verificado"), events.end());
    EXPECT_EQ(saves_.size(), 1u);
}

TEST_F(LocalBackendTest, TheReadinessWaitEndsWithTheLastTestError) {
    SAVRUN_REQUIRE_DATABASE();
    start_engine(json{{"networks", {safe_network()}}});
    install_tool();
    ready_ = false;
    backend_.timings.ready.deadline = 300ms;
    auto events = set_up();
    EXPECT_EQ(events.back(), "schema/error/[BACKEND_TEST_SCHEMA_MISSING] falta el esquema");
    EXPECT_NE(std::find(events.begin(), events.end(), "schema/running/Esperando a que el servicio responda…"),
              events.end());
    EXPECT_FALSE(fs::exists(project() / "schema.applied"));
}

TEST_F(LocalBackendTest, TheSchemaAppliesTwiceAndAFailureChangesNothing) {
    SAVRUN_REQUIRE_DATABASE();
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local", "127.0.0.1", "exited")}}});
    auto stopped = local_sb_update_schema(backend_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().into_string(), "Inicia el Supabase local antes de actualizar el esquema");

    engine_.set_state(json{{"version", "28.0.4"}, {"apiVersion", "1.41"}, {"psql", pg_},
                           {"containers", {container(kDbId, "supabase_db_savrun-local")}}}
                          .dump());
    ASSERT_TRUE(local_sb_update_schema(backend_));
    ASSERT_TRUE(live_->sql("insert into public.savrun_projects (user_id) values (gen_random_uuid());"));
    ASSERT_TRUE(local_sb_update_schema(backend_));
    EXPECT_EQ(query("select count(*) from public.savrun_projects"), "1");
    EXPECT_EQ(savrun::testing::slurp(project() / "schema.applied"), kDigest);

    std::ofstream(project() / "schema.applied", std::ios::trunc) << "000000000000";
    schema_ = "create table public.savrun_nueva (id int);\r\nselect * from no_existe;\r\n";
    auto failed = local_sb_update_schema(backend_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(),
              "[LOCAL_SB_SCHEMA_APPLY_FAILED] No se pudo aplicar el esquema: ERROR:  relation \"no_existe\" does "
              "not exist");
    EXPECT_EQ(query("select count(*) from information_schema.tables where table_name = 'savrun_nueva'"), "0");
    EXPECT_EQ(savrun::testing::slurp(project() / "schema.applied"), "000000000000");
}

TEST_F(LocalBackendTest, TheRealSchemaAppliesTwiceKeepingRows) {
    SAVRUN_REQUIRE_DATABASE();
    schema_ = std::string(account::backend_schema().text);
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local")}}});
    ASSERT_TRUE(local_sb_update_schema(backend_));
    const auto user = live_->create_user("ana@example.com", "una-clave-larga");
    ASSERT_TRUE(live_->sql("insert into public.savrun_projects (id, user_id, name, path) values (gen_random_uuid(), '" +
                           user + "', 'p', '/tmp/p');"));
    auto again = local_sb_update_schema(backend_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(query("select count(*) from public.savrun_projects"), "1");
}

TEST_F(LocalBackendTest, AccountsAndPasswords) {
    SAVRUN_REQUIRE_DATABASE();
    start_engine(json{{"containers", {container(kDbId, "supabase_db_savrun-local")}}});
    ASSERT_TRUE(local_sb_update_schema(backend_));
    auto none = local_sb_users(backend_);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->dump(), "[]");

    ASSERT_TRUE(live_->sql("alter database " + live_->database() +
                           " set log_statement = 'all'; alter database " + live_->database() +
                           " set log_min_duration_statement = 0;"));
    const auto user = live_->create_user("ana@example.com", "una-clave-larga");
    ASSERT_TRUE(live_->sql("insert into auth.sessions (user_id) values ('" + user + "'), ('" + user + "');"));
    ASSERT_TRUE(live_->sql("insert into public.savrun_projects (user_id) values ('" + user + "');"));
    auto listed = local_sb_users(backend_);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["email"], "ana@example.com");
    EXPECT_EQ((*listed)[0]["projects"], 1);
    EXPECT_EQ((*listed)[0]["threads"], 0);
    EXPECT_EQ((*listed)[0]["lastSignIn"], nullptr);

    const std::string password = "N0$$'ue$sv$va";
    auto changed = local_sb_set_password(backend_, "  ana@example.com ", password);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(platform::bcrypt_matches(password, query("select encrypted_password from auth.users")));
    EXPECT_EQ(query("select count(*) from auth.sessions"), "0");

    struct Case {
        std::string email, password, error;
    };
    const std::vector<Case> refused = {
        {"ana@example.com", "1234567", "[LOCAL_SB_PASSWORD_INVALID] La contraseña debe tener entre 8 y 72 caracteres"},
        {"ana@example.com", std::string(73, 'x'), "[LOCAL_SB_PASSWORD_INVALID] La contraseña debe tener entre 8 y 72 caracteres"},
        {"ana@example.com", "linea\nnueva1", "[LOCAL_SB_PASSWORD_INVALID] La contraseña debe tener entre 8 y 72 caracteres"},
        {"a@b", "una-clave-larga", "[LOCAL_SB_EMAIL_INVALID] Escribe un correo válido"},
        {"ana'--@example.com", "una-clave-larga", "[LOCAL_SB_EMAIL_INVALID] Escribe un correo válido"},
        {std::string(10240, 'a') + "@x.com", "una-clave-larga", "[LOCAL_SB_EMAIL_INVALID] Escribe un correo válido"},
        {"nadie@example.com", "Otra$$Clave'1",
         "[LOCAL_SB_ACCOUNT_NOT_FOUND] No hay una cuenta con ese correo en el Supabase local"},
    };
    for (const auto& c : refused) {
        auto outcome = local_sb_set_password(backend_, c.email, c.password);
        ASSERT_FALSE(outcome) << c.email;
        EXPECT_EQ(outcome.error().into_string(), c.error) << c.email;
    }
    EXPECT_TRUE(platform::bcrypt_matches(password, query("select encrypted_password from auth.users")));
    // A statement that fails is logged whole: it holds only the hash.
    ASSERT_TRUE(live_->sql("alter table auth.sessions rename to sessions_old;"));
    auto broken = local_sb_set_password(backend_, "ana@example.com", "Secreta$$Nueva'7");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), "LOCAL_SB_DB_ERROR");
    const auto log = savrun::testing::slurp(pg_dir_ / "server.log");
    EXPECT_NE(log.find("update auth.users set encrypted_password"), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find("Secreta$$Nueva'7"), std::string::npos);
    EXPECT_EQ(log.find("Otra$$Clave'1"), std::string::npos);
}

}  // namespace
}  // namespace savrun::local_supabase
