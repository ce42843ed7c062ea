#include "skills/commands.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "agents/run_skills.h"
#include "skills/skill_store_internal.h"
#include "skills/skills.h"
#include "support/error_text.h"
#include "support/file_tree.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::skills {
namespace skill_commands_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::kTestOther;
using testing::file_tree;
using testing::kTestUser;
using testing::slurp;
using testing::write_text;

const std::string kPruebas =
    "---\nname: \"Pruebas\"\ndescription: \"Antes de publicar\"\nagents: [claude, codex]\n---\n\nCorre las pruebas.\n";
const std::string kOrg = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";

class SkillCommands : public testing::SignedInTest {
protected:
    // The data folder, as the start-up leaves it.
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
    }

    std::optional<core::Identity> me() const { return me_; }
    fs::path mine() const { return tmp_.data() / "skills-cuentas" / kTestUser; }

    Result<Json> save(const std::string& name, const std::optional<std::string>& dir = std::nullopt,
                      const std::string& scope = "me", const std::string& description = "Cuándo",
                      const std::string& body = "Instrucciones.",
                      const std::vector<std::string>& agents = {"claude"}) {
        return skill_save(dir, scope, name, description, body, agents, me());
    }
    Json list(const std::optional<std::string>& dir = std::nullopt) { return skills_list(dir, me()).value(); }
};

TEST_F(SkillCommands, SavesExactlyThisManifestAndListsIt) {
    ASSERT_EQ(skill_save(std::nullopt, "me", "Pruebas", "Antes de publicar", "Corre las pruebas.", {"claude", "codex"},
                         me())
                  .value(),
              Json(nullptr));
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"), kPruebas);
    const auto listed = list();
    EXPECT_EQ(listed.dump(), R"([{"id":"me:pruebas","name":"Pruebas","description":"Antes de publicar",)"
                             R"("agents":["claude","codex"],"scope":"me","agentPath":"savrun-skill:/pruebas/SKILL.md",)"
                             R"("files":[["SKILL.md",)" +
                                 std::to_string(kPruebas.size()) + "]]}]");
    EXPECT_EQ(skill_read(std::nullopt, "me:pruebas", me()).value(), Json("Corre las pruebas.\n"));
    EXPECT_EQ(skills_sync("/cualquier/cosa", me()).value(), Json(nullptr));
}

TEST_F(SkillCommands, RefusesBadSavesInTheirOrderAndWritesNothing) {
    struct Case {
        std::string scope, name, description, body;
        std::optional<std::string> dir;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"me", "¡¡!!", "d", "b", {}, "[SKILLS_NAME_INVALID] Nombre inválido"},
        {"org", "¡¡!!", "d", "b", {}, "[SKILLS_SCOPE_INVALID] Alcance no válido"},
        {"ME", "Bien", "d", "b", {}, "[SKILLS_SCOPE_INVALID] Alcance no válido"},
        {"me", "Bien", " \n\t", "b", {}, "[SKILLS_FIELDS_MISSING] Faltan el nombre, cuándo usarla o las instrucciones"},
        {"org", " ", "d", "b", {}, "[SKILLS_FIELDS_MISSING] Faltan el nombre, cuándo usarla o las instrucciones"},
        {"me", "Bien", "d", "\u3000", {}, "[SKILLS_FIELDS_MISSING] Faltan el nombre, cuándo usarla o las instrucciones"},
        {"team", "Bien", "d", "b", {}, "[SKILLS_PROJECT_REQUIRED] Elige un proyecto"},
        {"team", "Bien", "d", "b", "", "[SKILLS_PROJECT_REQUIRED] Elige un proyecto"},
        {"team", "Bien", "d", "b", "relativo/p", "Se requiere una raíz absoluta"},
    };
    for (const auto& c : cases) {
        const auto saved = skill_save(c.dir, c.scope, c.name, c.description, c.body, {"claude"}, me());
        ASSERT_FALSE(saved) << c.scope << " " << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.scope << " " << c.name;
    }
    EXPECT_EQ(file_tree(mine()), std::vector<std::string>{});
}

