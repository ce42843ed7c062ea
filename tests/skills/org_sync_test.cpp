/*
 * Tests the sync that mirrors organization skills to disk: list the rows, download those whose
 * copy is not proven current, write them, then prune copies the list no longer names. FakeBackend
 * plays the table, and its hooks change things in the middle of a run. Each copy has a state file
 * in a separate tree, with the row's version and a hash per file, which lets a later run skip the
 * download. Pruning needs a list proven complete and a run without failed rows. OrgCopies calls
 * the commit, check and prune steps directly.
 */
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "skills/org_commands.h"
#include "support/error_text.h"
#include "support/temp_home.h"
#include "support/signed_in.h"

namespace savrun::skills {
namespace org_sync_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::kTestUser;

const std::string kOrg = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";
const std::string kOtherOrg = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
// Has a fraction of six digits and a "+" in its offset, which a query must encode.
const std::string kStamp = "2025-03-01T09:15:00.123456+00:00";
const std::string kIncomplete = "Lista de skills incompleta o sin prueba de integridad; se conservan las copias locales";

using testing::slurp;
using testing::write_text;

std::string sha_hex(std::string_view bytes) { return base::to_hex(platform::sha256_digest(bytes)); }

// Takes pairs and not a map, so that the order is kept and one path can occur twice.
Json files_of(const std::vector<std::pair<std::string, std::string>>& files) {
    Json out = Json::array();
    for (const auto& [path, bytes] : files) out.push_back({{"path", path}, {"b64", base::base64_encode(bytes)}});
    return out;
}
Json skill_files(const std::string& slug) {
    return files_of({{"SKILL.md", "---\nname: " + slug + "\n---\n\nHaz " + slug + ".\n"}, {"docs/uso.md", "uso"}});
}

// The backend as the sync sees it: rows in a table, the list answered with
// the exact count unless told otherwise, each download found by its query.
struct FakeBackend {
    struct Row {
        std::string org_id, slug, updated_at;
        Json files;
    };
    std::vector<Row> rows;
    // Replaces the computed range, but has no effect while drop_content_range is set.
    std::optional<std::string> content_range_override;
    bool drop_content_range = false;
    std::uint16_t list_status = 200;
    std::optional<std::string> list_body;
    // Runs inside the list request, while the sync that asked is still under way.
    std::function<void()> on_list;
    // Gets the row about to be downloaded and may change it, as if someone had published between
    // the list and the download.
    std::function<void(Row&)> before_download;
    std::vector<OrgRequest> requests;

    OrgBackend function() {
        return [this](const OrgRequest& request) -> Result<OrgReply> {
            requests.push_back(request);
            // Only the list asks for a count, which tells the two kinds of request apart.
            if (request.count) {
                if (on_list) on_list();
                Json list = Json::array();
                for (const auto& row : rows)
                    list.push_back({{"org_id", row.org_id}, {"slug", row.slug}, {"updated_at", row.updated_at}});
                OrgReply reply{list_status, list_body.value_or(list.dump()), std::nullopt};
                if (!drop_content_range)
                    reply.content_range = content_range_override.value_or(
                        rows.empty() ? "*/0" : "0-" + std::to_string(rows.size() - 1) + "/" + std::to_string(rows.size()));
                return reply;
            }
            Json found = Json::array();
            for (auto& row : rows) {
                if (request.query != org_download_query({row.org_id, row.slug, row.updated_at})) continue;
                if (before_download) before_download(row);
                // Compares again because the hook may have changed the row: a filter on the old
                // updated_at then finds nothing, and the reply is an empty list, as a real table
                // would answer.
                if (request.query != org_download_query({row.org_id, row.slug, row.updated_at})) continue;
                found.push_back(
                    {{"org_id", row.org_id}, {"slug", row.slug}, {"updated_at", row.updated_at}, {"files", row.files}});
            }
            return OrgReply{200, found.dump(), std::nullopt};
        };
    }
    std::size_t downloads() const {
        return std::ranges::count_if(requests, [](const OrgRequest& r) { return !r.count; });
    }
};

class OrgSync : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
    }
    Result<Json> sync() {
        auto answer = org_skills_sync(syncs_, backend_.function(), me_);
        if (!answer) return std::unexpected(answer.error());
        return Json::parse(answer->dump());
    }
    fs::path copies() const { return tmp_.data() / "skills-org" / kTestUser; }
    fs::path copy(const std::string& org, const std::string& slug) const { return copies() / org / slug; }
    // Lies outside the folder of the copy, so the state is not itself taken for a file of the
    // skill.
    fs::path state(const std::string& org, const std::string& slug) const {
        return tmp_.data() / "skills-org-state-v1" / kTestUser / org / (slug + ".json");
    }
    // A null files value asks for the two default files of that slug.
    void add(const std::string& org, const std::string& slug, Json files = nullptr,
             const std::string& updated_at = kStamp) {
        backend_.rows.push_back({org, slug, updated_at, files.is_null() ? skill_files(slug) : std::move(files)});
    }

    // Kept across calls, since it knows which account has a sync running; a new one per call could
    // not refuse a second run.
    OrgSkillSyncs syncs_;
    FakeBackend backend_;
};

