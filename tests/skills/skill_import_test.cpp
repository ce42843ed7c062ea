#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "skills/commands.h"
#include "skills/skills.h"
#include "support/error_text.h"
#include "support/file_tree.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::skills {
namespace skill_import_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::kTestOther;
using testing::file_tree;
using testing::kTestUser;
using testing::slurp;
using testing::write_text;

const std::string kPrivate =
    "[SKILLS_IMPORT_PRIVATE_DENIED] No se permite importar almacenamiento privado de Savrun ni skills de otra cuenta";
const std::string kNoFile = "No such file or directory (os error 2)";
const std::string kOrg = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";

class SkillImport : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
        write_text(src() / "SKILL.md", "---\nname: Conciliar\ndescription: Con el banco\nagents: [ollama]\n---\n\n# Pasos\n");
        write_text(src() / "scripts" / "run.sh", std::string("#!/bin/sh\n\0\xff", 13));
    }

    fs::path src() const { return sources_.path() / "conciliar"; }
    fs::path mine() const { return tmp_.data() / "skills-cuentas" / kTestUser; }

    Result<Json> preview(const fs::path& source) { return skill_import_preview(source.string(), me_); }
    Result<Json> import(const fs::path& source, const std::string& name = "Conciliación bancaria",
                        const std::vector<std::string>& agents = {"claude"}, const std::string& scope = "me",
                        const std::optional<std::string>& dir = std::nullopt,
                        const std::string& description = "Al cruzar cargos") {
        return skill_import(dir, scope, source.string(), name, description, agents, me_);
    }

    testing::TempDir sources_;
};

TEST_F(SkillImport, PreviewGivesTheManifestsNameAndDescriptionOrTheFoldersName) {
    EXPECT_EQ(preview(src()).value().dump(),
              R"({"name":"Conciliar","description":"Con el banco","files":[["SKILL.md",76],["scripts/run.sh",13]]})");

    write_text(src() / "SKILL.md", "Solo instrucciones.\n");
    EXPECT_EQ(preview(src()).value().dump(),
              R"({"name":"conciliar","description":null,"files":[["SKILL.md",20],["scripts/run.sh",13]]})");
    EXPECT_EQ(preview(src().string() + "/").value()["name"], "conciliar");

    fs::remove(src() / "SKILL.md");
    EXPECT_EQ(preview(src()).error(), kNoFile);
    // A FIFO in the manifest's place is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((src() / "SKILL.md").c_str(), 0600), 0);
    EXPECT_FALSE(preview(src()));
    EXPECT_FALSE(import(src()));
    EXPECT_TRUE(file_tree(mine()).empty());
}

