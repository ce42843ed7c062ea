// Private results against the backend stand-in over a real database, every
// request recorded on its way to the REST executor; and the answers of
// shapes the real table never gives, through a scripted backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_live/live_fixture.h"
#include "shell/account_backends.h"
#include "support/accounts.h"
#include "support/error_text.h"
#include "workspace/artifacts.h"

namespace savrun::workspace {
namespace {

// Expected when the prefix is right but the artifact id is malformed, and when the project id is
// malformed.
constexpr const char* kNeedsUpdate =
    "[WORKSPACE_ARTIFACT_NEEDS_UPDATE] Actualiza Savrun: los artefactos privados requieren el ID del proyecto";
// Expected when a reference lacks the exact lower-case "savrun-artifact:" prefix, colon included.
constexpr const char* kRefInvalid =
    "[WORKSPACE_ARTIFACT_REF_INVALID] Referencia privada inválida; los archivos heredados requieren apertura "
    "explícita";
// One text covers a missing row, another project's row and another user's row, so the answer does
// not tell them apart.
constexpr const char* kNotFound = "[WORKSPACE_ARTIFACT_NOT_FOUND] Resultado inexistente o no autorizado";
constexpr const char* kTooBig = "[WORKSPACE_ARTIFACT_TOO_BIG] El resultado excede el límite de 2 MB";
constexpr const char* kNotSaved = "[WORKSPACE_ARTIFACT_NOT_SAVED] No se guardó el resultado privado";

// Fixture that runs the three artifact commands as the current account and logs their requests.
// Projects are inserted through db_request directly, not through recorded(), so they leave no
// entry in sent and a test counts its own commands from zero.
class LiveArtifacts : public account::LiveAccount {
protected:
    // The executor as the shell's rows reach it, with each request noted.
    ArtifactBackend recorded() {
        // The request is noted before it is forwarded, so one the table refuses is logged too. The
        // lambda holds this, so the backend must not outlive the fixture.
        return [this](const ArtifactRequest& request) {
            sent.push_back(request);
            return shell::artifact_backend(accounts())(request);
        };
    }

    std::string project(const std::string& name) {
        // The row belongs to the current account, so a test must call signed_in first; value() has
        // nothing to give otherwise.
        auto row = db_request(account::DbRequest{core::current_account().value(), "POST", "savrun_projects",
                                                 "select=id",
                                                 nlohmann::json{{"name", name}, {"path", "/srv/" + name}}});
        EXPECT_TRUE(row) << row.error().into_string();
        return (*row)[0]["id"].get<std::string>();
    }

    // Read afresh by each helper call, so after a second signed_in the same helpers act as the new
    // user.
    static std::optional<core::Identity> me() {
        auto current = core::current_account();
        return current ? std::optional(*current) : std::nullopt;
    }

    Result<nlohmann::ordered_json> save(const std::string& dir, const std::string& name, const std::string& content) {
        return save_artifact(recorded(), dir, name, content, me());
    }
    Result<nlohmann::ordered_json> list(const std::string& dir, std::uint64_t limit) {
        return list_artifacts(recorded(), dir, limit, me());
    }
    Result<nlohmann::ordered_json> read(const std::string& project_id, const std::string& reference) {
        return read_artifact(recorded(), project_id, reference, me());
    }

    // In sending order and not cleared within a test: back() is the latest request, and an
    // unchanged size shows that a command was refused before the backend.
    std::vector<ArtifactRequest> sent;
};

TEST_F(LiveArtifacts, SavedTextIsListedAndReadBackThroughItsReference) {
    signed_in(fresh_email("alma"));
    const auto dir = project("informes");
    // The heading line ends in CR LF: the title must lose the CR, while the stored content must
    // keep every byte.
    const std::string content = "# Informe\r\n\n> Resumen corto\nCuerpo del informe.\n";
    auto saved = save(dir, "ignorado", content);
    ASSERT_TRUE(saved) << saved.error().into_string();
    const auto reference = saved->get<std::string>();
    ASSERT_TRUE(reference.starts_with("savrun-artifact:")) << reference;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].table, "savrun_artifacts");
    EXPECT_EQ(sent[0].query, "select=id");
    EXPECT_EQ(sent[0].identity, core::current_account().value());
    // The whole body is compared, so an extra field would fail here as well. The name "ignorado"
    // must not appear, because the content has a heading.
    EXPECT_EQ(sent[0].body, (nlohmann::json{{"project_id", dir},
                                            {"title", "Informe"},
                                            {"summary", "Resumen corto"},
                                            {"content", content}}));

