// Removing a whole folder below a pinned one, and stepping back up the chain.
#include "core/pinned_dir.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace savrun::core {
namespace {

using savrun::testing::error_of;
using savrun::testing::names_in;
using savrun::testing::read_text;
using savrun::testing::TempFolder;
using savrun::testing::write_text;
namespace fs = std::filesystem;

TEST(PinnedRemoveTree, RemovesFoldersAndFilesButNeverFollowsALink) {
    TempFolder tmp;
    // This folder lies beside the root, reachable from it only through links, so its data file
    // reveals whether a removal went through one.
    fs::create_directories(tmp.path() / "outside" / "keep");
    write_text(tmp.path() / "outside" / "keep" / "data.txt", "mine");
    fs::create_directories(tmp.path() / "root" / "tree" / "a" / "b");
    write_text(tmp.path() / "root" / "tree" / "a" / "b" / "f.txt", "x");
    write_text(tmp.path() / "root" / "tree" / "g.txt", "y");
    // Links sit at two depths of the tree and point at a folder and at a file, so the removal
    // meets both kinds on its way down.
    fs::create_directory_symlink(tmp.path() / "outside" / "keep", tmp.path() / "root" / "tree" / "a" / "folder-link");
    fs::create_symlink(tmp.path() / "outside" / "keep" / "data.txt", tmp.path() / "root" / "tree" / "file-link");
    fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "root" / "top-link");
    write_text(tmp.path() / "root" / "plain.txt", "z");

    auto root = PinnedDir::open_root((tmp.path() / "root").string()).value();
    // A link of that name is refused, not removed.
    EXPECT_EQ(error_of(root.remove_tree("top-link", 5)), "No se permiten enlaces, junctions ni puntos de reanálisis");
    // Success reads as "<ok>" in the helper's result, so one form of check serves both outcomes.
    EXPECT_EQ(error_of(root.remove_tree("tree", 5)), "<ok>");
    // A plain file needs no descent, so a depth of 0 is enough.
    EXPECT_EQ(error_of(root.remove_tree("plain.txt", 0)), "<ok>");
    EXPECT_EQ(error_of(root.remove_tree("missing", 5)), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of(root.remove_tree("../outside", 5)), "Componente de ruta inválido");
    // The tree went together with the links inside it. Only the refused link remains.
    EXPECT_EQ(names_in(tmp.path() / "root"), std::vector<std::string>{"top-link"});
    EXPECT_EQ(read_text(tmp.path() / "outside" / "keep" / "data.txt"), "mine");
}

TEST(PinnedRemoveTree, StopsBelowTheDepthItWasGiven) {
    TempFolder tmp;
    fs::path deep = tmp.path() / "root" / "tree";
    // Three folders are nested below "tree", so a depth of 2 falls one short and a depth of 3 just
    // suffices.
    for (int i = 0; i < 3; ++i) deep /= "d";
    fs::create_directories(deep);
    auto root = PinnedDir::open_root((tmp.path() / "root").string()).value();
    EXPECT_EQ(error_of(root.remove_tree("tree", 2)), "Demasiados niveles de carpetas");
    // Only the top folder is checked after the refusal. Whether deeper entries were already gone
    // is left open.
    EXPECT_TRUE(fs::exists(tmp.path() / "root" / "tree"));
    EXPECT_EQ(error_of(root.remove_tree("tree", 3)), "<ok>");
    EXPECT_FALSE(fs::exists(tmp.path() / "root" / "tree"));
}

TEST(PinnedLeave, StepsBackToTheFolderAbove) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "a" / "b");
    auto dir = PinnedDir::open_root((tmp.path() / "a").string()).value();
    const std::string top = dir.path();
    // The chain's length depends on where the temporary folder lies, so it is compared with its
    // own earlier value and not with a number.
    const auto depth = dir.chain().size();
    ASSERT_TRUE(dir.enter("b", false));
    EXPECT_EQ(dir.path(), top + "/b");
    // Leaving undoes one enter: both the path and the chain must shrink back.
    dir.leave();
    EXPECT_EQ(dir.path(), top);
    EXPECT_EQ(dir.chain().size(), depth);
    // The folder acted on is "a" again.
    ASSERT_TRUE(dir.write_file("f.txt", "x", 10));
    EXPECT_EQ(read_text(tmp.path() / "a" / "f.txt"), "x");

    auto slash = PinnedDir::open_root("/").value();
    // The root has nothing above it, so leaving changes nothing and the chain keeps its one entry.
    slash.leave();
    EXPECT_EQ(slash.path(), "/");
    EXPECT_EQ(slash.chain().size(), 1u);
}

}  // namespace
}  // namespace savrun::core
