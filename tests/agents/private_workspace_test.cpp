#include "agents/private_workspace.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

namespace savrun::agents {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A project folder and a separate temporary folder that TMPDIR names.
class PrivateWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(dir_.path());
        fs::create_directories(project());
        fs::create_directories(temp());
        env_.set("TMPDIR", temp().string());
    }

    fs::path project() const { return base_ / "Proyecto"; }
    fs::path temp() const { return base_ / "tmp"; }

    testing::TempDir dir_;
    fs::path base_;
    testing::ScopedEnv env_;
};

TEST_F(PrivateWorkspaceTest, IsANewPrivateFolderInTheTemporaryFolder) {
    auto workspace = create_private_workspace(project().string());
    ASSERT_TRUE(workspace) << workspace.error().into_string();
    const fs::path path = workspace->path();
    EXPECT_EQ(path.parent_path(), temp());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("savrun-privado-[0-9a-f]{32}")));
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_TRUE(workspace->files().empty());
    EXPECT_TRUE(workspace->text().empty());

    workspace->release();
    EXPECT_TRUE(names_in(temp()).empty());
}

TEST_F(PrivateWorkspaceTest, TemporaryFolderInsideTheProjectIsRefusedBeforeAnythingIsMade) {
    const fs::path inside = project() / "build" / "tmp";
    fs::create_directories(inside);
    // The project itself, a folder below it, and one that differs only in
    // letter case from a folder below it.
    const fs::path folded = base_ / "proyecto" / "tmp";
    fs::create_directories(folded);
    for (const auto& tmpdir : {project(), inside, folded}) {
        env_.set("TMPDIR", tmpdir.string());
        const auto refused = create_private_workspace(project().string());
        ASSERT_FALSE(refused) << tmpdir;
        EXPECT_EQ(refused.error().into_string(), "[WORKSPACE_TEMP_INSIDE_PROJECT] El temporal privado está dentro del proyecto");
    }
    EXPECT_EQ(names_in(project()), std::vector<std::string>{"build"});
    EXPECT_TRUE(names_in(inside).empty());
    EXPECT_TRUE(names_in(folded).empty());

    // A sibling whose name only starts like the project's is not inside.
    const fs::path sibling = base_ / "Proyecto-tmp";
    fs::create_directories(sibling);
    env_.set("TMPDIR", sibling.string());
    EXPECT_TRUE(create_private_workspace(project().string()));
}

TEST_F(PrivateWorkspaceTest, ReleaseRemovesTheCopiesAndKeepsWhatTheAgentLeft) {
    auto workspace = create_private_workspace(project().string());
    ASSERT_TRUE(workspace) << workspace.error().into_string();
    std::vector<TeamSkill> skills = {{"revisar", "# Revisar\n"}, {"probar", "# Probar\n"}};
    const auto lines = place_team_skills(*workspace, skills, false);
    ASSERT_TRUE(lines) << lines.error().into_string();
    const fs::path path = workspace->path();
    ASSERT_EQ(*lines, (std::vector<std::string>{"- revisar · `" + (path / "skill-revisar/SKILL.md").string() + "`",
                                                "- probar · `" + (path / "skill-probar/SKILL.md").string() + "`"}));
    EXPECT_EQ(mode_of(path / "skill-revisar/SKILL.md"), 0600u);
    EXPECT_EQ(workspace->files().size(), 2u);
    EXPECT_EQ(workspace->files()[1].relative, "skill-probar/SKILL.md");

    testing::write_file(path / "skill-probar" / "notas.md", "del agente");
    workspace->release();

    EXPECT_EQ(names_in(temp()), std::vector<std::string>{path.filename().string()});
    EXPECT_EQ(names_in(path), std::vector<std::string>{"skill-probar"});
    EXPECT_EQ(names_in(path / "skill-probar"), std::vector<std::string>{"notas.md"});
}

TEST_F(PrivateWorkspaceTest, OversizedSkillIsRefused) {
    auto workspace = create_private_workspace(project().string());
    ASSERT_TRUE(workspace);
    std::vector<TeamSkill> fits = {{"grande", std::string(kWorkspaceSkillLimit, 'x')}};
    EXPECT_TRUE(place_team_skills(*workspace, fits, false));
    std::vector<TeamSkill> over = {{"enorme", std::string(kWorkspaceSkillLimit + 1, 'x')}};
    const auto refused = place_team_skills(*workspace, over, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "Archivo demasiado grande");
    const fs::path path = workspace->path();
    { auto dropped = std::move(*workspace); }  // dropping it releases it
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PrivateWorkspaceTest, InlinedContentsShareOneBudget) {
    auto workspace = create_private_workspace(project().string());
    ASSERT_TRUE(workspace);
    // 19,990 characters, two of them two bytes long.
    const std::string first = "ñ" + std::string(19'988, 'a') + "ñ";
    std::vector<TeamSkill> skills = {{"uno", first}, {"dos", std::string(50, 'b')}, {"tres", "c"}};
    const auto lines = place_team_skills(*workspace, skills, true);
    ASSERT_TRUE(lines) << lines.error().into_string();
    const std::string header =
        "\n  Contenido de su SKILL.md (los demás archivos que cite no están disponibles para ti):\n\n";
    const std::string cut = "  … recortado: el resto de esta skill no cabe en tus instrucciones.\n";
    const std::string path = workspace->path();
    EXPECT_EQ((*lines)[0], "- uno · `" + path + "/skill-uno/SKILL.md`" + header + first + "\n");
    EXPECT_EQ((*lines)[1], "- dos · `" + path + "/skill-dos/SKILL.md`" + header + std::string(10, 'b') + "\n" + cut);
    EXPECT_EQ((*lines)[2], "- tres · `" + path + "/skill-tres/SKILL.md`\n" + cut);
}

TEST_F(PrivateWorkspaceTest, SkillIdThatLeavesItsFolderIsRefused) {
    auto workspace = create_private_workspace(project().string());
    ASSERT_TRUE(workspace);
    std::vector<TeamSkill> skills = {{"../../fuera", "x"}};
    EXPECT_FALSE(place_team_skills(*workspace, skills, false));
    EXPECT_FALSE(fs::exists(base_ / "fuera"));
}

TEST_F(PrivateWorkspaceTest, PromptFileIsNewAndPrivate) {
    const auto file = write_private_prompt_file("Haz la tarea");
    ASSERT_TRUE(file) << file.error().into_string();
    const fs::path path = *file;
    EXPECT_EQ(path.parent_path(), temp());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("savrun-muse-[0-9a-f]{32}\\.txt")));
    EXPECT_EQ(mode_of(path), 0600u);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "Haz la tarea");
}

}  // namespace
}  // namespace savrun::agents