    auto read_back = read(dir, reference);
    ASSERT_TRUE(read_back) << read_back.error().into_string();
    EXPECT_EQ(*read_back, content);
    // The prefix "savrun-artifact:" is 16 characters long, so the rest is the row's id.
    const auto id = reference.substr(16);
    // The query filters by project as well as by id; that is what makes a reference useless under
    // another project.
    EXPECT_EQ(sent.back().query, "select=content&id=eq." + id + "&project_id=eq." + dir + "&limit=1");

    auto listed = list(dir, 10);
    ASSERT_TRUE(listed) << listed.error().into_string();
    // The text comparison also fixes the key order. "modified" is 0 although the row exists, since
    // the query below selects no time column.
    EXPECT_EQ(listed->dump(),
              R"([{"path":")" + reference + R"(","title":"Informe","summary":"Resumen corto","modified":0}])");
    EXPECT_EQ(sent.back().method, "GET");
    EXPECT_EQ(sent.back().query,
              "select=id,title,summary&project_id=eq." + dir + "&order=created_at.desc&limit=10");
}

TEST_F(LiveArtifacts, ContentAtTheLimitIsSavedOneByteMoreIsRefusedUnsent) {
    signed_in(fresh_email("bruno"));
    const auto dir = project("grande");
    // The limit is inclusive and decimal: 2,000,000 bytes pass, 2,000,001 do not.
    auto at_limit = save(dir, "limite", std::string(2'000'000, 'a'));
    ASSERT_TRUE(at_limit) << at_limit.error().into_string();
    ASSERT_EQ(sent.size(), 1u);
    auto over = save(dir, "excede", std::string(2'000'001, 'a'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kTooBig);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(LiveArtifacts, WithoutAHeadingTheNameCutToTwoHundredCharactersIsTheTitle) {
    signed_in(fresh_email("carla"));
    const auto dir = project("nombres");
    std::string name;
    for (int i = 0; i < 250; ++i) name += "ñ";  // two bytes each
    // "#título" and an indented "# " line make no title.
    ASSERT_TRUE(save(dir, name, "#título\n  # sangría\ncuerpo"));
    // This refers into sent, and the list call below appends to that vector and may move its
    // elements, so body is read only before it.
    const auto& body = *sent.back().body;
    // The cut counts characters, not bytes: 250 "ñ" are 500 bytes, and the first 200 of them are
    // 400. A cut at 200 bytes would leave 100 characters.
    EXPECT_EQ(body["title"].get<std::string>().size(), 400u);
    EXPECT_EQ(body["summary"], "");
    auto listed = list(dir, 10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["title"].get<std::string>().size(), 400u);
}

TEST_F(LiveArtifacts, ListAsksForTwentyAtMostNewestFirstAndForNoneWithZero) {
    signed_in(fresh_email("dora"));
    const auto dir = project("lista");
    // Each save is a separate request, so the rows get rising creation times and the newest-first
    // order can be checked.
    for (const char* title : {"# Primero", "# Segundo", "# Tercero"}) ASSERT_TRUE(save(dir, "n", title));
    auto many = list(dir, 100);
    ASSERT_TRUE(many) << many.error().into_string();
    // The limit asked for, 100, is lowered to 20 in the query itself, so the database does the
    // cutting.
    EXPECT_TRUE(sent.back().query.ends_with("&limit=20")) << sent.back().query;
    ASSERT_EQ(many->size(), 3u);
    EXPECT_EQ((*many)[0]["title"], "Tercero");
    EXPECT_EQ((*many)[2]["title"], "Primero");

    auto none = list(dir, 0);
    ASSERT_TRUE(none);
    // Zero is passed on and not taken as "no limit". Had no request been made, back() would still
    // show the previous limit of 20.
    EXPECT_TRUE(sent.back().query.ends_with("&limit=0")) << sent.back().query;
    EXPECT_EQ(none->dump(), "[]");

    // A project id written in upper case names the same project.
    std::string upper = dir;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto shouted = list(upper, 1);
    ASSERT_TRUE(shouted) << shouted.error().into_string();
    EXPECT_EQ(shouted->size(), 1u);
}

TEST_F(LiveArtifacts, MalformedReferencesAndIdsAreRefusedBeforeAnyRequest) {
    signed_in(fresh_email("elena"));
    const auto dir = project("refs");
    const std::string id = "0b6f3f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    struct Case {
        std::string project_id;
        std::string reference;
        const char* error;
    };
    // The prefix is checked apart from the ids: the first three rows fail on it, the others on an
    // id. The "&or=" row would add a filter of its own if it were pasted into the query. The
    // project id ending in "&" still has 36 characters, so a length check alone would let it
    // through.
    const Case cases[] = {
        {dir, "SAVRUN-ARTIFACT:" + id, kRefInvalid},
        {dir, id, kRefInvalid},
        {dir, "savrun-artifact", kRefInvalid},
        {dir, "savrun-artifact:xyz", kNeedsUpdate},
        {dir, "savrun-artifact:" + id + "&or=(id.neq.x)", kNeedsUpdate},
        {dir.substr(0, 35) + "&", "savrun-artifact:" + id, kNeedsUpdate},
        {"", "savrun-artifact:" + id, kNeedsUpdate},
    };
    for (const auto& c : cases) {
        auto answer = read(c.project_id, c.reference);
        ASSERT_FALSE(answer) << c.reference;
        EXPECT_EQ(answer.error(), c.error) << c.project_id << " " << c.reference;
    }
    EXPECT_TRUE(sent.empty());
    // "proyecto-" replaces the first 9 characters of the id, so the length and the dash positions
    // stay right and only the non-hexadecimal letters are wrong.
    auto bad_dir = list("proyecto-" + dir.substr(9), 10);
    ASSERT_FALSE(bad_dir);
    EXPECT_EQ(bad_dir.error(), kNeedsUpdate);
    EXPECT_FALSE(save("carpeta", "n", "x"));
    EXPECT_TRUE(sent.empty());
}

TEST_F(LiveArtifacts, RowSecurityKeepsTheUsersApart) {
    signed_in(fresh_email("fede"));
    const auto mine = project("propio");
    const auto other_project = project("otro");
    auto saved = save(mine, "n", "# Secreto\nsolo mío");
    ASSERT_TRUE(saved);
    const auto reference = saved->get<std::string>();

    // The same user, naming another of their projects: not found.
    auto elsewhere = read(other_project, reference);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), kNotFound);
    // An id that names no row.
    auto missing = read(mine, "savrun-artifact:0b6f3f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNotFound);

    // From here the helpers send the second user's identity, while mine and reference still name
    // the first user's rows.
    signed_in(fresh_email("gala"));
    auto stolen = read(mine, reference);
    ASSERT_FALSE(stolen);
    EXPECT_EQ(stolen.error(), kNotFound);
    auto peek = list(mine, 10);
    ASSERT_TRUE(peek) << peek.error().into_string();
    // Rows hidden by the table give an empty list, not an error, unlike the read above.
    EXPECT_EQ(peek->dump(), "[]");
    // Writing into a project that is not hers is refused by the table, and
    // the refusal is answered as the executor gave it.
    auto planted = save(mine, "n", "# Intruso");
    ASSERT_FALSE(planted);
    EXPECT_TRUE(planted.error().into_string().starts_with("Supabase respondió 403")) << planted.error().into_string();
}

