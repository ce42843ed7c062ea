// Docker access: the engine's address, contexts and probe with Debian's
// docker client against the engine stand-in; the client's environment; the
// reason of a failed run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/text.h"

#include "core/command.h"
#include "local_supabase/docker_access.h"
#include "local_supabase/local_child_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "docker_engine_fixture.h"

namespace savrun::local_supabase {
namespace {

using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using testing::DockerEngine;
using testing::docker_client;

const std::string kRemote =
    "[LOCAL_SB_DOCKER_REMOTE] Tu Docker no es el de este equipo (usa una conexión remota): Savrun no crea el "
    "Supabase local ahí.";
const std::string kNameInvalid =
    "[LOCAL_SB_DOCKER_CONTEXT_NAME_INVALID] El contexto de Docker tiene un nombre que Savrun no acepta";

// A program that cannot run: any command tried with it fails to start, so
// an answer other than that failure proves nothing was run.
const std::filesystem::path kNoProgram = "/nonexistent/docker";

TEST(LocalDockerHost, AnswersOnlyAnEngineOfThisMachineWithoutRunningAnything) {
    struct Case {
        const char* docker_host;
        const char* docker_context;  // nullptr: unset
        std::string expected;        // the endpoint or the error text
    };
    const std::string long_name(101, 'a');
    const std::vector<Case> cases = {
        {"tcp://192.168.1.5:2375", nullptr, kRemote},
        {"unix:///", nullptr, kRemote},
        {" unix:///var/run/docker.sock ", nullptr, "unix:///var/run/docker.sock"},
        {"npipe:////./pipe/docker_engine", nullptr, "npipe:////./pipe/docker_engine"},
        {"npipe:////./pipe/", nullptr, kRemote},
        {"npipe:////./pipe/a/b", nullptr, kRemote},
        {"npipe:////./pipe/a\\b", nullptr, kRemote},
        {"npipe:////servidor/pipe/docker_engine", nullptr, kRemote},
        {"ssh://u@h", nullptr, kRemote},
        {"unix:///run/do\x01" "cker.sock", nullptr, kRemote},
        {"unix:///run/do\xC2\x85" "cker.sock", nullptr, kRemote},
        {"unix:///var/run/docker.sock", "a b", kNameInvalid},
        {"unix:///var/run/docker.sock", long_name.c_str(), kNameInvalid},
        {"unix:///var/run/docker.sock", "a/b", kNameInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docker_host);
        ScopedEnv env;
        env.set("DOCKER_HOST", c.docker_host);
        if (c.docker_context) env.set("DOCKER_CONTEXT", c.docker_context);
        else env.unset("DOCKER_CONTEXT");
        LocalSbPids pids;
        auto host = local_docker_host(pids, kNoProgram);
        EXPECT_EQ(host ? *host : host.error().into_string(), c.expected);
    }
}

TEST(LocalDockerHost, AContextReachedOverTheNetworkIsRemoteWhateverDockerHostSays) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    engine.context(pids, "lejos", "ssh://u@h", false);
    // The client's settings reached through a link are read all the same.
    std::filesystem::create_directory_symlink(engine.dir() / "config", engine.dir() / "enlace");
    ScopedEnv env;
    env.set("DOCKER_HOST", "unix:///var/run/docker.sock")
        .set("DOCKER_CONTEXT", "lejos")
        .set("DOCKER_CONFIG", (engine.dir() / "enlace").string());
    auto host = local_docker_host(pids, docker_client());
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().into_string(), kRemote);
}

TEST(LocalDockerHost, WithoutSettingsTheCurrentContextDecides) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    engine.context(pids, "savrun-prueba", engine.endpoint(), true);
    // Debian's 20.10 has no "context show": its nameless "context inspect"
    // names the current context's endpoint all the same.
    auto show = run_local_command(pids, LocalCommand(docker_client(), {"context", "show"}, std::chrono::seconds(10)));
    ASSERT_TRUE(show) << show.error();
    EXPECT_NE(show->exit_code, 0) << "this client knows \"context show\": the fallback is not exercised";
    auto host = local_docker_host(pids, docker_client());
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(*host, engine.endpoint());
    // A current context reached over the network is refused the same way.
    engine.context(pids, "remoto", "tcp://192.168.1.5:2375", true);
    host = local_docker_host(pids, docker_client());
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().into_string(), kRemote);

    ScopedEnv env;
    env.set("DOCKER_CONTEXT", "default");
    host = local_docker_host(pids, docker_client());
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(*host, "unix:///var/run/docker.sock");
}