TEST_F(SkillCommands, HostileNamesAndAgentsNeverLeaveTheScopeFolder) {
    const std::string long_line(1 << 20, 'a');
    ASSERT_TRUE(save("../../fuera", std::nullopt, "me", std::string("d\0x", 3), std::string("con\0nulo", 8), {}));
    ASSERT_TRUE(save("/etc/passwd", std::nullopt, "me", long_line, long_line));
    ASSERT_TRUE(save(long_line, std::nullopt, "me", "d", "b", std::vector<std::string>(100'000, "codex")));
    ASSERT_TRUE(save("x", std::nullopt, "me", "d", "b", std::vector<std::string>(100'000, "qwen")));
    EXPECT_EQ(file_tree(mine()), (std::vector<std::string>{std::string(80, 'a'), std::string(80, 'a') + "/SKILL.md",
                                                      "etc-passwd", "etc-passwd/SKILL.md", "fuera", "fuera/SKILL.md",
                                                      "x", "x/SKILL.md"}));
    const auto listed = list();
    // Nothing else in the data folder than the two scopes of the account.
    for (const auto& path : file_tree(tmp_.data()))
        EXPECT_TRUE(path.starts_with("skills-cuentas") || path.starts_with("skills-org")) << path;
    EXPECT_EQ(file_tree(tmp_.data() / "skills-org"), std::vector<std::string>{kTestUser});
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[3]["id"], "me:x");
    EXPECT_EQ(listed[3]["agents"], Json(default_skill_agents()));
    EXPECT_EQ(skill_read(std::nullopt, "me:fuera", me()).value(), Json(std::string("con\0nulo\n", 9)));
}

TEST_F(SkillCommands, IdsThatAreNotTheirOwnSlugAreRefused) {
    ASSERT_TRUE(save("Pruebas"));
    const std::string id_invalid = "[SKILLS_ID_INVALID] Skill no válida";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"me:", id_invalid},
        {"me", id_invalid},
        {"me:../x", id_invalid},
        {"me:/", id_invalid},
        {"me:.", id_invalid},
        {"me:Pruebas", id_invalid},
        {"team:a/b", id_invalid},
        {"me:" + std::string(10'000, 'a'), id_invalid},
        {"org:" + kOrg + ":pruebas", id_invalid},
        {"org:pruebas", "[SKILLS_SCOPE_INVALID] Alcance no válido"},
        {"team:x", "[SKILLS_PROJECT_REQUIRED] Elige un proyecto"},
    };
    for (const auto& [id, error] : cases) {
        const auto read = skill_read(std::nullopt, id, me());
        ASSERT_FALSE(read) << id;
        // An organization copy is read (here: a missing one), never written.
        EXPECT_EQ(read.error(), id.starts_with("org:" + kOrg) ? "No such file or directory (os error 2)" : error) << id;
        EXPECT_EQ(skill_patch(std::nullopt, id, "d", "b", me()).error(), error) << id;
        EXPECT_EQ(skill_remove(std::nullopt, id, me()).error(), error) << id;
    }
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"), render_skill_manifest("Pruebas", "Cuándo", std::vector<std::string>{"claude"}, "Instrucciones."));
    // A missing skill: the system's text.
    EXPECT_EQ(skill_read(std::nullopt, "me:otra", me()).error(), "No such file or directory (os error 2)");
}

TEST_F(SkillCommands, ASecondSaveUnderTheSameNameLeavesTheFirstAsItWas) {
    ASSERT_TRUE(save("Pruebas", std::nullopt, "me", "Primera"));
    const auto first = slurp(mine() / "pruebas" / "SKILL.md");
    const auto again = save("PRUEBAS", std::nullopt, "me", "Segunda");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "File exists (os error 17)");
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"), first);
    // A file of that name blocks it too.
    write_text(mine() / "archivo", "x");
    EXPECT_EQ(save("Archivo").error(), "File exists (os error 17)");
}

TEST_F(SkillCommands, AFailedWriteLeavesNoEmptyFolderBehind) {
    const std::string huge(kSkillMaxBytes, 'x');
    const auto saved = save("Enorme", std::nullopt, "me", "d", huge);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Archivo demasiado grande");
    EXPECT_FALSE(fs::exists(mine() / "enorme"));
    EXPECT_TRUE(save("Enorme"));
}

TEST_F(SkillCommands, ReadsAManifestWithoutFrontMatterWhole) {
    write_text(mine() / "libre" / "SKILL.md", "Solo texto.\r\n---\n");
    EXPECT_EQ(skill_read(std::nullopt, "me:libre", me()).value(), Json("Solo texto.\r\n---\n"));
    const auto listed = list();
    EXPECT_EQ(listed[0]["name"], "libre");
    EXPECT_EQ(listed[0]["description"], "");
    EXPECT_EQ(listed[0]["agents"], Json(default_skill_agents()));
}

TEST_F(SkillCommands, PatchKeepsTheNameAndAgentsAndNeverLosesTheManifest) {
    write_text(mine() / "pruebas" / "SKILL.md", "---\nname: Mis Pruebas\nagents: [ollama, codex]\n---\nviejo\n");
    write_text(mine() / "pruebas" / "scripts" / "run.sh", "echo\n");
    ASSERT_EQ(skill_patch(std::nullopt, "me:pruebas", "Nueva \"cuándo\"", " Nuevo cuerpo. ", me()).value(), Json(nullptr));
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"),
              "---\nname: \"Mis Pruebas\"\ndescription: \"Nueva 'cuándo'\"\nagents: [ollama, codex]\n---\n\nNuevo cuerpo.\n");
    EXPECT_EQ(slurp(mine() / "pruebas" / "scripts" / "run.sh"), "echo\n");

    // Only unknown agents: written as the four.
    write_text(mine() / "rara" / "SKILL.md", "---\nagents: [qwen]\n---\nb\n");
    EXPECT_EQ(list()[1]["agents"], Json::array());
    ASSERT_TRUE(skill_patch(std::nullopt, "me:rara", "d", "b", me()));
    EXPECT_EQ(slurp(mine() / "rara" / "SKILL.md"),
              "---\nname: \"rara\"\ndescription: \"d\"\nagents: [claude, codex, antigravity, ollama]\n---\n\nb\n");

    const auto before = slurp(mine() / "pruebas" / "SKILL.md");
    for (const auto& [description, body] : std::vector<std::pair<std::string, std::string>>{{"d", "  "}, {"", "b"}})
        EXPECT_EQ(skill_patch(std::nullopt, "me:pruebas", description, body, me()).error(),
                  "[SKILLS_FIELDS_MISSING] Faltan el nombre, cuándo usarla o las instrucciones");
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"), before);

    // A write that fails half-way: the file size limit makes it fail with
    // EFBIG (even for root) once the new text passes 16 bytes.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failed = skill_patch(std::nullopt, "me:pruebas", "d", "Un cuerpo bastante más largo.", me());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
    EXPECT_EQ(slurp(mine() / "pruebas" / "SKILL.md"), before);
    EXPECT_EQ(file_tree(mine() / "pruebas"), (std::vector<std::string>{"SKILL.md", "scripts", "scripts/run.sh"}));
}

TEST_F(SkillCommands, SkillsOverTheLimitsAreListedWithoutFilesAndNeitherPatchedNorRemoved) {
    // 60 files of 5,242,880 bytes in all.
    const fs::path full = mine() / "llena";
    write_text(full / "SKILL.md", "---\nname: Llena\n---\nb\n");
    const auto manifest_size = fs::file_size(full / "SKILL.md");
    for (int i = 1; i < 59; ++i) write_text(full / ("f" + std::to_string(i)), "x");
    write_text(full / "grande", std::string(kSkillMaxBytes - manifest_size - 58, 'x'));
    EXPECT_EQ(list()[0]["files"].size(), 60u);

    const std::string too_large = "[SKILLS_TOO_LARGE] Skill demasiado grande (60 archivos / 5 MB)";
    for (const auto& extra : {"f61", "f1"}) {
        // A 61st file, then (with it gone) one byte more.
        std::ofstream(full / extra, std::ios::binary | std::ios::app) << "y";
        EXPECT_EQ(list()[0]["files"], Json::array()) << extra;
        const auto before = file_tree(full);
        EXPECT_EQ(skill_remove(std::nullopt, "me:llena", me()).error(), too_large) << extra;
        EXPECT_EQ(skill_patch(std::nullopt, "me:llena", "d", "b", me()).error(), too_large) << extra;
        EXPECT_EQ(file_tree(full), before);
        if (std::string(extra) == "f61") fs::remove(full / "f61");
    }

    fs::path deep = mine() / "honda";
    write_text(deep / "SKILL.md", "b");
    for (int i = 0; i < 21; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_EQ(list()[0]["id"], "me:honda");
    EXPECT_EQ(list()[0]["files"], Json::array());
    EXPECT_EQ(skill_remove(std::nullopt, "me:honda", me()).error(), "[SKILLS_TOO_DEEP] Demasiados niveles en la skill");
    EXPECT_EQ(skill_patch(std::nullopt, "me:honda", "d", "b", me()).error(),
              "[SKILLS_TOO_DEEP] Demasiados niveles en la skill");
    EXPECT_TRUE(fs::exists(deep));
    fs::remove(deep);
    EXPECT_EQ(skill_remove(std::nullopt, "me:honda", me()).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(mine() / "honda"));
}

TEST_F(SkillCommands, LinksStopARemovalAndTheirTargetsAreUntouched) {
    testing::TempDir outside;
    write_text(outside.path() / "keep" / "valioso.txt", "mío");
    write_text(outside.path() / "hard.txt", "duro");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"file-link", [&](const fs::path& s) { fs::create_symlink(outside.path() / "keep" / "valioso.txt", s / "l"); },
         "Solo se permiten archivos regulares sin enlaces"},
        {"folder-link", [&](const fs::path& s) { fs::create_directory_symlink(outside.path() / "keep", s / "sub" / "l"); },
         "Solo se permiten archivos regulares sin enlaces"},
        {"hard-link", [&](const fs::path& s) { fs::create_hard_link(outside.path() / "hard.txt", s / "h"); },
         "Solo se permiten archivos regulares sin enlaces"},
    };
    for (const auto& c : cases) {
        const fs::path skill = mine() / c.name;
        write_text(skill / "SKILL.md", "b");
        fs::create_directories(skill / "sub");
        c.plant(skill);
        const auto before = file_tree(skill);
        EXPECT_EQ(skill_remove(std::nullopt, "me:" + c.name, me()).error(), c.error) << c.name;
        EXPECT_EQ(file_tree(skill), before) << c.name;
    }
    // The skill folder swapped for a link after it was listed.
    ASSERT_TRUE(save("Cambiada"));
    ASSERT_EQ(list().size(), 4u);
    fs::remove_all(mine() / "cambiada");
    fs::create_directory_symlink(outside.path() / "keep", mine() / "cambiada");
    EXPECT_EQ(skill_remove(std::nullopt, "me:cambiada", me()).error(),
              "No se permiten enlaces, junctions ni puntos de reanálisis");
    EXPECT_EQ(skill_read(std::nullopt, "me:cambiada", me()).error(),
              "No se permiten enlaces, junctions ni puntos de reanálisis");
    EXPECT_EQ(file_tree(outside.path()), (std::vector<std::string>{"hard.txt", "keep", "keep/valioso.txt"}));
    EXPECT_EQ(slurp(outside.path() / "keep" / "valioso.txt"), "mío");
}

TEST_F(SkillCommands, ProjectSkillsLiveInTheProjectAndListingCreatesNothingThere) {
    testing::TempDir project;
    const std::string dir = project.path().string();
    EXPECT_EQ(list(dir), Json::array());
    EXPECT_EQ(file_tree(project.path()), std::vector<std::string>{});

    ASSERT_TRUE(save("Revisión", dir, "team"));
    ASSERT_TRUE(save("Revisión", std::nullopt, "me"));
    write_text(tmp_.data() / "skills-org" / kTestUser / kOrg / "revision" / "SKILL.md", "---\nname: Revisión\n---\nb");
    const auto listed = list(dir);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], "me:revision");
    EXPECT_EQ(listed[1]["id"], "team:revision");
    EXPECT_EQ(listed[1]["agentPath"], ".savrun/skills/revision/SKILL.md");
    EXPECT_EQ(listed[2]["id"], "org:" + kOrg + ":revision");
    EXPECT_EQ(listed[2]["org"], kOrg);
    std::vector<std::string> keys;
    for (const auto& [key, _] : listed[2].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "agents", "scope", "org", "agentPath", "files"}));
    // Without the project only the account's and the organization's.
    EXPECT_EQ(list().size(), 2u);

    ASSERT_TRUE(skill_patch(dir, "team:revision", "Otra", "Cuerpo.", me()));
    EXPECT_EQ(skill_read(dir, "team:revision", me()).value(), Json("Cuerpo.\n"));
    EXPECT_EQ(skill_read(dir, "me:revision", me()).value(), Json("Instrucciones.\n"));
    ASSERT_TRUE(skill_remove(dir, "team:revision", me()));
    EXPECT_EQ(file_tree(project.path()), (std::vector<std::string>{".savrun", ".savrun/skills"}));
    EXPECT_TRUE(fs::exists(mine() / "revision" / "SKILL.md"));
}