// The ids are well formed, so the missing identity is the sole reason for refusal, and it is found
// before a request is made.
TEST_F(LiveArtifacts, EveryCommandNeedsTheAccount) {
    const std::string dir = "0b6f3f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const auto* required = "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun";
    EXPECT_EQ(save_artifact(recorded(), dir, "n", "x", std::nullopt).error(), required);
    EXPECT_EQ(list_artifacts(recorded(), dir, 10, std::nullopt).error(), required);
    EXPECT_EQ(read_artifact(recorded(), dir, "savrun-artifact:" + dir, std::nullopt).error(), required);
    EXPECT_TRUE(sent.empty());
}

// Answers the real table never gives, from a scripted executor.
Result<nlohmann::ordered_json> with_answer(const nlohmann::json& answer, const auto& command) {
    // The request is ignored and answer is held by reference, so the backend is meant for use
    // within this call only.
    const ArtifactBackend backend = [&](const ArtifactRequest&) -> Result<nlohmann::json> { return answer; };
    return command(backend);
}

TEST(ArtifactAnswers, OddShapesOfTheBackendsAnswer) {
    const std::string dir = "0b6f3f3e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const savrun::testing::SignedInAccount account;
    const std::optional<core::Identity> identity = account.identity();
    auto save = [&](const ArtifactBackend& b) { return save_artifact(b, dir, "n", "x", identity); };
    auto list = [&](const ArtifactBackend& b) { return list_artifacts(b, dir, 10, identity); };
    auto read = [&](const ArtifactBackend& b) { return read_artifact(b, dir, "savrun-artifact:" + dir, identity); };

    // One set serves both commands: no answer holds a row with a text id, which save needs, or
    // with a text content, which read needs. An empty array, a bare object, a numeric id and an
    // empty row must all end in the command's own error.
    for (const auto& answer : {nlohmann::json::array(), nlohmann::json::array({{{"id", 7}}}),
                               nlohmann::json::object(), nlohmann::json::array({nlohmann::json::object()})}) {
        auto saved = with_answer(answer, save);
        ASSERT_FALSE(saved) << answer.dump();
        EXPECT_EQ(saved.error(), kNotSaved);
        auto read_back = with_answer(answer, read);
        ASSERT_FALSE(read_back) << answer.dump();
        EXPECT_EQ(read_back.error(), kNotFound);
    }
    // A row is listed only if its id and title are both text. Of these six, "a" and "d" stay; the
    // summary 5 of "d" becomes empty instead of dropping the row.
    auto listed = with_answer(nlohmann::json::array({
                                  {{"id", "a"}, {"title", "Con todo"}, {"summary", "s"}},
                                  {{"id", "b"}, {"title", nullptr}},
                                  {{"id", "c"}},
                                  {{"id", "d"}, {"title", "Sin resumen"}, {"summary", 5}},
                                  "texto",
                                  {{"id", 9}, {"title", "id numérico"}},
                              }),
                              list);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump(),
              R"([{"path":"savrun-artifact:a","title":"Con todo","summary":"s","modified":0},)"
              R"({"path":"savrun-artifact:d","title":"Sin resumen","summary":"","modified":0}])");
    // An answer that is not an array counts as no results here, whereas save and read turn it into
    // an error.
    auto not_array = with_answer(nlohmann::json::object(), list);
    ASSERT_TRUE(not_array);
    EXPECT_EQ(not_array->dump(), "[]");
}