TEST_F(OrgSync, FiveRowsAreCopiedAndASecondRunOnlyLists) {
    for (const auto* slug : {"a", "b", "c", "d"}) add(kOrg, slug);
    add(kOtherOrg, "e");
    EXPECT_EQ(sync().value(), Json(5));
    // One list and five downloads.
    EXPECT_EQ(backend_.requests.size(), 6u);
    EXPECT_EQ(backend_.requests[0].query, "select=org_id,slug,updated_at&order=org_id.asc,slug.asc");
    EXPECT_EQ(backend_.requests[0].table, "savrun_org_skills");
    EXPECT_EQ(slurp(copy(kOrg, "c") / "docs" / "uso.md"), "uso");
    EXPECT_EQ(slurp(copy(kOtherOrg, "e") / "SKILL.md"), "---\nname: e\n---\n\nHaz e.\n");
    // The state is compared as exact text: the order of its members, each path as an array of its
    // parts, and the hash of the bytes on disk.
    EXPECT_EQ(slurp(state(kOrg, "a")),
              "{\"updated_at\":\"" + kStamp + "\",\"files\":[[[\"SKILL.md\"],\"" +
                  sha_hex(slurp(copy(kOrg, "a") / "SKILL.md")) +
                  "\"],[[\"docs\",\"uso.md\"],\"" + sha_hex("uso") + "\"]]}");

    // Cleared so that the count below is for the second run alone: one list, and no download
    // because each state still matches its copy.
    backend_.requests.clear();
    EXPECT_EQ(sync().value(), Json(5));
    EXPECT_EQ(backend_.requests.size(), 1u);
}

TEST_F(OrgSync, DownloadQueryIsFormEncoded) {
    // Commas become %2C and colons %3A, while "-", "_" and "." stay as they are.
    EXPECT_EQ(org_download_query({kOrg, "mi-skill", "2024-02-29T23:59:59.5-06:00"}),
              "select=org_id%2Cslug%2Cupdated_at%2Cfiles&org_id=eq." + kOrg +
                  "&slug=eq.mi-skill&updated_at=eq.2024-02-29T23%3A59%3A59.5-06%3A00");
    // A bare "+" in a form-encoded query reads as a space, which would spoil the offset; hence
    // %2B.
    EXPECT_TRUE(org_download_query({kOrg, "a", "2024-01-01T10:00:00+01:00"})
                    .ends_with("&slug=eq.a&updated_at=eq.2024-01-01T10%3A00%3A00%2B01%3A00"));
}

TEST_F(OrgSync, AnEmptyProvenListPrunesEveryCopyOfTheAccount) {
    add(kOrg, "a");
    add(kOtherOrg, "b");
    ASSERT_EQ(sync().value(), Json(2));
    // The name is no organization id, so the prune has to leave this folder alone.
    write_text(copies() / "no-es-org" / "x", "queda");
    backend_.rows.clear();
    EXPECT_EQ(sync().value(), Json(0));
    EXPECT_FALSE(fs::exists(copies() / kOrg));
    EXPECT_FALSE(fs::exists(copies() / kOtherOrg));
    EXPECT_TRUE(fs::exists(copies() / "no-es-org" / "x"));
    EXPECT_TRUE(fs::exists(state(kOrg, "a")));  // state files stay
}

