// What one name in a pinned folder is, a copy of the pin, and its listing.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/pinned_dir.h"
#include "support/temp_dir.h"

namespace savrun::core {
namespace {

namespace fs = std::filesystem;

// The entries cover a file with one name, a file with two, a folder, a link to a folder, a FIFO
// and a name that is not there.
TEST(PinnedProbe, EachKindOfEntry) {
    testing::TempDir dir;
    testing::write_file(dir / "file.md", "x");
    testing::write_file(dir / "twice.md", "x");
    fs::create_hard_link(dir / "twice.md", dir / "second.md");
    fs::create_directories(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto pinned = PinnedDir::open_root(dir.path().string());
    ASSERT_TRUE(pinned) << pinned.error().message();

    // The link kind is wider than symbolic links: a file with a second hard link and a FIFO fall
    // under it too. A missing name is an answer, not an error.
    const std::vector<std::pair<std::string, EntryKind>> table = {
        {"file.md", EntryKind::file}, {"twice.md", EntryKind::link}, {"folder", EntryKind::folder},
        {"link", EntryKind::link},    {"fifo", EntryKind::link},     {"missing", EntryKind::missing},
    };
    for (const auto& [name, kind] : table) {
        const auto probed = probe_entry(*pinned, name);
        ASSERT_TRUE(probed) << name << ": " << probed.error().message();
        EXPECT_EQ(*probed, kind) << name;
    }
    // A name that breaks the rules is an error, which keeps it apart from a valid name that is
    // missing.
    EXPECT_FALSE(probe_entry(*pinned, "../x"));
    EXPECT_FALSE(probe_entry(*pinned, "CON"));

    auto names = list_folder_names(*pinned);
    ASSERT_TRUE(names);
    // Directory order is not defined, so the names are sorted before the comparison. The entries
    // for the folder itself and its parent are not in the list.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"fifo", "file.md", "folder", "link", "second.md", "twice.md"}));
}

TEST(PinnedProbe, ACloneIsItsOwnChain) {
    testing::TempDir dir;
    testing::write_file(dir / "sub/x.md", "x");
    auto pinned = PinnedDir::open_root(dir.path().string());
    ASSERT_TRUE(pinned);
    auto copy = pinned->try_clone();
    ASSERT_TRUE(copy);
    // The clone has as many links in its chain as the original, and each must hold a different
    // descriptor number.
    ASSERT_EQ(copy->chain().size(), pinned->chain().size());
    for (std::size_t i = 0; i < copy->chain().size(); ++i)
        EXPECT_NE(copy->chain()[i].get(), pinned->chain()[i].get());
    // Entering the copy leaves the original where it was.
    ASSERT_TRUE(copy->enter("sub", false));
    EXPECT_EQ(*probe_entry(*copy, "x.md"), EntryKind::file);
    EXPECT_EQ(*probe_entry(*pinned, "x.md"), EntryKind::missing);
    // Assigning an error destroys the original handle. The copy must go on working, which it could
    // not if it borrowed the original's descriptors.
    pinned = std::unexpected(base::AppError::plain("dropped"));
    EXPECT_EQ(*probe_entry(*copy, "x.md"), EntryKind::file);
}

}  // namespace
}  // namespace savrun::core