TEST(ArtifactHeadingOf, FirstHeadingAndQuoteLines) {
    struct Case {
        const char* content;
        const char* title;
        const char* summary;
    };
    // Title and summary are searched for independently, so a quote above the heading still counts.
    // The marker is "# " or "> " at the very start of a line, and exactly one space goes with it:
    // ">  dos espacios" keeps its second space. A trailing CR is dropped.
    const Case cases[] = {
        {"# Informe\n\n> Resumen corto\n…", "Informe", "Resumen corto"},
        {"> antes\n# Después\n# Segundo", "Después", "antes"},
        {"texto\n>sin espacio\n #sangrado", "nombre", ""},
        {"# Con CR\r\n>  dos espacios\r\n", "Con CR", " dos espacios"},
        {"", "nombre", ""},
    };
    for (const auto& c : cases) {
        const auto heading = artifact_heading(c.content, "nombre");
        EXPECT_EQ(heading.title, c.title) << c.content;
        EXPECT_EQ(heading.summary, c.summary) << c.content;
    }
    // A summary is cut to 500 characters; with plain "x" characters and bytes are the same number.
    EXPECT_EQ(artifact_heading("> " + std::string(600, 'x'), "n").summary.size(), 500u);
}

}  // namespace
}  // namespace savrun::workspace
