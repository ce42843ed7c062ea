// The one bounded reader of files that others can replace, and the lock
// file's open.
#include "platform/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

namespace savrun::platform {
namespace {

namespace fs = std::filesystem;
using savrun::testing::TempDir;
using savrun::testing::write_file;

TEST(ReadSmallFile, OnlyARegularFileWithinTheLimitIsRead) {
    TempDir dir;
    write_file(dir / "record.json", "{\"a\":1}");
    write_file(dir / "limit", std::string(16, 'x'));
    write_file(dir / "over", std::string(17, 'x'));
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "record.json", dir / "link");

    struct Case {
        const char* name;
        SmallFileOptions options;
        std::optional<std::string> content;
        std::error_code error;
    };
    const Case cases[] = {
        {"record.json", {}, "{\"a\":1}", {}},
        {"limit", {}, std::string(16, 'x'), {}},
        {"over", {}, std::nullopt, SmallFileError::too_large},
        {"missing", {}, std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"folder", {}, std::nullopt, std::make_error_code(std::errc::is_a_directory)},
        {"fifo", {}, std::nullopt, SmallFileError::not_regular},
        {"link", {}, std::nullopt, std::make_error_code(std::errc::too_many_symbolic_link_levels)},
        {"link", {.follow_link = true}, "{\"a\":1}", {}},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        auto read = read_small_file(dir / c.name, 16, c.options);
        if (c.content) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().message();
            EXPECT_EQ(*read, *c.content) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().default_error_condition(), c.error.default_error_condition())
                << c.name << ": " << read.error().message();
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the FIFO is never waited on";
}

TEST(ReadSmallFile, FilesThatShowNoSizeAreStillHeldToTheLimit) {
    // /proc reports a size of 0 for what it generates.
    auto small = read_small_file("/proc/self/stat", 64 * 1024);
    ASSERT_TRUE(small) << small.error().message();
    EXPECT_FALSE(small->empty());
    auto capped = read_small_file("/proc/self/stat", 4);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), SmallFileError::too_large);
    EXPECT_EQ(capped.error().message(), "El archivo excede el tamaño permitido");
}

TEST(LockFile, ALinkInPlaceOfTheLockFileIsRefused) {
    TempDir dir;
    auto target = write_file(dir / "target", "keep", 0644);
    fs::create_symlink(target, dir / "app.lock");
    auto opened = open_lock_file(dir / "app.lock");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(open_lock_file(dir / "real.lock"));
}

}  // namespace
}  // namespace savrun::platform
