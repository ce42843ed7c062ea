#include "acp/server_pids.h"
#include "support/error_text.h"

#include <vector>

#include <gtest/gtest.h>

using namespace savrun::acp;

TEST(AcpServerPids, ClosingMarkRefusesNewServersAndHandsOutTheRunningOnes) {
    AcpServerPids pids;
    EXPECT_EQ(pids.start([] { return savrun::Result<std::uint32_t>(41); }), 41u);
    EXPECT_EQ(pids.start([] { return savrun::Result<std::uint32_t>(42); }), 42u);
    const auto failed = pids.start(
        [] { return savrun::Result<std::uint32_t>(std::unexpected(savrun::base::AppError::plain("no se pudo"))); });
    EXPECT_EQ(failed.error().into_string(), "no se pudo");
    bool stopped = false;
    EXPECT_TRUE(pids.remove(41, [&] { stopped = true; }));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(pids.remove(41));

    std::vector<std::uint32_t> killed;
    EXPECT_EQ(pids.close([&](std::uint32_t pid) { killed.push_back(pid); }), std::vector<std::uint32_t>{42});
    EXPECT_EQ(killed, std::vector<std::uint32_t>{42});
    bool started = false;
    auto refused = pids.start([&] {
        started = true;
        return savrun::Result<std::uint32_t>(43);
    });
    EXPECT_EQ(refused.error().into_string(), "Savrun se está cerrando");
    EXPECT_FALSE(started);
    EXPECT_FALSE(pids.contains(43));
}