TEST(LocalDockerHost, WithNothingSetDebiansClientReachesTheEngineOnTheDefaultSocket) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    // A fresh client configuration, neither variable set: the client's own
    // default context, whose engine is the default socket.
    const auto refused = testing::in_own_mount_namespace([] {
        DockerEngine engine(testing::kDefaultDockerSocket);
        engine.start();
        LocalSbPids pids;
        const auto probe = probe_docker_engine(pids, docker_client());
        EXPECT_EQ(docker_state_word(probe.state), "running");
        EXPECT_EQ(probe.version, std::optional<std::string>("28.0.4"));
        auto host = local_docker_host(pids, docker_client());
        ASSERT_TRUE(host) << host.error();
        EXPECT_EQ(*host, "unix:///var/run/docker.sock");
        const auto requests = engine.requests();
        EXPECT_NE(std::ranges::find(requests, "GET /v1.41/version"), requests.end());
    });
    if (!refused.empty()) {
        if (std::getenv("CI")) FAIL() << refused;
        GTEST_SKIP() << refused;
    }
}

TEST(DockerContextHost, AContextTheClientCannotReadIsReportedWithItsReason) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    // The client's settings name a current context it does not have.
    savrun::testing::write_file(engine.dir() / "config" / "config.json", R"({"currentContext":"nada"})");
    auto host = docker_context_host(pids, docker_client(), std::nullopt);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().code(), "LOCAL_SB_DOCKER_CONTEXT_FAILED");
    EXPECT_TRUE(host.error().message().starts_with("No se pudo leer el contexto de Docker: ")) << host.error();
    EXPECT_NE(host.error().message(), "No se pudo leer el contexto de Docker: sin mensaje");

    // Settings that are not JSON: the client warns and talks to its default
    // engine, and so does the answer.
    savrun::testing::write_file(engine.dir() / "config" / "config.json", "{no es json");
    host = docker_context_host(pids, docker_client(), std::nullopt);
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(*host, "unix:///var/run/docker.sock");

    // ".." passes the name rule; the client answers that no such context exists.
    host = docker_context_host(pids, docker_client(), std::string_view(".."));
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().code(), "LOCAL_SB_DOCKER_CONTEXT_FAILED");
}

TEST(ProbeDockerEngine, TellsTheEngineStateFromItsVersion) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    engine.context(pids, "savrun-prueba", engine.endpoint(), true);
    // A remote DOCKER_HOST is never asked: the probe asks Docker's current context.
    ScopedEnv env;
    env.set("DOCKER_HOST", "tcp://192.168.1.5:2375").unset("DOCKER_CONTEXT");

    auto stopped = probe_docker_engine(pids, docker_client());
    EXPECT_EQ(stopped.state, DockerState::Stopped);
    EXPECT_EQ(stopped.version, std::nullopt);

    engine.start();
    struct Case {
        const char* version;
        DockerState state;
    };
    for (auto c : {Case{"27.5.1", DockerState::Old}, Case{"28.0.4", DockerState::Running},
                   Case{"28", DockerState::Running}, Case{"v28.0.0", DockerState::Old}}) {
        SCOPED_TRACE(c.version);
        engine.set_version(c.version);
        auto probe = probe_docker_engine(pids, docker_client());
        EXPECT_EQ(docker_state_word(probe.state), docker_state_word(c.state));
        EXPECT_EQ(probe.version, std::optional<std::string>(c.version));
    }
    EXPECT_EQ(probe_docker_engine(pids, std::nullopt).state, DockerState::Missing);
}

TEST(ProbeDockerEngine, AsksTheEngineTheEnvironmentNames) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    // A rootless engine reached only through DOCKER_HOST, or a context named
    // by DOCKER_CONTEXT; Docker's own current context names no engine.
    DockerEngine engine;
    LocalSbPids pids;
    engine.start();
    engine.context(pids, "sin-motor", "unix:///nonexistent/docker.sock", true);
    engine.context(pids, "con-motor", engine.endpoint(), false);
    struct Case {
        const char* docker_host;     // nullptr: unset
        const char* docker_context;  // nullptr: unset
        const char* state;
    };
    const std::string socket = engine.endpoint();
    for (auto c : {Case{nullptr, nullptr, "stopped"}, Case{socket.c_str(), nullptr, "running"},
                   Case{"unix:///nonexistent/docker.sock", "con-motor", "running"},
                   Case{socket.c_str(), "sin-motor", "stopped"}}) {
        SCOPED_TRACE(std::string(c.docker_host ? c.docker_host : "-") + " " + (c.docker_context ? c.docker_context : "-"));
        ScopedEnv env;
        if (c.docker_host) env.set("DOCKER_HOST", c.docker_host);
        else env.unset("DOCKER_HOST");
        if (c.docker_context) env.set("DOCKER_CONTEXT", c.docker_context);
        else env.unset("DOCKER_CONTEXT");
        EXPECT_EQ(docker_state_word(probe_docker_engine(pids, docker_client()).state), c.state);
    }
}

