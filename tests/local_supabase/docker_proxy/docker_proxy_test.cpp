// The Docker API proxy as its users meet it: the real docker client and raw
// socket clients on the proxy's socket, the engine stand-in behind it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "local_supabase/docker_engine_fixture.h"
#include "local_supabase/docker_proxy/docker_proxy.h"
#include "platform/unix_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase::docker_proxy {
namespace {

using testing::DockerEngine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr std::string_view kProjectId = "0123456789ab0123456789ab0123456789ab0123456789ab0123456789abcdef";
constexpr std::string_view kForeignId = "fedcba987654fedcba987654fedcba987654fedcba987654fedcba9876543210";

// The proxy's runtime folder is a test folder; the engine stand-in runs
// with one project container and one foreign one.
class DockerProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
        engine_.set_state(json{{"version", "28.0.4"},
                               {"apiVersion", "1.41"},
                               {"containers",
                                {{{"Id", kProjectId},
                                  {"Names", {"/supabase_db_savrun-local"}},
                                  {"Labels", {{"com.supabase.cli.project", "savrun-local"}}},
                                  {"State", "running"}},
                                 {{"Id", kForeignId},
                                  {"Names", {"/otro"}},
                                  {"Labels", {{"com.supabase.cli.project", "otro"}}},
                                  {"State", "running"}}}}}
                              .dump());
        engine_.start();
    }

    DockerProxy start(DockerProxyLimits limits = {}) {
        auto proxy = start_docker_proxy(engine_.endpoint(), ProxyScope{}, limits);
        EXPECT_TRUE(proxy) << proxy.error();
        return std::move(*proxy);
    }

    savrun::testing::TempDir runtime_;
    savrun::testing::ScopedEnv env_;
    DockerEngine engine_;
    LocalSbPids pids_;
};

std::optional<platform::LoopbackConnection> connect_to(const DockerProxy& proxy) {
    auto connection = platform::connect_unix(proxy.socket_path());
    if (!connection) return std::nullopt;
    (void)connection->set_blocking(10s);
    return std::move(*connection);
}

// Everything the connection sends until it closes (or `limit` passes).
std::string read_to_end(platform::LoopbackConnection& connection, std::chrono::milliseconds limit = 10s) {
    (void)connection.set_blocking(limit);
    std::string out;
    char buffer[8192];
    for (;;) {
        const auto got = connection.read_some(std::span<char>(buffer, sizeof buffer));
        if (got.status != platform::LoopbackConnection::Io::Done) return out;
        out.append(buffer, got.bytes);
    }
}

std::string ask(const DockerProxy& proxy, std::string_view request) {
    auto connection = connect_to(proxy);
    if (!connection) return "(no connection)";
    if (!connection->write_all(request)) return "(not sent)";
    return read_to_end(*connection);
}

std::string body_of(std::string_view answer) {
    const auto blank = answer.find("\r\n\r\n");
    return blank == std::string_view::npos ? std::string() : std::string(answer.substr(blank + 4));
}

