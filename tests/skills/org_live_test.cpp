// The organization skill commands against the backend stand-in over a real
// database: row security on "savrun_org_skills" decides who may write.
#include <filesystem>

#include "account_live/live_fixture.h"
#include "shell/account_backends.h"
#include "skills/org_commands.h"
#include "support/error_text.h"
#include "support/temp_home.h"

namespace savrun::skills {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kOrg = "5d2e8a40-1b3c-4d5e-8f60-718293a4b5c6";
const std::string kPassword = "clave-segura-1";

using testing::slurp;
using testing::write_text;

// Sets up one organization with an admin and a plain member, and runs the real commands for both.
// as() changes the current account, so a test finishes the steps of one account before it signs in
// the other.
class LiveOrgSkills : public account::LiveAccount {
protected:
    void SetUp() override {
        LiveAccount::SetUp();
        // A skip in the parent's SetUp returns only from that function; without this check the
        // lines below would still run in a skipped test.
        if (IsSkipped()) return;
        admin_email_ = fresh_email("admin");
        member_email_ = fresh_email("miembro");
        admin_ = backend().create_user(admin_email_, kPassword);
        member_ = backend().create_user(member_email_, kPassword);
        // The organization id is fixed, so a row from an earlier run is deleted before the insert.
        // The roles set here decide which writes are refused later.
        ASSERT_TRUE(backend().sql("delete from public.savrun_orgs where id = '" + kOrg +
                                  "'; insert into public.savrun_orgs (id, name) values ('" + kOrg +
                                  "', 'Equipo'); insert into public.savrun_org_members (org_id, user_id, role) "
                                  "values ('" + kOrg + "', '" + admin_ + "', 'admin'), ('" + kOrg + "', '" +
                                  member_ + "', 'member');"));
    }
    core::Identity as(const std::string& email) {
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed sign-in is
        // only recorded here.
        EXPECT_TRUE(account_sign_in(email, kPassword));
        return core::current_account().value();
    }
    // Folder that "me:" ids are published from and that a keep writes to.
    fs::path personal(const std::string& user) const {
        return process().data_dir() / "skills-cuentas" / user;
    }
    // Folder the sync fills, with one level for the account, one for the organization and one for
    // the skill.
    fs::path copy(const std::string& user, const std::string& slug) const {
        return process().data_dir() / "skills-org" / user / kOrg / slug;
    }
    OrgBackend rest() { return shell::org_skill_backend(accounts()); }
    Result<Json> sync(const core::Identity& who) {
        auto answer = org_skills_sync(syncs_, rest(), who);
        if (!answer) return std::unexpected(answer.error());
        // Goes through text so that the tests can compare the answer as Json.
        return Json::parse(answer->dump());
    }

    std::string admin_email_, member_email_, admin_, member_;
    OrgSkillSyncs syncs_;
};

TEST_F(LiveOrgSkills, OnlyTheAdministratorPublishesAndEveryMemberSyncsAndKeeps) {
    const auto admin = as(admin_email_);
    write_text(personal(admin_) / "pruebas" / "SKILL.md", "---\nname: \"Pruebas\"\n---\n\nUno.\n");
    write_text(personal(admin_) / "pruebas" / "docs" / "uso.md", "uso");
    EXPECT_EQ(org_skill_publish(rest(), kOrg, "me:pruebas", std::nullopt, admin).value(), nullptr);
    // Again: the existing row is updated (a second insert would break the
    // table's one slug per organization).
    write_text(personal(admin_) / "pruebas" / "SKILL.md", "---\nname: \"Pruebas\"\n---\n\nDos.\n");
    EXPECT_EQ(org_skill_publish(rest(), kOrg, "me:pruebas", std::nullopt, admin).value(), nullptr);
    // Two publishes left a single row, so the sync counts one skill.
    EXPECT_EQ(sync(admin).value(), Json(1));

    const auto member = as(member_email_);
    write_text(personal(member_) / "pruebas" / "SKILL.md", "---\nname: \"Mía\"\n---\n");
    // The member can see the row, so the publish tries an update; no row may be changed, and the
    // empty reply becomes this message.
    EXPECT_EQ(org_skill_publish(rest(), kOrg, "me:pruebas", std::nullopt, member).error(),
              "Solo un administrador de la organización puede publicar skills");
    write_text(personal(member_) / "nueva" / "SKILL.md", "---\nname: \"Nueva\"\n---\n");
    // A new slug takes the insert path, which the backend refuses outright with a 403 instead of
    // answering with no rows.
    const auto refused = org_skill_publish(rest(), kOrg, "me:nueva", std::nullopt, member);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().into_string().starts_with("Supabase respondió 403")) << refused.error();

    EXPECT_EQ(sync(member).value(), Json(1));
    EXPECT_EQ(slurp(copy(member_, "pruebas") / "SKILL.md"), "---\nname: \"Pruebas\"\n---\n\nDos.\n");
    EXPECT_EQ(slurp(copy(member_, "pruebas") / "docs" / "uso.md"), "uso");
    // The result counts the skills in place and not the downloads, so a second run gives 1 again.
    EXPECT_EQ(sync(member).value(), Json(1));

    // The member's own "pruebas" stays; another name gets the copy.
    EXPECT_EQ(org_skill_keep(rest(), kOrg, "pruebas", member).value(), false);
    EXPECT_EQ(slurp(personal(member_) / "pruebas" / "SKILL.md"), "---\nname: \"Mía\"\n---\n");
    // A keep gives way to an existing folder of that name, so the folder has to go before the copy
    // can be written.
    fs::remove_all(personal(member_) / "pruebas");
    EXPECT_EQ(org_skill_keep(rest(), kOrg, "pruebas", member).value(), true);
    EXPECT_EQ(slurp(personal(member_) / "pruebas" / "docs" / "uso.md"), "uso");
    EXPECT_EQ(org_skill_keep(rest(), kOrg, "otra", member).error(),
              "[SKILLS_ORG_GONE] Esa skill ya no está en la organización");

    // Gone from the organization: the proven-empty list ("*/0") prunes it.
    ASSERT_TRUE(backend().sql("delete from public.savrun_org_skills where org_id = '" + kOrg + "';"));
    EXPECT_EQ(sync(member).value(), Json(0));
    EXPECT_FALSE(fs::exists(copy(member_, "pruebas")));
}

}  // namespace
}  // namespace savrun::skills