TEST_F(SkillImport, SavrunsPrivateStorageIsNeverASource) {
    const fs::path data = tmp_.data();
    fs::create_directories(data / "propuestas" / kTestUser);
    write_text(data / "propuestas" / kTestUser / "SKILL.md", "x");
    write_text(data / "skills-cuentas" / kTestOther / "ajena" / "SKILL.md", "---\nname: Ajena\n---\nx\n");
    write_text(mine() / "propia" / "SKILL.md", "---\nname: Propia\ndescription: Mía\n---\nx\n");
    fs::create_symlink(data, sources_.path() / "enlace");
    write_text(sources_.path() / "con-enlace" / "SKILL.md", "x");
    fs::create_directory_symlink(data, sources_.path() / "con-enlace" / "datos");

    struct Case {
        fs::path source;
        std::optional<std::string> error;  // none: any refusal of the pinned open
    };
    const std::vector<Case> cases = {
        {data, kPrivate},
        {data / "propuestas" / kTestUser, kPrivate},
        {data / "skills-cuentas" / kTestOther / "ajena", kPrivate},
        {data / "skills-cuentas", kPrivate},
        {tmp_.root(), kPrivate},  // holds the data folder, as HOME does
        {"/", kPrivate},
        {sources_.path() / "enlace", std::nullopt},
        {sources_.path() / "enlace" / "skills-cuentas" / kTestOther / "ajena", std::nullopt},
        {mine() / ".." / kTestOther / "ajena", std::nullopt},
        {"/proc/self", std::nullopt},
        {"relativa/carpeta", std::nullopt},
        {sources_.path() / "con-enlace", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto seen = preview(c.source);
        ASSERT_FALSE(seen) << c.source;
        if (c.error) {
            EXPECT_EQ(seen.error(), *c.error) << c.source;
        } else {
            EXPECT_NE(seen.error().into_string(), kPrivate) << c.source;
        }
        const auto imported = import(c.source);
        ASSERT_FALSE(imported) << c.source;
        if (c.error) {
            EXPECT_EQ(imported.error(), *c.error) << c.source;
        }
    }
    EXPECT_EQ(file_tree(mine()), (std::vector<std::string>{"propia", "propia/SKILL.md"}));

    // The account's own skills are a source like any other.
    const auto own = preview(mine() / "propia").value();
    EXPECT_EQ(own["name"], "Propia");
    EXPECT_EQ(own["description"], "Mía");
    ASSERT_TRUE(import(mine() / "propia", "Propia dos"));
    EXPECT_TRUE(fs::exists(mine() / "propia-dos" / "SKILL.md"));
}

TEST_F(SkillImport, CopiesEveryFileAsItIsUnderANewManifest) {
    ASSERT_EQ(import(src(), "  Conciliación bancaria ", {"codex", "x"}).value(), Json(nullptr));
    const fs::path made = mine() / "conciliacion-bancaria";
    EXPECT_EQ(slurp(made / "SKILL.md"),
              "---\nname: \"Conciliación bancaria\"\ndescription: \"Al cruzar cargos\"\nagents: [codex]\n---\n\n# Pasos\n");
    EXPECT_EQ(slurp(made / "scripts" / "run.sh"), slurp(src() / "scripts" / "run.sh"));
    EXPECT_EQ(file_tree(made), (std::vector<std::string>{"SKILL.md", "scripts", "scripts/run.sh"}));
    // Listed as the account's skill.
    const auto listed = skills_list(std::nullopt, me_).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "me:conciliacion-bancaria");

    // Only unknown agents: all four. Into the project.
    testing::TempDir project;
    ASSERT_TRUE(import(src(), "Otra", {"x"}, "team", project.path().string()));
    EXPECT_NE(slurp(project.path() / ".savrun" / "skills" / "otra" / "SKILL.md")
                  .find("agents: [claude, codex, antigravity, ollama]"),
              std::string::npos);

    // An existing destination: the system's text, nothing written.
    const auto before = file_tree(made);
    write_text(src() / "nuevo.txt", "x");
    EXPECT_EQ(import(src(), "CONCILIACIÓN bancaria").error(), "File exists (os error 17)");
    EXPECT_EQ(file_tree(made), before);
}

TEST_F(SkillImport, RefusesInTheirOrderAndWritesNothing) {
    const std::string missing = "[SKILLS_NAME_OR_WHEN_MISSING] Faltan el nombre o cuándo usarla";
    const fs::path nowhere = sources_.path() / "no-existe";
    EXPECT_EQ(import(nowhere, "   ").error(), missing);
    EXPECT_EQ(import(nowhere, "Nombre", {"claude"}, "me", std::nullopt, " \n").error(), missing);
    EXPECT_EQ(import(nowhere).error(), kNoFile);
    EXPECT_EQ(import(src(), "¿¡!?").error(), "[SKILLS_NAME_INVALID] Nombre inválido");
    EXPECT_EQ(import(src(), "Nombre", {}, "org").error(), "[SKILLS_SCOPE_INVALID] Alcance no válido");
    EXPECT_EQ(import(src(), "Nombre", {}, "team").error(), "[SKILLS_PROJECT_REQUIRED] Elige un proyecto");

    const std::string no_manifest = "[SKILLS_MANIFEST_MISSING] Falta SKILL.md";
    fs::rename(src() / "SKILL.md", src() / "Skill.md");
    EXPECT_EQ(import(src()).error(), no_manifest);
    fs::create_directories(src() / "sub");
    fs::rename(src() / "Skill.md", src() / "sub" / "SKILL.md");
    EXPECT_EQ(import(src()).error(), no_manifest);
    fs::rename(src() / "sub" / "SKILL.md", src() / "SKILL.md");

    // 5,242,880 bytes as found; the longer new manifest crosses the limit.
    const auto manifest = fs::file_size(src() / "SKILL.md");
    const auto script = fs::file_size(src() / "scripts" / "run.sh");
    write_text(src() / "datos.bin", std::string(kSkillMaxBytes - manifest - script, 'x'));
    ASSERT_TRUE(preview(src()));
    EXPECT_EQ(import(src()).error(), "[SKILLS_FOLDER_TOO_LARGE] La carpeta pesa más de 5 MB");
    // A link inside the source is never followed.
    fs::remove(src() / "datos.bin");
    fs::create_symlink("/etc/passwd", src() / "scripts" / "passwd");
    EXPECT_FALSE(import(src()));
    EXPECT_TRUE(file_tree(mine()).empty());
}