TEST(DockerEngineStandIn, AnswersTheClientsListingWithItsLabelFilter) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    engine.set_state(R"({"version":"28.0.4","containers":[
        {"Id":"0123456789abcdef","Names":["/supabase_db_savrun-local"],"Image":"supabase/postgres","State":"running",
         "Labels":{"com.supabase.cli.project":"savrun-local"}},
        {"Id":"fedcba9876543210","Names":["/otro"],"Image":"alpine","State":"exited","Labels":{}}]})");
    engine.start();
    // The DOCKER_HOST given to the run is the engine the client talks to.
    LocalCommand direct(docker_client(),
                        {"ps", "-a", "--filter", "label=com.supabase.cli.project=savrun-local", "--format", "{{.Names}}"},
                        std::chrono::seconds(20));
    direct.docker_host = engine.endpoint();
    auto out = run_local_command(pids, direct);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
    EXPECT_EQ(out->stdout_text, "supabase_db_savrun-local\n");
}

TEST(DockerEngineStandIn, AnswersTheVendorToolsVolumeImageAndInfoRequests) {
    SAVRUN_REQUIRE_DOCKER_CLIENT();
    DockerEngine engine;
    LocalSbPids pids;
    engine.set_state(R"({"version":"28.0.4","apiVersion":"1.41","images":["public.ecr.aws/supabase/postgres:15.8.1.085"]})");
    engine.start();
    const auto run = [&](std::vector<std::string> args) {
        LocalCommand command(docker_client(), std::move(args), std::chrono::seconds(20));
        command.docker_host = engine.endpoint();
        auto out = run_local_command(pids, command);
        EXPECT_TRUE(out) << out.error();
        return out ? *out : LocalCommandOutput{};
    };
    auto volume = run({"volume", "create", "--label", "com.supabase.cli.project=savrun-local", "supabase_db_savrun-local"});
    EXPECT_EQ(volume.exit_code, 0) << volume.stderr_text;
    EXPECT_EQ(volume.stdout_text, "supabase_db_savrun-local\n");
    // Made once: a second creation answers the same volume.
    EXPECT_EQ(run({"volume", "create", "supabase_db_savrun-local"}).exit_code, 0);
    ASSERT_EQ(engine.state()["volumes"].size(), 1u);
    EXPECT_EQ(engine.state()["volumes"][0]["Labels"]["com.supabase.cli.project"], "savrun-local");

    auto pulled = run({"pull", "public.ecr.aws/supabase/postgres:15.8.1.085"});
    EXPECT_EQ(pulled.exit_code, 0) << pulled.stderr_text;
    EXPECT_NE(pulled.stdout_text.find("Status: Image is up to date for public.ecr.aws/supabase/postgres:15.8.1.085"),
              std::string::npos)
        << pulled.stdout_text;
    // An image it does not hold cannot be fetched: no registry is reachable.
    auto missing = run({"pull", "alpine"});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.stderr_text.find("registry-1.docker.io"), std::string::npos) << missing.stderr_text;

    auto info = run({"info", "--format", "{{.ServerVersion}} {{.OSType}} {{.Architecture}}"});
    EXPECT_EQ(info.exit_code, 0) << info.stderr_text;
    EXPECT_EQ(info.stdout_text, "28.0.4 linux x86_64\n");
    const auto requests = engine.requests();
    for (const char* wanted : {"POST /v1.41/volumes/create", "GET /v1.41/info",
                               "POST /v1.41/images/create?fromImage=public.ecr.aws%2Fsupabase%2Fpostgres&tag=15.8.1.085"})
        EXPECT_NE(std::ranges::find(requests, wanted), requests.end()) << wanted;
}

