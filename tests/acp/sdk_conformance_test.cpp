// The client's framing checked against the protocol's own library: a small
// agent built on @agentclientprotocol/sdk (tests/fakes/acp_sdk_agent, set up
// by the README's scripts with npm ci) runs one session.
#include <filesystem>

#include <gtest/gtest.h>

#include "acp/session_internal.h"

namespace savrun::acp {
namespace {

using namespace std::chrono_literals;

TEST(AcpSdkConformance, ASessionWithTheProtocolsOwnAgent) {
    const std::filesystem::path dir = std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests/fakes/acp_sdk_agent";
    // Without the installed package the agent can't run, so the test is skipped instead of
    // failing.
    if (!std::filesystem::exists(dir / "node_modules/@agentclientprotocol/sdk"))
        GTEST_SKIP() << "npm ci in tests/fakes/acp_sdk_agent has not run";
    // env looks node up on the PATH, so its install location doesn't matter.
    core::Command node("/usr/bin/env");
    node.arg("node").arg((dir / "agent.mjs").string()).current_dir(dir);

    AcpServerPids pids;
    // Both are filled by reference from the callbacks below, so they must outlive the run.
    std::vector<core::RunStep> steps;
    std::string text;
    AcpSessionConfig config;
    config.cwd = dir.string();
    config.prompt = "hola";
    config.timeout = 30s;
    config.step_sink = [&](std::span<const core::RunStep> list) { steps.insert(steps.end(), list.begin(), list.end()); };
    AcpSessionLaunch launch{node, &pids, std::make_shared<std::atomic<bool>>(false),
                            [&](std::string_view chunk) { text += chunk; }};
    const auto outcome = run_acp_session(launch, config);

    // An empty outcome means that the session ended without a failure; otherwise the reason is
    // printed.
    EXPECT_EQ(outcome.outcome, std::nullopt) << outcome.failure;
    EXPECT_EQ(outcome.stop_reason, "end_turn");
    EXPECT_EQ(text, "hola eleccion=no");
    std::vector<std::string> texts;
    for (const auto& step : steps) texts.push_back(step.text);
    // The streamed text is one string above, but here the tool steps split it: "hola" comes before
    // them and the rest after the refusal. The config leaves its limits at their defaults, under
    // which the command is refused.
    EXPECT_EQ(texts, (std::vector<std::string>{"hola", "Leyendo", "Se rechazó «rm -rf x»: no está permitido en este modo",
                                               "eleccion=no"}));
}

}  // namespace
}  // namespace savrun::acp
