// A picture of the real window under a virtual display, kept in
// build/artifacts/ for people to look at; nothing compares it.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace savrun::testing;
namespace fs = std::filesystem;
using savrun::core::find_in_path;

namespace {

const std::vector<std::string> kToolEnv = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

// The number of distinct colours in the picture; 0 when it cannot be read.
unsigned long colours(const fs::path& identify, const fs::path& picture) {
    auto result = run_program(identify, {"-format", "%k", picture.string()}, kToolEnv, std::chrono::seconds(20));
    if (result.exit_code != 0) return 0;
    return std::strtoul(result.out.c_str(), nullptr, 10);
}

}  // namespace

TEST(WindowScreenshot, TheDrawnWindowIsKeptAsAnArtifact) {
    auto import = find_in_path("import");
    auto identify = find_in_path("identify");
    if (!import || !identify) {
        // Continuous integration installs ImageMagick; elsewhere it may be missing.
        if (std::getenv("CI")) FAIL() << "ImageMagick (import, identify) is missing";
        GTEST_SKIP() << "ImageMagick (import, identify) is missing";
    }
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
    TempDir home;
    auto child = start_savrun({}, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home.path().string(),
                                   "DISPLAY=" + xvfb.display()});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));

    auto artifacts = fs::path(SAVRUN_TEST_BIN_DIR) / ".." / "artifacts";
    fs::create_directories(artifacts);
    auto picture = artifacts / "window.png";
    auto env = kToolEnv;
    env.push_back("DISPLAY=" + xvfb.display());
    // An empty page is one or two colours; the drawn start screen has text
    // with smoothed edges. Give the page time to load and draw.
    unsigned long seen = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto shot = run_program(*import, {"-window", "root", picture.string()}, env, std::chrono::seconds(20));
        ASSERT_EQ(shot.exit_code, 0) << shot.err;
        seen = colours(*identify, picture);
        if (seen > 32) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // One more after a short wait, so late fonts and styles are in it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto last = run_program(*import, {"-window", "root", picture.string()}, env, std::chrono::seconds(20));
    EXPECT_EQ(last.exit_code, 0) << last.err;
    EXPECT_GT(seen, 32u) << "the page did not draw";
    EXPECT_GT(fs::file_size(picture), 0u);
    std::printf("window picture: %s\n", fs::weakly_canonical(picture).c_str());

    ::kill(child->pid, SIGTERM);
    auto result = collect(std::move(*child), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