TEST(ProbeDockerEngine, ReadsTheMajorNumber) {
    struct Case {
        const char* version;
        DockerState state;
    };
    for (auto c : {Case{"+28.1", DockerState::Running}, Case{"+", DockerState::Old}, Case{"99999999999.0", DockerState::Old},
                   Case{"4294967295", DockerState::Running}, Case{"28a.0", DockerState::Old}, Case{".28", DockerState::Old}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(docker_state_word(state_of_version(c.version)), docker_state_word(c.state));
    }
}

LocalCommandOutput output_of(std::string out, std::string err) {
    LocalCommandOutput output;
    output.stdout_text = std::move(out);
    output.stderr_text = std::move(err);
    output.exit_code = 1;
    return output;
}

TEST(RunFailureReason, TakesTheFirstLineThatSaysSomething) {
    struct Case {
        std::string out;
        std::string err;
        std::string reason;
    };
    const std::string long_line(300, 'x');
    const std::vector<Case> cases = {
        {"", "\n\r\n  primera línea  \r\nsegunda\n", "primera línea"},
        {"salida\n", " \n\t", "salida"},
        {" \n", "\r\n", "sin mensaje"},
        {"", "", "sin mensaje"},
        {"", long_line, std::string(240, 'x')},
        {"", "\n" + std::string(300, 'n') + "ñ", std::string(240, 'n')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_failure_reason(output_of(c.out, c.err)), c.reason);
    }
    // Characters, not bytes.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "é";
    EXPECT_EQ(run_failure_reason(output_of("", wide)).size(), 480u);
}

TEST(FindDockerExe, TakesAnExecutableFileOrALinkToOne) {
    TempDir dir;
    const auto program = savrun::testing::write_file(dir / "real" / "docker", "#!/bin/sh\n", 0755);
    const auto plain = savrun::testing::write_file(dir / "plain" / "docker", "", 0644);
    std::filesystem::create_directories(dir / "folder" / "docker");
    std::filesystem::create_directories(dir / "link");
    std::filesystem::create_symlink(program, dir / "link" / "docker");
    std::filesystem::create_directories(dir / "dirlink");
    std::filesystem::create_symlink(dir / "folder" / "docker", dir / "dirlink" / "docker");
    std::filesystem::create_directories(dir / "dangling");
    std::filesystem::create_symlink(dir / "nada", dir / "dangling" / "docker");

    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(find_docker_exe(Paths{dir / "folder" / "docker", plain, dir / "dirlink" / "docker",
                                    dir / "dangling" / "docker", dir / "link" / "docker", program}),
              dir / "link" / "docker");
    EXPECT_EQ(find_docker_exe(Paths{dir / "missing", program}), program);
    EXPECT_EQ(find_docker_exe(Paths{dir / "folder" / "docker", plain}), std::nullopt);
}

std::map<std::string, std::string> child_env_of(const std::filesystem::path& program,
                                                std::optional<std::string_view> docker_host) {
    core::Command command(program);
    configure_local_child_env(command, program, docker_host);
    std::map<std::string, std::string> out;
    for (const auto& entry : command.child_envp()) {
        auto eq = entry.find('=');
        out[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return out;
}

TEST(LocalChildEnv, DockerAndTheVendorToolSeeOnlyWhatTheyMay) {
    ScopedEnv env;
    env.set("supabase_x", "1")
        .set("SUPABASE_ACCESS_TOKEN", "secreto")
        .set("HTTPS_PROXY", "http://proxy:3128")
        .set("OLLAMA_MODELS", "/modelos")
        .set("SSL_CERT_FILE", "/etc/ssl/certs/ca.pem")
        .set("DOCKER_HOST", "tcp://192.168.1.5:2375")
        .set("docker_context", "lejos")
        .set("DOCKER_CONTEXT", "lejos");

    auto docker = child_env_of("/usr/bin/docker", "unix:///run/docker.sock");
    auto vendor = child_env_of("/data/tools/Supabase-2.102.0", "unix:///tmp/proxy.sock");
    auto bare = child_env_of("/usr/bin/docker", std::nullopt);
    for (auto* seen : {&docker, &vendor, &bare}) {
        EXPECT_FALSE(seen->contains("supabase_x"));
        EXPECT_FALSE(seen->contains("SUPABASE_ACCESS_TOKEN"));
        EXPECT_FALSE(seen->contains("DOCKER_CONTEXT"));
        EXPECT_FALSE(seen->contains("docker_context"));
        EXPECT_EQ((*seen)["HTTPS_PROXY"], "http://proxy:3128");
    }
    EXPECT_EQ(docker["OLLAMA_MODELS"], "/modelos");
    EXPECT_FALSE(vendor.contains("OLLAMA_MODELS"));
    EXPECT_EQ(vendor["SSL_CERT_FILE"], "/etc/ssl/certs/ca.pem");
    EXPECT_EQ(docker["DOCKER_HOST"], "unix:///run/docker.sock");
    EXPECT_EQ(vendor["DOCKER_HOST"], "unix:///tmp/proxy.sock");
    EXPECT_FALSE(bare.contains("DOCKER_HOST"));
    // The vendor's tool gets nothing outside its list, not even the switches
    // every other child gets.
    for (const auto& [name, value] : vendor) {
        EXPECT_TRUE(std::ranges::find(kVendorToolEnv, base::ascii_upper(name)) != kVendorToolEnv.end() ||
                    name == "DOCKER_HOST")
            << name;
    }
}

}  // namespace
}  // namespace savrun::local_supabase