TEST_F(OrgSync, AListWithoutProofRemovesNothing) {
    add(kOrg, "a");
    add(kOrg, "b");
    ASSERT_EQ(sync().value(), Json(2));
    // With "b" gone from the list, a prune that believed the list would delete that copy, and the
    // cases below would show it.
    backend_.rows.pop_back();
    // The total of twenty nines does not fit in 64 bits. The 206 case keeps a good range, "0-0/1",
    // so there the status alone decides.
    const struct {
        const char* name;
        std::function<void(FakeBackend&)> set;
    } cases[] = {
        {"no Content-Range", [](FakeBackend& b) { b.drop_content_range = true; }},
        {"an unknown total", [](FakeBackend& b) { b.content_range_override = "0-0/*"; }},
        {"a total past any number", [](FakeBackend& b) { b.content_range_override = "0-0/99999999999999999999"; }},
        {"status 206", [](FakeBackend& b) { b.list_status = 206; }},
    };
    for (const auto& c : cases) {
        // Undoes the previous case, so that each one has a single fault.
        backend_.drop_content_range = false;
        backend_.content_range_override.reset();
        backend_.list_status = 200;
        c.set(backend_);
        EXPECT_EQ(sync().error(), kIncomplete) << c.name;
        EXPECT_TRUE(fs::exists(copy(kOrg, "b") / "SKILL.md")) << c.name;
    }
}

TEST_F(OrgSync, ASlugThatIsNoSkillFolderIsLeftOutAndItsCopyPruned) {
    add(kOrg, "mi-skill");
    ASSERT_EQ(sync().value(), Json(1));
    // Puts a copy on disk under the name the list is about to use, to show that an unusable slug
    // does not protect its copy.
    fs::rename(copy(kOrg, "mi-skill"), copy(kOrg, "mi--skill"));
    backend_.rows[0].slug = "mi--skill";
    EXPECT_EQ(sync().value(), Json(0));
    // The one download is from the first sync; the row left out causes none.
    EXPECT_EQ(backend_.downloads(), 1u);
    EXPECT_FALSE(fs::exists(copy(kOrg, "mi--skill")));
}