TEST_F(SkillImport, HugeSourcesAreRefusedByTheLimitsWithoutWalkingThemWhole) {
    // 1,000 levels (the limit is 20), each made relative to the one above.
    const fs::path deep = sources_.path() / "honda";
    write_text(deep / "SKILL.md", "x");
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1'000; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    const std::string too_deep = "[SKILLS_TOO_DEEP] Demasiados niveles en la skill";
    EXPECT_EQ(preview(deep).error(), too_deep);
    EXPECT_EQ(import(deep).error(), too_deep);

    const fs::path wide = sources_.path() / "ancha";
    write_text(wide / "SKILL.md", "x");
    for (int i = 0; i < 10'000; ++i) std::ofstream(wide / ("f" + std::to_string(i)));
    const std::string too_large = "[SKILLS_TOO_LARGE] Skill demasiado grande (60 archivos / 5 MB)";
    EXPECT_EQ(preview(wide).error(), too_large);
    EXPECT_EQ(import(wide).error(), too_large);
    EXPECT_TRUE(file_tree(mine()).empty());
}

TEST_F(SkillImport, AFailedWriteLeavesNoHalfSkillBehind) {
    write_text(src() / "z-grande.bin", std::string(4096, 'x'));
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto failed = import(src());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
    EXPECT_TRUE(file_tree(mine()).empty());
    // The name is free again.
    ASSERT_TRUE(import(src()));
    EXPECT_EQ(file_tree(mine() / "conciliacion-bancaria").size(), 4u);
}

TEST_F(SkillImport, OrganizationCopiesAreReadButNeverWritten) {
    const fs::path copy = tmp_.data() / "skills-org" / kTestUser / kOrg / "revision";
    write_text(copy / "SKILL.md", "---\nname: Revisión\n---\n\n<script>alert(1)</script>\n");
    EXPECT_EQ(skill_read(std::nullopt, "org:" + kOrg + ":revision", me_).value(), Json("<script>alert(1)</script>\n"));
    EXPECT_EQ(skill_read(std::nullopt, "org:" + kOrg + ":otra", me_).error(), kNoFile);
    const std::string invalid = "[SKILLS_ID_INVALID] Skill no válida";
    for (const std::string& id : std::vector<std::string>{"org:" + kOrg + ":../x", "org:" + kOrg + ":Revision", "org:" + kOrg + ":",
                                 "org:0a1b2c3d_4e5f-4061-8273-9a8b7c6d5e4f:revision", "org:x:revision",
                                 "org:" + kOrg + "0:revision"}) {
        EXPECT_EQ(skill_read(std::nullopt, id, me_).error(), invalid) << id;
    }
    const std::string id = "org:" + kOrg + ":revision";
    EXPECT_EQ(skill_patch(std::nullopt, id, "d", "b", me_).error(), invalid);
    EXPECT_EQ(skill_remove(std::nullopt, id, me_).error(), invalid);
    EXPECT_TRUE(fs::exists(copy / "SKILL.md"));
}

}  // namespace skill_import_test
}  // namespace savrun::skills
