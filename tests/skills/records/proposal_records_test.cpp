#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "skills/records/drafts.h"
#include "skills/records/proposals.h"
#include "skills/records/records_internal.h"
#include "support/error_text.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::skills::records {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::kTestUser;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A record of exactly `bytes` bytes as compact JSON.
Json record_of(std::size_t bytes) {
    Json record = {{"t", ""}};
    const std::size_t frame = record.dump().size();
    record["t"] = std::string(bytes - frame, 'x');
    return record;
}

class Records : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        fs::create_directories(tmp_.data());
    }
    std::optional<core::Identity> me() const { return me_; }
    fs::path proposals() const { return tmp_.data() / "propuestas" / kTestUser; }
    fs::path drafts() const { return tmp_.data() / "skills-borradores" / kTestUser; }
    Result<Json> add(const Json& record) { return proposal_add(counters_.proposals, record, me()); }
    Result<Json> add_draft(const Json& draft) { return skill_draft_add(counters_.drafts, draft, me()); }
    std::vector<std::string> listed_ids(const Json& list) {
        std::vector<std::string> ids;
        for (const auto& item : list) ids.push_back(item["id"].get<std::string>());
        return ids;
    }

    RecordCounters counters_;
};

TEST_F(Records, TheFirstListingMakesTheFolderAndAddsKeepWhatTheyAreGiven) {
    EXPECT_EQ(proposal_list(me()).value(), Json::array());
    EXPECT_TRUE(fs::is_directory(proposals()));
    EXPECT_EQ((fs::status(proposals()).permissions() & fs::perms::all), fs::perms::owner_all);

    // Two adds in the same millisecond: the counter tells them apart.
    const auto first = add({{"title", "Uno"}, {"b", {{"z", 1}, {"a", 2}}}, {"createdAt", 5}}).value();
    const auto second = add({{"title", "Dos"}, {"createdAt", 5}}).value();
    ASSERT_TRUE(first.is_string());
    EXPECT_NE(first, second);
    EXPECT_TRUE(valid_record_id(first.get<std::string>()));
    // Compact, members in key order, nothing added.
    EXPECT_EQ(slurp(proposals() / (first.get<std::string>() + ".json")),
              R"({"b":{"a":2,"z":1},"createdAt":5,"title":"Uno"})");
    const auto list = proposal_list(me()).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"] == first ? list[1]["id"] : list[0]["id"], second);
}