TEST_F(OrgSync, ListIdentityAndShapeAreChecked) {
    const auto list_error = [](const Json& rows) {
        // The range claims one row and each list in the table below has one, so only the fields of
        // the row can be at fault.
        const auto result = validate_org_list(200, rows.dump(), "0-0/1");
        return result ? std::string("ok") : result.error().into_string();
    };
    const auto row = [](const std::string& org, const std::string& slug, const std::string& at) {
        return Json::array({{{"org_id", org}, {"slug", slug}, {"updated_at", at}}});
    };
    const std::string invalid = "[SKILLS_LIST_IDENTITY_INVALID] Lista de skills con identidad o versión inválida";
    // 2024 is a leap year and 2025 is not, so 29 February passes in one and fails in the other. A
    // fraction of six digits passes, while seven digits, or a dot with none, fail; a time without
    // a zone fails too. Upper-case digits in the organization id are refused here, although a
    // publish accepts them.
    const struct {
        std::string org, slug, at, expected;
    } cases[] = {
        {kOrg, "a", "2024-02-29T23:59:59.5-06:00", "ok"},
        {kOrg, "a", "2025-03-01T09:15:00Z", "ok"},
        {kOrg, "a", kStamp, "ok"},
        {kOrg, "a", "2025-02-29T10:00:00Z", invalid},
        {kOrg, "a", "2024-02-29T24:00:00Z", invalid},
        {kOrg, "a", "2024-01-01T10:00:00", invalid},
        {kOrg, "a", "2024-01-01T10:00:00.1234567Z", invalid},
        {kOrg, "a", "2024-01-01T10:00:00.Z", invalid},
        {kOrg, "a", "2024-01-01T10:00:00+24:00", invalid},
        {kOrg, "a", "0000-01-01T10:00:00Z", invalid},
        {kOrg, "a", "2024-01-01T10:00:00Zx", invalid},
        {"0A1B2C3D-4E5F-4061-8273-9A8B7C6D5E4F", "a", kStamp, invalid},
        {"../", "a", kStamp, invalid},
        {kOrg, std::string(161, 'a'), kStamp, invalid},
        {kOrg, "../../x", kStamp, invalid},
        {kOrg, "", kStamp, invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(list_error(row(c.org, c.slug, c.at)), c.expected) << c.slug << " " << c.at;

    Json twice = row(kOrg, "a", kStamp);
    twice.push_back(twice[0]);
    EXPECT_EQ(validate_org_list(200, twice.dump(), "0-1/2").error(),
              "[SKILLS_LIST_DUPLICATES] Lista de skills con duplicados");
    // A row may also be an array, read by position as org_id, slug and updated_at.
    const auto as_array = validate_org_list(200, Json::array({Json::array({kOrg, "a", kStamp})}).dump(), "0-0/1");
    ASSERT_TRUE(as_array);
    EXPECT_TRUE(as_array->complete);
    EXPECT_EQ(as_array->rows, (std::vector<OrgVersion>{{kOrg, "a", kStamp}}));

    // The nested brackets test depth: 100,000 levels must end in an error and not exhaust the
    // stack. The last body is refused for its repeated "org_id", even though both values agree.
    for (const std::string body : {std::string("{}"), std::string("[1]"), std::string("[{\"org_id\":\"x\"}]"),
                                   std::string(100'000, '[') + std::string(100'000, ']'),
                                   "[{\"org_id\":\"" + kOrg + "\",\"org_id\":\"" + kOrg +
                                       "\",\"slug\":\"a\",\"updated_at\":\"" + kStamp + "\"}]"}) {
        const auto refused = validate_org_list(200, body, "0-0/1");
        ASSERT_FALSE(refused) << body.substr(0, 40);
        EXPECT_EQ(refused.error().code(), "SKILLS_LIST_INVALID") << body.substr(0, 40);
    }
}

TEST_F(OrgSync, AHugeListBodyIsRefusedAndOldCopiesKept) {
    add(kOrg, "a");
    ASSERT_EQ(sync().value(), Json(1));
    // Still valid JSON, an empty list padded with 64 MiB of spaces, so bad syntax is not what gets
    // it refused.
    backend_.list_body = "[" + std::string(64 * 1024 * 1024, ' ') + "]";
    EXPECT_EQ(sync().error().code(), "SKILLS_LIST_INVALID");
    backend_.list_body.reset();
    EXPECT_TRUE(fs::exists(copy(kOrg, "a") / "SKILL.md"));
}

TEST_F(OrgSync, ARowChangedBeforeItsDownloadFailsTheRunAndPrunesNothing) {
    add(kOrg, "viejo");
    ASSERT_EQ(sync().value(), Json(1));
    backend_.rows.clear();
    add(kOrg, "cambia");
    // The list shows kStamp, the row then moves to another version, and the download asked for
    // under kStamp comes back empty.
    backend_.before_download = [](FakeBackend::Row& row) { row.updated_at = "2025-03-02T00:00:00Z"; };
    EXPECT_EQ(sync().error(), "Algunas skills de organización no se pudieron bajar: cambia: [SKILLS_VERSION_CHANGED] "
                              "La versión de la skill cambió durante la descarga");
    // "viejo" is no longer listed, yet it stays because the run failed.
    EXPECT_TRUE(fs::exists(copy(kOrg, "viejo") / "SKILL.md"));
}

TEST_F(OrgSync, TwoFilesOfOnePathFailThatRowKeepItsOldCopyAndPruneNothing) {
    add(kOrg, "doble");
    add(kOrg, "otra");
    ASSERT_EQ(sync().value(), Json(2));
    // "otra" leaves the list, so a run that succeeded would prune it.
    backend_.rows.pop_back();
    // Without a new version the sync would take the copy as current and not download the bad files
    // at all.
    backend_.rows[0].updated_at = "2025-04-01T00:00:00Z";
    backend_.rows[0].files = files_of({{"SKILL.md", "nuevo"}, {"a.md", "1"}, {"a.md", "2"}});
    const std::string old_state = slurp(state(kOrg, "doble"));
    EXPECT_EQ(sync().error(),
              "Algunas skills de organización no se pudieron bajar: doble: Ruta repetida en la skill: a.md");
    EXPECT_TRUE(fs::exists(copy(kOrg, "otra")));  // nothing pruned
    // The refused list has no docs/uso.md, so finding the file shows that the old copy was left in
    // place.
    EXPECT_EQ(slurp(copy(kOrg, "doble") / "docs" / "uso.md"), "uso");
    EXPECT_EQ(slurp(state(kOrg, "doble")), old_state);
    // A file where another needs a folder is refused the same way.
    backend_.rows[0].files = files_of({{"SKILL.md", "nuevo"}, {"a", "1"}, {"a/b.md", "2"}});
    EXPECT_EQ(sync().error(),
              "Algunas skills de organización no se pudieron bajar: doble: Ruta repetida en la skill: a");
    // Its version changed, so the next run downloads it again.
    backend_.rows[0].files = skill_files("doble");
    EXPECT_EQ(sync().value(), Json(1));
    EXPECT_EQ(slurp(copy(kOrg, "doble") / "docs" / "uso.md"), "uso");
}

TEST_F(OrgSync, AFileOutsideTheSkillIsSkippedWithALineAndTheRunSucceeds) {
    add(kOrg, "mala");
    ASSERT_EQ(sync().value(), Json(1));
    backend_.rows[0].updated_at = "2025-04-01T00:00:00Z";
    backend_.rows[0].files = files_of({{"SKILL.md", "x"}, {"../fuera.md", "x"}});
    ::testing::internal::CaptureStderr();
    // A denied path skips the row without failing the run, unlike the repeated path in the test
    // before. The row still counts, hence 1.
    EXPECT_EQ(sync().value(), Json(1));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Skill de organización omitida (mala): [SKILLS_PATH_DENIED] Ruta no permitida en la skill: "
                        "../fuera.md"),
              std::string::npos)
        << said;
    EXPECT_TRUE(fs::exists(copy(kOrg, "mala") / "docs" / "uso.md"));
    // From inside "mala", "../fuera.md" would land at this path.
    EXPECT_FALSE(fs::exists(copy(kOrg, "fuera.md")));
}

TEST_F(OrgSync, OneSyncPerAccountAtATimeAlsoAfterAFailure) {
    add(kOrg, "a");
    std::optional<Result<Json>> inner;
    // Starts a second sync from inside the list request of the first. It must be refused before it
    // lists: inner is set only once sync() returns, so another list would call this hook again
    // without end.
    backend_.on_list = [&] {
        if (!inner) inner = sync();
    };
    backend_.list_body = "no es json";
    EXPECT_EQ(sync().error().code(), "SKILLS_LIST_INVALID");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->error(), "[SKILLS_SYNC_RUNNING] Ya hay una sincronización de skills de esta cuenta en curso");
    backend_.on_list = nullptr;
    backend_.list_body.reset();
    // The failed run has released the account, or this one would be refused as well.
    EXPECT_EQ(sync().value(), Json(1));
}