TEST_F(DockerProxyTest, StartsOnlyInFrontOfALocalSocket) {
    for (std::string_view host : {"tcp://127.0.0.1:2375", "unix://var/run/docker.sock", "npipe:////./pipe/docker_engine",
                                  "", "unix:/"}) {
        auto proxy = start_docker_proxy(host, ProxyScope{});
        ASSERT_FALSE(proxy) << host;
        EXPECT_EQ(proxy.error().code(), "DOCKER_PROXY_NOT_LOCAL_PIPE");
        EXPECT_EQ(proxy.error().message(), "Docker no usa una tubería local");
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime_.path()));

    // The bare prefix is taken; nothing can be reached through it.
    auto bare = start_docker_proxy("unix:///", ProxyScope{});
    ASSERT_TRUE(bare) << bare.error();
    const auto started = Clock::now();
    EXPECT_EQ(ask(*bare, "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"),
              proxy_reply(502, "no se pudo hablar con Docker"));
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST_F(DockerProxyTest, EachProxyHasAPrivateSocketOfItsOwn) {
    auto first = start();
    auto second = start();
    const std::regex name("savrun-docker-[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(first.socket_path().filename().string(), name)) << first.socket_path();
    EXPECT_NE(first.socket_path().filename(), second.socket_path().filename());
    EXPECT_NE(first.socket_path().parent_path(), second.socket_path().parent_path());
    EXPECT_EQ(first.docker_host(), "unix://" + first.socket_path().string());
    EXPECT_EQ(first.socket_path().parent_path().parent_path(), runtime_.path());
    struct stat info{};
    ASSERT_EQ(::stat(first.socket_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(first.socket_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto path = first.socket_path();
    { auto gone = std::move(first); }
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_FALSE(platform::connect_unix(path));
    EXPECT_TRUE(connect_to(second));
}

TEST_F(DockerProxyTest, APeerOfAnotherUserIsClosedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto proxy = start();
    // Opened up so that only the peer check stands in the way.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::all);
    std::filesystem::permissions(proxy.socket_path().parent_path(), std::filesystem::perms::all);
    std::filesystem::permissions(proxy.socket_path(), std::filesystem::perms::all);
    const std::string path = proxy.socket_path().string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto connection = platform::connect_unix(path);
        if (!connection) ::_exit(4);
        (void)connection->write_all("GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n");
        (void)connection->set_blocking(5s);
        char byte;
        const auto got = connection->read_some(std::span<char>(&byte, 1));
        ::_exit(got.status == platform::LoopbackConnection::Io::Done ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no other user to become here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(DockerProxyTest, BrowsersAreRefusedQuietlyAndRefusalsAreLoggedOnRequest) {
    auto proxy = start();
    env_.unset("SAVRUN_PROXY_DEBUG");
    ::testing::internal::CaptureStderr();
    const auto browser = ask(proxy, "GET /_ping HTTP/1.1\r\nHost: docker\r\nOrigin: null\r\n\r\n");
    env_.set("SAVRUN_PROXY_DEBUG", "");
    const auto browser_debug = ask(proxy, "GET /_ping HTTP/1.1\r\nReferer: http://x/\r\n\r\n");
    const auto refused = ask(proxy, "POST /_ping HTTP/1.1\r\nHost: docker\r\nContent-Length: 0\r\n\r\n");
    const auto logged = ::testing::internal::GetCapturedStderr();

    const std::string browser_body = R"({"message":"Savrun: petición de un navegador"})";
    EXPECT_EQ(browser, "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(browser_body.size()) + "\r\nConnection: close\r\n\r\n" + browser_body);
    EXPECT_EQ(browser_debug, browser);
    EXPECT_EQ(refused, proxy_reply(403, "esa llamada a Docker no está permitida"));
    EXPECT_EQ(logged, "[proxy] negado POST /_ping: esa llamada a Docker no está permitida\n");
    EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(DockerProxyTest, MalformedRequestsGet400) {
    auto proxy = start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get /_ping HTTP/1.1\r\n\r\n", "línea de petición inválida"},
        {"GET /_ping HTTP/2.0\r\n\r\n", "línea de petición inválida"},
        {"GET /containers/%2e%2e/json HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /_ping HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "cabecera inválida"},
        {std::string(65'537, 'a'), "cabecera demasiado grande"},
        {"POST /containers/create HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "cuerpo por partes no permitido aquí"},
    };
    for (const auto& [request, text] : cases) EXPECT_EQ(ask(proxy, request), proxy_reply(400, text)) << text;
    // Ten thousand headers fit in the head's bound; they are read, not refused.
    std::string many = "GET /_ping HTTP/1.1\r\nHost: docker\r\n";
    for (int i = 0; i < 10'000; ++i) many += "A:\r\n";
    const auto ten_thousand = ask(proxy, many + "\r\n");
    EXPECT_TRUE(ten_thousand.starts_with("HTTP/1.1 200")) << ten_thousand.substr(0, 200);
    const auto old_version = ask(proxy, "GET /_ping HTTP/1.0\r\nHost: docker\r\n\r\n");
    EXPECT_TRUE(old_version.starts_with("HTTP/1.1 200")) << old_version;
    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw.back()["head"], "GET /_ping HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n");
}

TEST_F(DockerProxyTest, TheRealClientSeesOnlyTheProject) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    auto proxy = start();
    auto docker = [&](std::vector<std::string> args) {
        LocalCommand command(testing::docker_client(), std::move(args), 20s);
        command.docker_host = proxy.docker_host();
        auto out = run_local_command(pids_, command);
        EXPECT_TRUE(out) << out.error();
        return out.value_or(LocalCommandOutput{});
    };
    const auto created = docker({"create", "--name", "supabase_rest_savrun-local", "--network",
                                 "supabase_network_savrun-local", "--label", "com.supabase.cli.project=savrun-local",
                                 "public.ecr.aws/supabase/postgrest:v12"});
    EXPECT_EQ(created.exit_code, 0) << created.stderr_text;
    const auto listed = docker({"ps", "-a", "--format", "{{.Names}}"});
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr_text;
    EXPECT_NE(listed.stdout_text.find("supabase_rest_savrun-local"), std::string::npos) << listed.stdout_text;
    EXPECT_NE(listed.stdout_text.find("supabase_db_savrun-local"), std::string::npos);
    EXPECT_EQ(listed.stdout_text.find("otro"), std::string::npos) << listed.stdout_text;

    const auto foreign = docker({"rm", "-f", "otro"});
    EXPECT_NE(foreign.exit_code, 0);
    EXPECT_NE(foreign.stderr_text.find("ese contenedor no es del proyecto"), std::string::npos) << foreign.stderr_text;

    const auto seen = engine_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "HEAD /_ping");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
        return line.starts_with("POST /v1.41/containers/create?name=supabase_rest_savrun-local");
    }));
    for (const auto& line : seen) EXPECT_EQ(line.find("otro"), std::string::npos) << line;
}

TEST_F(DockerProxyTest, ListingsGetTheProjectFilterAndOneRequestOnly) {
    auto proxy = start();
    const auto answer = ask(proxy,
                                 "GET /v1.43/containers/json?all=1&filters=%7B%22status%22%3A%5B%22exited%22%5D%7D&limit=5 "
                                 "HTTP/1.1\r\nHost: docker\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0]["head"],
              "GET /v1.43/containers/json?all=1&limit=5&filters="
              "%7B%22label%22%3A%7B%22com.supabase.cli.project%3Dsavrun-local%22%3Atrue%7D%2C%22status%22%3A%5B%22exited%22%"
              "5D%7D HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n");
}

TEST_F(DockerProxyTest, ACheckedBodyGoesOnWithItsLengthOnly) {
    auto proxy = start();
    const std::string body = R"({"Name":"supabase_db_savrun-local"})";
    ask(proxy, "POST /volumes/create HTTP/1.1\r\nHost: docker\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body + "extra");
    // The rest of the body arrives after the head, in a read of its own.
    auto connection = connect_to(proxy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->write_all("POST /volumes/create HTTP/1.1\r\nHost: docker\r\nContent-Length: +" +
                                      std::to_string(body.size()) + "\r\n\r\n"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(connection->write_all(body + "extra"));
    read_to_end(*connection);

    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 2u);
    for (const auto& request : raw) {
        EXPECT_EQ(request["body"], body);
        EXPECT_NE(request["head"].get<std::string>().find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos);
    }
    for (const auto& [length, text] : std::vector<std::pair<std::string, std::string>>{
             {"-0", "falta Content-Length"}, {"5a", "falta Content-Length"}, {"1048577", "cuerpo demasiado grande"}})
        EXPECT_EQ(ask(proxy, "POST /volumes/create HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n"),
                  proxy_reply(403, text));
}

TEST_F(DockerProxyTest, TheEngineGetsOnlyWhatTheRulesRead) {
    auto proxy = start();
    // Names in other letter cases, and members no rule reads holding their
    // zero values, as a Go client of another version may send them.
    const std::string body =
        R"({"image":"public.ecr.aws/supabase/postgres:17.4.1","env":["A=1"],"NewField":"","Other":0,)"
        R"("hostconfig":{"networkmode":"supabase_network_savrun-local","Annotations":null,"privileged":false},)"
        R"("networkingConfig":{"endpointsConfig":{"supabase_network_savrun-local":{"aliases":["db"],"NetworkID":""}}}})";
    const auto answer = ask(proxy, "POST /v1.41/containers/create?name=supabase_db_savrun-local HTTP/1.1\r\nHost: docker\r\n"
                                   "Content-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer.substr(0, 300);
    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0]["body"],
              R"({"Env":["A=1"],"HostConfig":{"NetworkMode":"supabase_network_savrun-local","Privileged":false,)"
              R"("PublishAllPorts":false},"Image":"public.ecr.aws/supabase/postgres:17.4.1",)"
              R"("NetworkingConfig":{"EndpointsConfig":{"supabase_network_savrun-local":{"Aliases":["db"]}}}})");

    // The same with the host's root in another spelling is refused, and the
    // engine hears nothing of it.
    const std::string hostile = R"({"Image":"supabase/postgres:15","HostConfig":{"NetworkMode":"supabase_network_savrun-local"},)"
                                R"("hostConfig":{"Privileged":true,"Binds":["/:/host"],"NetworkMode":"host"}})";
    EXPECT_EQ(ask(proxy, "POST /containers/create?name=supabase_x_savrun-local HTTP/1.1\r\nContent-Length: " +
                             std::to_string(hostile.size()) + "\r\n\r\n" + hostile),
              proxy_reply(403, "cuerpo inválido"));
    // Before API 1.24 a start's body is a HostConfig the engine applies.
    const std::string start_body = R"({"Privileged":true})";
    EXPECT_EQ(ask(proxy, "POST /v1.23/containers/supabase_db_savrun-local/start HTTP/1.1\r\nContent-Length: " +
                             std::to_string(start_body.size()) + "\r\n\r\n" + start_body),
              proxy_reply(403, "esa llamada a Docker no está permitida"));
    EXPECT_EQ(engine_.raw_requests().size(), 1u);
}

TEST_F(DockerProxyTest, OwnershipIsAskedOnceAndChunkedAnswersAreRead) {
    engine_.set_state([&] {
        auto state = engine_.state();
        state["chunked"] = true;
        return state.dump();
    }());
    auto proxy = start();
    const std::string project(kProjectId.substr(0, 12));
    EXPECT_TRUE(ask(proxy, "DELETE /containers/" + project + " HTTP/1.1\r\nHost: docker\r\n\r\n").starts_with("HTTP/1.1 204"));
    EXPECT_EQ(engine_.requests(),
              (std::vector<std::string>{"GET /containers/" + project + "/json", "DELETE /containers/" + project}));
    EXPECT_EQ(ask(proxy, "DELETE /containers/aaaaaaaaaaaa HTTP/1.1\r\n\r\n"),
              proxy_reply(403, "ese contenedor no es del proyecto"));
    EXPECT_EQ(ask(proxy, "DELETE /containers/" + std::string(kForeignId) + " HTTP/1.1\r\nHost: docker\r\n\r\n"),
              proxy_reply(403, "ese contenedor no es del proyecto"));
    EXPECT_EQ(engine_.state()["containers"].size(), 1u);
}

TEST_F(DockerProxyTest, AnEngineSpeakingGarbageOwnsNothing) {
    engine_.set_state([&] {
        auto state = engine_.state();
        state["garbage"] = true;
        return state.dump();
    }());
    auto proxy = start();
    EXPECT_EQ(ask(proxy, "POST /containers/" + std::string(kProjectId) + "/stop HTTP/1.1\r\nHost: docker\r\n\r\n"),
              proxy_reply(403, "ese contenedor no es del proyecto"));
    // A forwarded answer is relayed as it comes.
    EXPECT_EQ(ask(proxy, "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"), "no soy HTTP");
}

TEST_F(DockerProxyTest, AnAttachSwitchesProtocolsAndAWaitDoesNot) {
    auto proxy = start();
    auto connection = connect_to(proxy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->write_all(
        "POST /v1.41/containers/supabase_db_savrun-local/attach?stream=1&stdin=1&stdout=1 HTTP/1.1\r\n"
        "Host: docker\r\nUpgrade: tcp\r\nConnection: Upgrade\r\n\r\n"));
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
        const auto read = connection->read_some(std::span<char>(buffer, sizeof buffer));
        ASSERT_EQ(read.status, platform::LoopbackConnection::Io::Done);
        got.append(buffer, read.bytes);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 101 UPGRADED\r\n")) << got;
    ASSERT_TRUE(connection->write_all("eco"));
    std::string echoed;
    while (echoed.size() < 3) {
        const auto read = connection->read_some(std::span<char>(buffer, sizeof buffer));
        ASSERT_EQ(read.status, platform::LoopbackConnection::Io::Done);
        echoed.append(buffer, read.bytes);
    }
    EXPECT_EQ(echoed, "eco");
    connection->shut_down_sending();
    read_to_end(*connection);

    ask(proxy, "POST /containers/supabase_db_savrun-local/wait HTTP/1.1\r\nHost: docker\r\nUpgrade: tcp\r\n"
                    "Connection: Upgrade\r\n\r\n");
    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0]["head"],
              "POST /v1.41/containers/supabase_db_savrun-local/attach?stream=1&stdin=1&stdout=1 HTTP/1.1\r\n"
              "Host: docker\r\nUpgrade: tcp\r\nConnection: Upgrade\r\nContent-Length: 0\r\n");
    EXPECT_EQ(raw[1]["head"],
              "POST /containers/supabase_db_savrun-local/wait HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n");
}

TEST_F(DockerProxyTest, AChunkedArchiveUploadPassesUnchanged) {
    auto proxy = start();
    const auto answer = ask(proxy, "PUT /containers/supabase_db_savrun-local/archive?path=/tmp HTTP/1.1\r\n"
                                        "Host: docker\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    const auto raw = engine_.raw_requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0]["head"].get<std::string>().find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(raw[0]["body"], "abcde");
}

TEST_F(DockerProxyTest, AFollowedLogOutlivesTheProxy) {
    auto proxy = start();
    auto connection = connect_to(proxy);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->write_all("GET /containers/supabase_db_savrun-local/logs?follow=1&stdout=1 HTTP/1.1\r\nHost: docker\r\n\r\n"));
    char buffer[4096];
    auto read_some_bytes = [&] {
        const auto read = connection->read_some(std::span<char>(buffer, sizeof buffer));
        return read.status == platform::LoopbackConnection::Io::Done ? read.bytes : 0;
    };
    ASSERT_GT(read_some_bytes(), 0u);
    const auto path = proxy.socket_path();
    { auto gone = std::move(proxy); }
    EXPECT_FALSE(platform::connect_unix(path));
    std::size_t later = 0;
    for (int i = 0; i < 3; ++i) later += read_some_bytes();
    EXPECT_GT(later, 0u);
}

TEST_F(DockerProxyTest, ABusyEngineIsTriedForAboutTwoSeconds) {
    // A listener that never accepts, its queue filled.
    auto bound = platform::UnixListener::bind_private("engine.sock", 0);
    ASSERT_TRUE(bound);
    std::optional<platform::UnixListener> busy(std::move(*bound));
    std::vector<platform::LoopbackConnection> queued;
    for (int i = 0; i < 64; ++i) {
        auto one = platform::connect_unix(busy->path());
        if (!one) break;
        queued.push_back(std::move(*one));
    }
    ASSERT_EQ(platform::connect_unix(busy->path()).error(), platform::UnixConnectFault::busy);

    auto proxy = start_docker_proxy("unix://" + busy->path().string(), ProxyScope{});
    ASSERT_TRUE(proxy);
    std::thread release([&] {
        std::this_thread::sleep_for(3s);
        queued.clear();
        busy.reset();
    });
    auto started = Clock::now();
    EXPECT_EQ(ask(*proxy, "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"), proxy_reply(502, "no se pudo hablar con Docker"));
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 1800ms);
    EXPECT_LT(waited, 3s);
    release.join();
    // Gone (no such socket): at once.
    started = Clock::now();
    EXPECT_EQ(ask(*proxy, "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"), proxy_reply(502, "no se pudo hablar con Docker"));
    EXPECT_LT(Clock::now() - started, 500ms);
}

TEST_F(DockerProxyTest, SixtyFourIdleClientsHoldTheRestBackUntilOneLeaves) {
    auto proxy = start();
    std::vector<platform::LoopbackConnection> idle;
    for (int i = 0; i < 64; ++i) {
        auto one = connect_to(proxy);
        ASSERT_TRUE(one);
        ASSERT_TRUE(one->write_all("GET /_ping HTTP/1.1\r\n"));
        idle.push_back(std::move(*one));
    }
    auto waiting = connect_to(proxy);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(waiting->write_all("GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"));
    EXPECT_EQ(read_to_end(*waiting, 500ms), "");
    idle.front().shut_down();
    EXPECT_TRUE(read_to_end(*waiting).starts_with("HTTP/1.1 200"));
}

TEST_F(DockerProxyTest, ASlowClientIsCutAtTheDeadline) {
    DockerProxyLimits limits;
    limits.request_deadline = 600ms;
    auto proxy = start(limits);
    auto slow = connect_to(proxy);
    ASSERT_TRUE(slow);
    const auto started = Clock::now();
    std::thread drip([&] {
        for (char c : std::string_view("GET /_ping HTTP/1.1\r\n")) {
            if (!slow->write_all(std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(read_to_end(*slow), proxy_reply(400, "se cortó la conexión"));
    EXPECT_LT(Clock::now() - started, 1500ms);
    drip.join();
}

}  // namespace
}  // namespace savrun::local_supabase::docker_proxy
