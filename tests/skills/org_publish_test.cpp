/*
 * Drives org_skill_publish and org_skill_keep against a scripted backend and a temporary data
 * folder. A publish reads a skill folder, asks the backend for a row with that slug, then sends a
 * POST or a PATCH; a keep fetches the row's files and writes them as a personal skill. The tests
 * script the reply bodies in the order the command will ask for them, run it, and then look at the
 * recorded requests or at the disk. Replies are matched by position, so backend_ is reset before
 * another command is scripted.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "skills/org_commands.h"
#include "support/error_text.h"
#include "support/temp_home.h"
#include "support/signed_in.h"

namespace savrun::skills {
namespace org_publish_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::kTestUser;

const std::string kOrg = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";

using testing::slurp;
using testing::write_text;

// Answers each request with the next scripted body and records it.
struct Scripted {
    std::vector<std::string> bodies;
    std::vector<OrgRequest> requests;
    OrgBackend function() {
        // Captures a pointer to this object, so the Scripted must outlive the function it returns.
        return [this](const OrgRequest& request) -> Result<OrgReply> {
            requests.push_back(request);
            const std::size_t at = requests.size() - 1;
            // The number of recorded requests picks the body, and a request past the end of the
            // script gets an empty list. The status is always 200, so a write that was not allowed
            // shows here only as an empty list.
            return OrgReply{200, at < bodies.size() ? bodies[at] : "[]", std::nullopt};
        };
    }
};

class OrgPublish : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
    }
    fs::path mine() const { return tmp_.data() / "skills-cuentas" / kTestUser; }
    Result<Json> publish(const std::string& org, const std::string& id, const std::optional<std::string>& dir = {}) {
        auto answer = org_skill_publish(backend_.function(), org, id, dir, me_);
        if (!answer) return std::unexpected(answer.error());
        return Json::parse(answer->dump());
    }
    // Takes the slug first, the reverse of the command's order, so that the organization can
    // default to kOrg.
    Result<Json> keep(const std::string& slug, const std::string& org = kOrg) {
        auto answer = org_skill_keep(backend_.function(), org, slug, me_);
        if (!answer) return std::unexpected(answer.error());
        return Json::parse(answer->dump());
    }
    // Only for a request that carries a body, such as the POST or PATCH at index 1; the lookup at
    // index 0 is a GET.
    Json sent_payload(std::size_t at) const { return *backend_.requests.at(at).body; }

    Scripted backend_;
};

TEST_F(OrgPublish, ANewSlugIsInsertedAndAnExistingOneUpdatedById) {
    write_text(mine() / "pruebas" / "SKILL.md", "---\nname: \"Pruebas\"\ndescription: \"Antes\"\n---\n\nCorre.\n");
    // Two bytes that are no text: 00 FF encodes to "AP8=", the value expected in the payload
    // below.
    write_text(mine() / "pruebas" / "docs" / "uso.md", std::string("\0\xff", 2));
    // The lookup finds no row, so an insert follows; its reply lists the written row, and a
    // non-empty list is what counts as success.
    backend_.bodies = {"[]", "[{\"id\":\"r1\"}]"};
    EXPECT_EQ(publish(kOrg, "me:pruebas").value(), Json(nullptr));
    ASSERT_EQ(backend_.requests.size(), 2u);
    EXPECT_EQ(backend_.requests[0].method, "GET");
    EXPECT_EQ(backend_.requests[0].query, "select=id&org_id=eq." + kOrg + "&slug=eq.pruebas");
    EXPECT_EQ(backend_.requests[1].method, "POST");
    EXPECT_EQ(backend_.requests[1].query, "");
    EXPECT_EQ(sent_payload(1), Json({{"org_id", kOrg},
                                     {"slug", "pruebas"},
                                     {"updated_by", kTestUser},
                                     {"name", "Pruebas"},
                                     {"description", "Antes"},
                                     {"agents", {"claude", "codex", "antigravity", "ollama"}},
                                     {"files",
                                      {{{"path", "SKILL.md"},
                                        {"b64", base::base64_encode(slurp(mine() / "pruebas" / "SKILL.md"))}},
                                       {{"path", "docs/uso.md"}, {"b64", "AP8="}}}}}));

    backend_ = {};
    // The id holds "&" and "=" on purpose: they must arrive as %26 and %3D, or the id would add a
    // second filter to the update.
    backend_.bodies = {"[{\"id\":\"r1&slug=eq.otra\"}]", "[{\"id\":\"r1\"}]"};
    EXPECT_EQ(publish(kOrg, "me:pruebas").value(), Json(nullptr));
    EXPECT_EQ(backend_.requests[1].method, "PATCH");
    EXPECT_EQ(backend_.requests[1].query, "id=eq.r1%26slug%3Deq.otra");

    backend_ = {};
    // The row exists but the update returns no row, which is read as a lack of rights.
    backend_.bodies = {"[{\"id\":\"r1\"}]", "[]"};
    EXPECT_EQ(publish(kOrg, "me:pruebas").error(), "Solo un administrador de la organización puede publicar skills");
}

TEST_F(OrgPublish, ManifestFieldsAreCutOrDefaulted) {
    const std::string long_description(1'500, 'n');
    std::string accented;
    // Each "ñ" is two bytes in UTF-8, so a cut at 1,000 characters leaves 2,000 bytes, where a cut
    // at 1,000 bytes would leave only 500 letters.
    for (int i = 0; i < 1'200; ++i) accented += "ñ";
    // A missing name falls back to the slug. A missing agents line means all four agents, but a
    // line that is present and names no known agent sends an empty list.
    const struct {
        const char* name;
        std::string manifest;
        Json name_sent, description_sent, agents_sent;
    } cases[] = {
        {"no name, 1,500 characters", "---\ndescription: \"" + long_description + "\"\n---\n", "sin-nombre",
         std::string(1'000, 'n'), {"claude", "codex", "antigravity", "ollama"}},
        {"scalars, not bytes", "---\nname: \"A\"\ndescription: \"" + accented + "\"\nagents: [codex]\n---\n", "A",
         accented.substr(0, 2'000), {"codex"}},
        {"only unknown agents", "---\nname: \"A\"\nagents: [nadie]\n---\n", "A", "", Json::array()},
        {"an empty bracket pair", "---\nname: \"A\"\nagents: []\n---\n", "A", "", Json::array()},
    };
    for (const auto& c : cases) {
        fs::remove_all(mine() / "sin-nombre");
        write_text(mine() / "sin-nombre" / "SKILL.md", c.manifest);
        backend_ = {};
        backend_.bodies = {"[]", "[{}]"};
        ASSERT_TRUE(publish(kOrg, "me:sin-nombre")) << c.name;
        const Json sent = sent_payload(1);
        EXPECT_EQ(sent["name"], c.name_sent) << c.name;
        EXPECT_EQ(sent["description"], c.description_sent) << c.name;
        EXPECT_EQ(sent["agents"], c.agents_sent) << c.name;
    }
}

TEST_F(OrgPublish, ArgumentsAreCheckedBeforeAnyRequest) {
    const std::string org_invalid = "[SKILLS_ORG_INVALID] Organización no válida";
    const std::string id_invalid = "[SKILLS_ID_INVALID] Skill no válida";
    // The fourth organization id has the right length of 36, but its first two groups have 7 and 5
    // digits instead of 8 and 4, so a length check alone would let it through. The "team:" id
    // passes the id check and fails later, because publish() hands over no project folder by
    // default.
    const struct {
        std::string org, id, expected;
    } cases[] = {
        {"{" + kOrg + "}", "me:pruebas", org_invalid},
        {kOrg.substr(1), "me:pruebas", org_invalid},
        {kOrg + "0", "me:pruebas", org_invalid},
        {"0a1b2c3-d4e5f-4061-8273-9a8b7c6d5e4f", "me:pruebas", org_invalid},
        {kOrg, "me:Conciliacion", id_invalid},
        {kOrg, "me:", id_invalid},
        {kOrg, "me", id_invalid},
        {kOrg, "org:" + kOrg + ":pruebas", id_invalid},
        {kOrg, "otro:pruebas", id_invalid},
        {kOrg, "me:mi--skill", id_invalid},
        {kOrg, "team:pruebas", "[SKILLS_PROJECT_REQUIRED] Elige un proyecto"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish(c.org, c.id).error(), c.expected) << c.org << " " << c.id;
    EXPECT_EQ(keep("", kOrg).error(), id_invalid);
    EXPECT_EQ(keep("Mi Skill", kOrg).error(), id_invalid);
    EXPECT_EQ(keep("pruebas", "{" + kOrg + "}").error(), org_invalid);
    // Covers all the calls above, since backend_ is not reset between them.
    EXPECT_TRUE(backend_.requests.empty());

    // Upper-case hexadecimal digits name the same organization.
    write_text(mine() / "pruebas" / "SKILL.md", "---\nname: x\n---\n");
    std::string upper = kOrg;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    backend_.bodies = {"[]", "[{}]"};
    EXPECT_TRUE(publish(upper, "me:pruebas"));
    // A manifest that is not UTF-8 is named as such, without a code.
    write_text(mine() / "latin" / "SKILL.md", "---\nname: Conciliaci\xf3n\n---\n");
    // F3 is "ó" in Latin-1, but in UTF-8 it opens a sequence that the "n" after it does not
    // continue.
    EXPECT_TRUE(publish(kOrg, "me:latin").error().is_plain());
}

TEST_F(OrgPublish, KeepWritesTheRowsFilesByteForByteOnceOnly) {
    const Json files = {{{"path", "SKILL.md"}, {"b64", base::base64_encode("---\nname: x\n---\n")}},
                        {{"path", "a/b/datos.bin"}, {"b64", "AP8="}}};
    backend_.bodies = {Json::array({{{"files", files}}}).dump()};
    EXPECT_EQ(keep("guardada").value(), Json(true));
    EXPECT_EQ(backend_.requests[0].query, "select=files&org_id=eq." + kOrg + "&slug=eq.guardada");
    EXPECT_EQ(slurp(mine() / "guardada" / "SKILL.md"), "---\nname: x\n---\n");
    EXPECT_EQ(slurp(mine() / "guardada" / "a" / "b" / "datos.bin"), std::string("\0\xff", 2));

    // Changes the kept file, so that an overwrite by the second keep would show.
    write_text(mine() / "guardada" / "SKILL.md", "mía");
    backend_ = {};
    backend_.bodies = {Json::array({{{"files", files}}}).dump()};
    EXPECT_EQ(keep("guardada").value(), Json(false));
    EXPECT_EQ(slurp(mine() / "guardada" / "SKILL.md"), "mía");

    backend_ = {};
    backend_.bodies = {"[]"};
    EXPECT_EQ(keep("ida").error(), "[SKILLS_ORG_GONE] Esa skill ya no está en la organización");
    backend_ = {};
    // The row exists here, but its files value is an object and not an array, so the list
    // validation refuses it.
    backend_.bodies = {"[{\"files\":{}}]"};
    EXPECT_EQ(keep("ida").error(), "[SKILLS_ORG_NO_FILES] Skill de organización sin archivos");
    EXPECT_FALSE(fs::exists(mine() / "ida"));
}

TEST_F(OrgPublish, AKeepThatFailsHalfWayLeavesNoFolder) {
    // The list validation lets a repeated path pass, so this keep gets beyond it and fails at the
    // second SKILL.md.
    const Json twice = {{{"path", "SKILL.md"}, {"b64", base::base64_encode("uno")}},
                        {{"path", "SKILL.md"}, {"b64", base::base64_encode("dos")}}};
    backend_.bodies = {Json::array({{{"files", twice}}}).dump()};
    EXPECT_FALSE(keep("doble"));
    EXPECT_FALSE(fs::exists(mine() / "doble"));

    backend_ = {};
    backend_.bodies = {Json::array({{{"files", Json::array({twice[0]})}}}).dump()};
    // A leftover folder would make this keep answer false, as it does for a name already taken.
    EXPECT_EQ(keep("doble").value(), Json(true));
    EXPECT_EQ(slurp(mine() / "doble" / "SKILL.md"), "uno");
}

}  // namespace org_publish_test
}  // namespace savrun::skills
