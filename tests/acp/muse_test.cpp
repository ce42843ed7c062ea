/*
 * Checks that the install folder is built under APPDATA, and that with neither APPDATA nor HOME
 * set the result is an error instead of a path.
 */
#include "acp/muse.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/error_text.h"

using namespace savrun::acp;

TEST(MuseInstallDir, InsideTheDataFolderAtThePinnedVersion) {
    savrun::testing::ScopedEnv env;
    env.set("APPDATA", "/roaming");
    EXPECT_EQ(muse_install_dir(), std::filesystem::path("/roaming/Savrun/acp-agentes/muse/1.4.11-R6667.1"));
    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(muse_install_dir().error().into_string(), "[ACP_DATA_DIR_MISSING] No hay carpeta de datos disponible");
}