TEST_F(Records, AddRefusesInOrderObjectThenSizeThenCount) {
    struct Case {
        Json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::array(), "[PROPOSALS_INVALID] Propuesta no válida"},
        {Json("texto"), "[PROPOSALS_INVALID] Propuesta no válida"},
        {record_of(32'769), "[PROPOSALS_TOO_LONG] El registro de la propuesta es demasiado largo"},
    };
    for (const auto& c : cases) EXPECT_EQ(add(c.value).error(), c.error) << c.value.dump().substr(0, 40);
    EXPECT_FALSE(fs::exists(proposals()));  // refused before the folder was touched
    EXPECT_TRUE(add(record_of(32'768)).has_value());
}

TEST_F(Records, AFullFolderIsRefusedAtItsLimitWhateverItsEntriesAre) {
    fs::create_directories(proposals());
    // Entries that are not records still count: a folder, a bad name.
    fs::create_directories(proposals() / "carpeta.json");
    write_text(proposals() / "notas.json", "{}");
    for (int i = 0; i < 298; ++i) write_text(proposals() / (std::to_string(i) + ".json"), "{}");
    EXPECT_EQ(add({{"t", 1}}).error(), "[PROPOSALS_FULL] Hay demasiadas propuestas guardadas: descarta algunas");
    fs::remove(proposals() / "notas.json");
    EXPECT_TRUE(add({{"t", 1}}).has_value());
}

TEST_F(Records, AnExistingFileIsNeverReplacedByAnAdd) {
    fs::create_directories(proposals());
    // The first id of a fresh counter at any millisecond of the next 290
    // (the folder stays under its limit of 300).
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long last = now + 290;
    for (long long ms = now; ms < last; ++ms) {
        char name[40];
        std::snprintf(name, sizeof name, "%llx0000.json", ms);
        write_text(proposals() / name, R"({"title":"vieja"})");
    }
    const auto id = add({{"title", "nueva"}}).value().get<std::string>();
    const long long made = std::stoll(id.substr(0, id.size() - 4), nullptr, 16);
    if (made < last) EXPECT_FALSE(id.ends_with("0000")) << id;
    EXPECT_EQ(slurp(proposals() / (id + ".json")), R"({"title":"nueva"})");
    for (const auto& entry : fs::directory_iterator(proposals()))
        if (entry.path().stem().string() != id) EXPECT_EQ(slurp(entry.path()), R"({"title":"vieja"})");
}

TEST_F(Records, HostileEntriesAreLeftOutAndTheListingAnswers) {
    fs::create_directories(proposals());
    write_text(proposals() / "a1.json", R"({"title":"buena","id":"otra","createdAt":10})");
    write_text(proposals() / "a2.json", std::string(40 * 1024 * 1024, ' ') + "{}");  // 40 MB
    write_text(proposals() / "a3.json", "{\"t\":\"\xC3\x28\"}");                      // not UTF-8
    write_text(proposals() / "a4.json", "[1]");                                       // not an object
    write_text(proposals() / "a5.json", "{no");                                       // not JSON
    write_text(proposals() / "x.JSON", "{}");
    write_text(proposals() / "notas.json", "{}");
    ASSERT_EQ(::mkfifo((proposals() / "a6.json").c_str(), 0600), 0);
    fs::create_symlink(proposals() / "a1.json", proposals() / "a7.json");
    fs::create_hard_link(proposals() / "a1.json", proposals() / "b1.json");
    // "a1" has a second link now, so it is left out too; only the stand-alone copy stays.
    write_text(proposals() / "c1.json", R"({"title":"sola"})");
    const auto list = proposal_list(me()).value();
    EXPECT_EQ(list.dump(), R"([{"title":"sola","id":"c1"}])");
}

TEST_F(Records, RecordsWithoutAProperTimeSortLastInListingOrder) {
    fs::create_directories(proposals());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a", R"({"createdAt":-1})"},   {"b", R"({"createdAt":1.5})"},  {"c", R"({"createdAt":"123"})"},
        {"d", R"({})"},                 {"e", R"({"createdAt":7})"},    {"f", R"({"createdAt":18446744073709551615})"},
        {"ab", R"({"createdAt":1e3})"},
    };
    for (const auto& [id, text] : files) write_text(proposals() / (id + ".json"), text);
    const auto ids = listed_ids(proposal_list(me()).value());
    ASSERT_EQ(ids.size(), files.size());
    EXPECT_EQ(ids[0], "f");
    EXPECT_EQ(ids[1], "e");
    // The undated ones keep the folder's own order among themselves.
    std::vector<std::string> listing;
    for (const auto& entry : fs::directory_iterator(proposals())) {
        const auto id = entry.path().stem().string();
        if (id != "e" && id != "f") listing.push_back(id);
    }
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()), listing);
}

TEST_F(Records, UpdateMergesShallowlyAndKeepsTheRecordOnFailure) {
    const auto id = add({{"status", "pending"}, {"result", {{"summary", "viejo"}, {"files", {"a"}}}}, {"n", 1}})
                        .value()
                        .get<std::string>();
    const auto file = proposals() / (id + ".json");
    ASSERT_EQ(proposal_update(id, {{"status", nullptr}, {"result", {{"summary", "ok"}}}, {"id", "x"}, {"m", 2}}, me())
                  .value(),
              Json(nullptr));
    EXPECT_EQ(slurp(file), R"({"m":2,"n":1,"result":{"summary":"ok"}})");

    const std::string before = slurp(file);
    EXPECT_EQ(proposal_update(id, {{"big", std::string(32'768, 'x')}}, me()).error(), "Archivo demasiado grande");
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(proposal_update(id, Json::array(), me()).error(), "[PROPOSALS_CHANGE_INVALID] Cambio no válido");
}

TEST_F(Records, AProposalStartsRunningOnlyFromPending) {
    const auto id = add({{"status", "pending"}}).value().get<std::string>();
    const auto file = proposals() / (id + ".json");
    const Json run = {{"status", "running"}, {"execution", {{"threadId", "h1"}}}};
    ASSERT_EQ(proposal_update(id, run, me()).value(), Json(nullptr));
    // A second approval finds it running, approved after a stop, done or discarded: refused, the record kept.
    for (const char* now : {"", "approved", "done", "discarded"}) {
        if (*now) ASSERT_EQ(proposal_update(id, {{"status", now}}, me()).value(), Json(nullptr));
        const std::string before = slurp(file);
        EXPECT_EQ(proposal_update(id, {{"status", "running"}, {"execution", {{"threadId", "h2"}}}}, me()).error(),
                  "[PROPOSALS_NOT_PENDING] La propuesta ya no está pendiente: no se ejecuta otra vez")
            << now;
        EXPECT_EQ(slurp(file), before) << now;
    }
    // Other changes of a running proposal (its step, its outcome) still go through.
    ASSERT_EQ(proposal_update(id, {{"status", "running"}}, me()).error().code(), "PROPOSALS_NOT_PENDING");
    EXPECT_EQ(proposal_update(id, {{"execution", {{"step", "Paso 2"}}}}, me()).value(), Json(nullptr));
}

TEST_F(Records, ARunningProposalThatNamesNoThreadMayStartAgain) {
    // Claimed by a start that never got its thread (the account signed out
    // between the two): nothing runs it, so a new approval takes it.
    for (const Json& execution : {Json(nullptr), Json{{"threadId", nullptr}, {"step", "En la cola"}}, Json{{"step", "x"}}}) {
        Json stuck = {{"status", "running"}};
        if (!execution.is_null()) stuck["execution"] = execution;
        const auto id = add(stuck).value().get<std::string>();
        ASSERT_EQ(proposal_update(id, {{"status", "running"}, {"execution", {{"threadId", "h1"}}}}, me()).value(), Json(nullptr))
            << execution.dump();
        // Now it names its thread: a second start is refused.
        EXPECT_EQ(proposal_update(id, {{"status", "running"}, {"execution", {{"threadId", "h2"}}}}, me()).error().code(),
                  "PROPOSALS_NOT_PENDING");
        EXPECT_NE(slurp(proposals() / (id + ".json")).find("\"h1\""), std::string::npos);
    }
}

TEST_F(Records, IdsAreCheckedBeforeAnyPathIsBuilt) {
    for (const std::string& id : std::vector<std::string>{"../x", "a/b", "", std::string(10 * 1024, 'a'), std::string(41, 'a'), "xyz"}) {
        EXPECT_EQ(proposal_update(id, Json::object(), me()).error(), "[PROPOSALS_INVALID] Propuesta no válida");
        EXPECT_EQ(proposal_remove(id, me()).error(), "[PROPOSALS_INVALID] Propuesta no válida");
        EXPECT_EQ(skill_draft_remove(id, me()).error(), "[SKILLS_DRAFT_INVALID] Borrador no válido");
    }
    EXPECT_FALSE(fs::exists(tmp_.data() / "propuestas"));
}

TEST_F(Records, UnknownAndUpperCaseIdsAndStoredRecordsThatAreNotObjects) {
    EXPECT_EQ(proposal_update("abc", Json::object(), me()).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(proposal_remove("abc", me()).value(), Json(nullptr));
    write_text(proposals() / "ABC.json", R"({"a":1})");
    EXPECT_EQ(proposal_update("ABC", {{"b", 2}}, me()).value(), Json(nullptr));
    EXPECT_EQ(slurp(proposals() / "ABC.json"), R"({"a":1,"b":2})");
    EXPECT_EQ(proposal_remove("ABC", me()).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(proposals() / "ABC.json"));

    write_text(proposals() / "d1.json", "[1]");
    EXPECT_EQ(proposal_update("d1", Json::object(), me()).error(), "[PROPOSALS_RECORD_CORRUPT] Registro dañado");
    write_text(proposals() / "d2.json", "{\n  \"a\": nada}");
    const auto text = proposal_update("d2", Json::object(), me()).error().into_string();
    EXPECT_TRUE(text.ends_with(" at line 2 column 9")) << text;
}

TEST_F(Records, CommandsNeedTheCurrentAccount) {
    core::Identity stale = me_;
    stale.generation += 1;
    EXPECT_EQ(proposal_list(stale).error(), testing::kIdentityChangedText);
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(proposal_list(std::nullopt).error(), testing::kAccountRequiredText);
    EXPECT_EQ(skill_drafts_list(std::nullopt).error(), testing::kAccountRequiredText);
}

TEST_F(Records, DraftsHaveTheirOwnLimits) {
    EXPECT_EQ(skill_drafts_list(me()).value(), Json::array());
    EXPECT_TRUE(fs::is_directory(drafts()));
    EXPECT_EQ(add_draft(Json(1)).error(), "[SKILLS_DRAFT_INVALID] Borrador no válido");
    EXPECT_EQ(add_draft(record_of(24'577)).error(), "[SKILLS_DRAFT_TOO_LONG] El borrador es demasiado largo");
    EXPECT_TRUE(add_draft(record_of(24'576)).has_value());
    for (int i = 1; i < 39; ++i) ASSERT_TRUE(add_draft({{"n", i}}).has_value()) << i;
    // 39 stored: one more is accepted, the 41st refused.
    const auto fortieth = add_draft({{"n", 40}, {"createdAt", 3}}).value().get<std::string>();
    EXPECT_EQ(add_draft({{"n", 41}}).error(),
              "[SKILLS_DRAFTS_FULL] Hay demasiados borradores pendientes: aprueba o descarta algunos");
    EXPECT_EQ(skill_draft_remove(fortieth, me()).value(), Json(nullptr));
    EXPECT_EQ(skill_draft_remove(fortieth, me()).value(), Json(nullptr));  // gone already: still fine
    // Added again without its id: a new id, the same createdAt, the same place.
    const auto again = add_draft({{"n", 40}, {"createdAt", 3}}).value().get<std::string>();
    EXPECT_NE(again, fortieth);
    const auto list = skill_drafts_list(me()).value();
    EXPECT_EQ(list[0]["id"], again);
    EXPECT_EQ(list.size(), 40u);
}

TEST(MarkdownFileName, GivesOneSafeNameEndingInMd) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "propuesta.md"},
        {"Informe final", "Informe-final.md"},
        {"../notas", "notas.md"},
        {"plan.md", "plan.md"},
        {"plan.MD", "plan.MD.md"},
        {"--.--", "propuesta.md"},
        {"a/b\\c:d", "a-b-c-d.md"},
        {std::string("a\0b", 3), "a-b.md"},
        {"Revisión ñandú_2", "Revisión-ñandú_2.md"},
        {"\xC3\x28x", "x.md"},
        {std::string(300, 'z'), std::string(80, 'z') + ".md"},
        {std::string(100, 'x'), std::string(80, 'x') + ".md"},
        {"CON", "CON.md"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(markdown_file_name(name), file) << name;
}

TEST(MarkdownFileName, SizeIsCheckedAtTwoMillionBytes) {
    EXPECT_TRUE(check_markdown_size(std::string(2'000'000, 'x')).has_value());
    EXPECT_EQ(check_markdown_size(std::string(2'000'001, 'x')).error(),
              "[PROPOSALS_DOC_TOO_BIG] El documento excede el límite de 2 MB");
}

TEST(RecordIds, TimeInHexThenFourDigitsOfTheCounter) {
    RecordIds ids;
    for (int i = 0; i < 5; ++i) (void)ids.next(0);
    EXPECT_EQ(ids.next(1'765'843'200'123), "19b2474e87b0005");
    EXPECT_EQ(ids.next(0), "00006");
}

}  // namespace
}  // namespace savrun::skills::records