TEST_F(SkillCommands, AnotherAccountOrNoneTouchesNoFile) {
    const core::Identity old = me_;
    sign_in(kTestOther);
    const std::optional<core::Identity> stale = old;
    const std::string changed = testing::kIdentityChangedText;
    EXPECT_EQ(skills_list(std::nullopt, stale).error(), changed);
    EXPECT_EQ(skill_save(std::nullopt, "me", "x", "d", "b", {}, stale).error(), changed);
    EXPECT_EQ(skill_read(std::nullopt, "me:x", stale).error(), changed);
    EXPECT_EQ(skill_patch(std::nullopt, "me:x", "d", "b", stale).error(), changed);
    EXPECT_EQ(skill_remove(std::nullopt, "me:x", stale).error(), changed);
    EXPECT_EQ(skills_sync("/p", stale).error(), changed);
    // Same user, older generation.
    sign_in(kTestUser);
    EXPECT_EQ(skills_list(std::nullopt, old).error(), changed);
    EXPECT_FALSE(fs::exists(tmp_.data() / "skills-cuentas"));
    EXPECT_FALSE(fs::exists(tmp_.data() / "skills-org"));

    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(skills_list(std::nullopt, std::nullopt).error(), testing::kAccountRequiredText);
    EXPECT_EQ(skills_sync("/p", std::nullopt).error(), testing::kAccountRequiredText);
    EXPECT_FALSE(fs::exists(tmp_.data() / "skills-cuentas"));
}

TEST_F(SkillCommands, ASlugCutAtEightyCharactersIsAUsableId) {
    const std::string name = std::string(79, 'a') + " bc";
    ASSERT_TRUE(save(name, std::nullopt, "me", "d", "b", {"claude"}));
    const std::string slug(79, 'a');
    ASSERT_TRUE(fs::exists(mine() / slug / "SKILL.md"));
    EXPECT_EQ(list()[0]["id"], "me:" + slug);
    EXPECT_EQ(skill_read(std::nullopt, "me:" + slug, me()).value(), Json("b\n"));
    ASSERT_TRUE(skill_patch(std::nullopt, "me:" + slug, "d2", "b2", me()));

    const std::vector<std::string> wanted = {"me:" + slug};
    const auto resolved = agents::resolve_private_skills(wanted, core::AgentKind::Claude, me_).value();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].folder_name, slug);
    EXPECT_EQ(resolved[0].name, name);

    ASSERT_TRUE(skill_remove(std::nullopt, "me:" + slug, me()));
    EXPECT_EQ(file_tree(mine()), std::vector<std::string>{});
}

}  // namespace skill_commands_test
}  // namespace savrun::skills
