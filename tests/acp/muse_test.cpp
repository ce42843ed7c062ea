#include "acp/muse.h"

#include <gtest/gtest.h>

#include "acp/server_pids.h"
#include "support/scoped_env.h"

using namespace savrun::acp;

TEST(MuseInstallDir, InsideTheDataFolderAtThePinnedVersion) {
    savrun::test::ScopedEnv env;
    env.set("APPDATA", "/roaming");
    EXPECT_EQ(muse_install_dir(), std::filesystem::path("/roaming/Savrun/acp-agentes/muse/1.4.11-R6667.1"));
    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(muse_install_dir().error(), "[ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
}

TEST(AcpServerPids, ClosingMarkRefusesNewServersAndHandsOutTheRunningOnes) {
    AcpServerPids pids;
    EXPECT_EQ(pids.start([] { return savrun::TextResult<std::uint32_t>(41); }), 41u);
    EXPECT_EQ(pids.start([] { return savrun::TextResult<std::uint32_t>(42); }), 42u);
    EXPECT_EQ(pids.start([] { return savrun::TextResult<std::uint32_t>(std::unexpected("no se pudo")); }).error(),
              "no se pudo");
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
        return savrun::TextResult<std::uint32_t>(43);
    });
    EXPECT_EQ(refused.error(), "Savrun se está cerrando");
    EXPECT_FALSE(started);
    EXPECT_FALSE(pids.contains(43));
}
