#include "skills/skill_store.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::skills {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(SkillSlug, FoldsSpanishAccentsAndJoinsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Revisión de código!", "revision-de-codigo"},
        {"  Français  ", "fran-ais"},
        {"¡¡!!", ""},
        {"ÉXITO Ñandú", "exito-nandu"},
        {"Ça va", "a-va"},
        {"review", "review"},
        {"My Skill", "my-skill"},
        {std::string(79, 'a') + " b", std::string(79, 'a') + "-"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(skill_slug(name), slug) << name;
}

TEST(SkillManifest, ReadsItsFrontMatter) {
    const auto written = parse_skill_manifest(
        "\xEF\xBB\xBF---\r\nname: \"Pruebas\"\r\ndescription: 'Antes de publicar'\r\nagents: [Claude, \"codex\", otro]\r\n---\r\n\r\nCorre.\n");
    EXPECT_EQ(written.name, "Pruebas");
    EXPECT_EQ(written.description, "Antes de publicar");
    EXPECT_EQ(written.agents, (std::vector<std::string>{"claude", "codex"}));
    EXPECT_EQ(written.body, "Corre.\n");

    const auto unknown_only = parse_skill_manifest("---\nagents: [qwen]\n---\n");
    EXPECT_EQ(unknown_only.agents, std::vector<std::string>{});
    const auto unclosed = parse_skill_manifest("---\nname: x\n");
    EXPECT_EQ(unclosed.name, std::nullopt);
    EXPECT_EQ(unclosed.body, "---\nname: x\n");
    const auto empty_first = parse_skill_manifest("---\nname:\nname: tarde\n---\n");
    EXPECT_EQ(empty_first.name, std::nullopt);
}

TEST(SkillFiles, AreListedSortedWithinTheLimits) {
    testing::TempDir dir;
    const fs::path skill = dir.path() / "review";
    write_file(skill / "SKILL.md", 10);
    write_file(skill / "scripts" / "run.py", 20);
    write_file(skill / "a.txt", 1);
    write_file(skill / "a" / "b.txt", 2);
    auto files = list_skill_files(skill.string());
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<SkillFile>{{"SKILL.md", 10}, {"a.txt", 1}, {"a/b.txt", 2}, {"scripts/run.py", 20}}));

    // 60 files pass; a 61st fails the whole listing.
    const fs::path many = dir.path() / "many";
    for (int i = 0; i < 60; ++i) write_file(many / ("f" + std::to_string(i)), 1);
    EXPECT_TRUE(list_skill_files(many.string()));
    write_file(many / "f60", 1);
    EXPECT_EQ(list_skill_files(many.string()).error().code(), "SKILLS_TOO_LARGE");

    const fs::path heavy = dir.path() / "heavy";
    write_file(heavy / "one", 5'242'880);
    EXPECT_TRUE(list_skill_files(heavy.string()));
    write_file(heavy / "two", 1);
    EXPECT_EQ(list_skill_files(heavy.string()).error().code(), "SKILLS_TOO_LARGE");

    fs::path deep = dir.path() / "deep";
    for (int i = 0; i < 20; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_TRUE(list_skill_files((dir.path() / "deep").string()));
    fs::create_directories(deep / "d");
    EXPECT_EQ(list_skill_files((dir.path() / "deep").string()).error().code(), "SKILLS_TOO_DEEP");

    fs::create_symlink(skill / "a.txt", skill / "link.txt");
    EXPECT_FALSE(list_skill_files(skill.string()));
    // Still an entry, with no files.
    auto entry = load_skill_entry(skill.string(), "me", "savrun-skill:");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "me:review");
    EXPECT_EQ(entry->name, "review");
    EXPECT_EQ(entry->agents, default_skill_agents());
    EXPECT_EQ(entry->agent_path, "savrun-skill:/review/SKILL.md");
    EXPECT_TRUE(entry->files.empty());
    EXPECT_FALSE(load_skill_entry((dir.path() / "many").string(), "me", "savrun-skill:"));
}

}  // namespace
}  // namespace savrun::skills
