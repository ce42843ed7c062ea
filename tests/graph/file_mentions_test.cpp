// Which project files a text names, and what reading them would cost.
#include "graph/file_mentions.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::graph {
namespace {

class FileMentionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir_ / "src/app.ts", std::string(10, 'a'));     // 2 tokens
        test::write_file(dir_ / "src/Util.PY", std::string(7, 'a'));     // 1 token
        test::write_file(dir_ / "docs/guía.md", std::string(400, 'a'));  // 100 tokens
        test::write_file(dir_ / "notes.txt", std::string(400, 'a'));     // unknown extension
        std::filesystem::create_directories(dir_ / "carpeta.ts");
    }

    FileMentions measure(std::string_view text) { return measure_file_mentions(dir_.path(), text); }

    test::TempDir dir_;
};

TEST_F(FileMentionsTest, Cases) {
    struct Case {
        const char* name;
        std::string text;
        FileMentions mentions;
    } cases[] = {
        {"a plain path", "mira src/app.ts", {1, 2}},
        {"repeats count once", "src/app.ts y `src/app.ts` y (src/app.ts)", {1, 2}},
        {"a line suffix and sentence punctuation", "en src/app.ts:42.", {1, 2}},
        {"src= prefixes", "NODE x [src=src=src/app.ts]", {1, 2}},
        {"backslashes", R"(src\app.ts)", {1, 2}},
        {"an upper-case extension", "src/Util.PY", {1, 1}},
        {"a path with letters beyond ASCII", "ver docs/guía.md", {1, 100}},
        {"separated by Unicode white space", "src/app.ts\u3000docs/guía.md", {2, 102}},
        {"an unknown extension", "notes.txt", {0, 0}},
        {"a folder", "carpeta.ts", {0, 0}},
        {"a missing file", "src/otro.ts", {0, 0}},
        {"a parent step", "src/../src/app.ts", {0, 0}},
        {"an absolute path", (dir_ / "src/app.ts").string(), {0, 0}},
        {"a leading dot component", "./src/app.ts", {0, 0}},
        {"a drive letter", R"(C:\src\app.ts)", {0, 0}},
        {"a share", "//server/share/app.ts", {0, 0}},
        {"written differently, seen twice", "src/app.ts src\\app.ts", {1, 2}},
        {"nothing", "", {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(measure(c.text), c.mentions) << c.name;
}

TEST_F(FileMentionsTest, LinksAreFollowed) {
    std::filesystem::create_symlink(dir_ / "docs/guía.md", dir_ / "enlace.md");
    EXPECT_EQ(measure("enlace.md"), (FileMentions{1, 100}));
}

}  // namespace
}  // namespace savrun::graph