TEST_F(OrgSync, AnotherAccountsIdentityTouchesNothing) {
    add(kOrg, "a");
    // Taken before the other account signs in, so it names an account that is no longer the
    // current one.
    const auto before = me_;
    sign_in(testing::kTestOther);
    const auto result = org_skills_sync(syncs_, backend_.function(), before);
    EXPECT_EQ(result.error(), testing::kIdentityChangedText);
    EXPECT_TRUE(backend_.requests.empty());
    EXPECT_EQ(commit_org_skill(before, {kOrg, "a", kStamp}, validate_org_files(skill_files("a")).value()).error(),
              testing::kIdentityChangedText);
    EXPECT_EQ(org_copy_is_current(before, {kOrg, "a", kStamp}).error(), testing::kIdentityChangedText);
    // An empty list would prune every copy, so the identity has to be checked before anything is
    // removed.
    EXPECT_EQ(prune_org_skills(before, {}).error(), testing::kIdentityChangedText);
    EXPECT_FALSE(fs::exists(copies() / kOrg));
}

class OrgCopies : public OrgSync {
protected:
    const OrgVersion row_{kOrg, "copia", kStamp};
    std::vector<OrgFile> files_ = validate_org_files(skill_files("copia")).value();
    // An error is not read as "not current": value() fails the test instead of giving false.
    bool current() { return org_copy_is_current(me_, row_).value(); }
};

TEST_F(OrgCopies, AnyChangeToTheCopyOrItsStateMakesItNotCurrent) {
    ASSERT_TRUE(commit_org_skill(me_, row_, files_));
    ASSERT_TRUE(current());
    const std::string good = slurp(state(kOrg, "copia"));
    // Each case spoils one thing in a copy that was current. Two of them cut the closing brace of
    // the good state and append a member, so the text stays well-formed and only the extra member
    // is at fault.
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"a file added by hand", [&] { write_text(copy(kOrg, "copia") / "extra.md", "x"); }},
        {"a file changed", [&] { write_text(copy(kOrg, "copia") / "docs" / "uso.md", "otro"); }},
        {"a file missing", [&] { fs::remove(copy(kOrg, "copia") / "docs" / "uso.md"); }},
        {"the mark", [&] { write_text(state(kOrg, "copia"), "{}"); }},
        {"an unknown member", [&] { write_text(state(kOrg, "copia"), good.substr(0, good.size() - 1) + ",\"x\":1}"); }},
        {"a repeated member", [&] { write_text(state(kOrg, "copia"), good.substr(0, good.size() - 1) + ",\"files\":[]}"); }},
        {"another version", [&] { write_text(state(kOrg, "copia"), "{\"updated_at\":\"2025-01-01T00:00:00Z\"" + good.substr(good.find(",\"files\""))); }},
        {"no state", [&] { fs::remove(state(kOrg, "copia")); }},
        {"a FIFO for the state", [&] {
             // Opening a FIFO to read can block until a writer appears, so the check has to look
             // at the file type before it reads.
             fs::remove(state(kOrg, "copia"));
             ASSERT_EQ(::mkfifo(state(kOrg, "copia").c_str(), 0600), 0);
         }},
        {"a link for the state", [&] {
             // The link leads to a good state, so being a link is the only thing wrong with it.
             write_text(tmp_.root() / "estado.json", good);
             fs::remove(state(kOrg, "copia"));
             fs::create_symlink(tmp_.root() / "estado.json", state(kOrg, "copia"));
         }},
    };
    for (const auto& c : cases) {
        c.spoil();
        EXPECT_FALSE(current()) << c.name;
        // The next commit replaces the whole folder and proves it again.
        ASSERT_TRUE(commit_org_skill(me_, row_, files_)) << c.name;
        EXPECT_TRUE(current()) << c.name;
        EXPECT_FALSE(fs::exists(copy(kOrg, "copia") / "extra.md")) << c.name;
        // After the FIFO case this shows that the commit put a regular file in its place.
        EXPECT_EQ(fs::status(state(kOrg, "copia")).type(), fs::file_type::regular) << c.name;
    }
    // The two-element form is read as well.
    const auto at = good.find(",\"files\":") + 9;
    // The offset skips the 9 characters of the "files" member name with its comma and colon, and
    // the length drops the closing brace. What remains is the bare array of files, placed second
    // after the version.
    write_text(state(kOrg, "copia"), "[\"" + kStamp + "\"," + good.substr(at, good.size() - at - 1) + "]");
    EXPECT_TRUE(current());
}

TEST_F(OrgCopies, ACopyHoldingALinkCannotBeReplacedAndStaysMarked) {
    ASSERT_TRUE(commit_org_skill(me_, row_, files_));
    write_text(tmp_.root() / "fuera.txt", "fuera");
    fs::create_symlink(tmp_.root() / "fuera.txt", copy(kOrg, "copia") / "enlace");
    EXPECT_FALSE(commit_org_skill(me_, row_, files_));
    // The state no longer vouches for the folder, so the copy counts as not current and a later
    // sync will try the download again.
    EXPECT_EQ(slurp(state(kOrg, "copia")), "{}");
    EXPECT_EQ(slurp(tmp_.root() / "fuera.txt"), "fuera");
    EXPECT_FALSE(current());
}

TEST_F(OrgCopies, AStateOverItsLimitWritesNothing) {
    std::vector<OrgFile> many = files_;
    // Each path has over 1,200 characters and no contents, so the 58 paths alone bring about
    // 70,000 characters into the state. Parts of 300 characters are longer than common file
    // systems take as a name, so the size error must come before any file is written. The number
    // in the first part keeps the paths distinct once the letters repeat after 26.
    for (int i = 0; i < 58; ++i) many.push_back({{std::string(300, 'a' + i % 26) + std::to_string(i), std::string(300, 'b'), std::string(300, 'c'), std::string(300, 'd')}, ""});
    EXPECT_EQ(commit_org_skill(me_, row_, many).error(), "[SKILLS_STATE_TOO_LARGE] Estado de skill demasiado grande");
    EXPECT_FALSE(fs::exists(state(kOrg, "copia")));
    EXPECT_FALSE(fs::exists(copy(kOrg, "copia")));
}

TEST_F(OrgCopies, ThePruneStopsAtAFileInAnOrganizationFolder) {
    ASSERT_TRUE(commit_org_skill(me_, row_, files_));
    // A loose file stands where only skill folders are expected. The prune answers with an error,
    // and the listed copy beside the file must survive.
    write_text(copies() / kOrg / "suelto.txt", "x");
    EXPECT_FALSE(prune_org_skills(me_, {row_}));
    EXPECT_TRUE(fs::exists(copy(kOrg, "copia")));
}

}  // namespace org_sync_test
}  // namespace savrun::skills
