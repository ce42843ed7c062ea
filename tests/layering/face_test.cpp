// Faces that list what others call: every name a subsystem's face reaches
// is used by another subsystem, but for the allow-list, which may only
// shrink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "layering/face_allow_list.h"
#include "layering/face_check.h"
#include "layering/floor_table.h"

namespace savrun::layering {
namespace {

namespace fs = std::filesystem;

// Keys are paths from the repository root, such as "src/mcp/mcp.h", because unused_face_names
// tells a folder and its face apart by that form. Headers and sources are both read: the names
// come from headers, the uses from either.
std::map<std::string, std::string> source_texts() {
    const fs::path root = SAVRUN_SOURCE_DIR;
    std::map<std::string, std::string> texts;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        // generic_string writes forward slashes whatever the platform, so the keys match the
        // "src/..." form.
        texts[fs::relative(entry.path(), root).generic_string()] = s.str();
    }
    return texts;
}

TEST(FaceCheck, EveryNameAFaceReachesIsUsedByAnotherSubsystem) {
    const auto texts = source_texts();
    // A walk that found few files would have few names to report and could pass having checked
    // almost nothing, so the test stops here instead.
    ASSERT_GT(texts.size(), 100u);
    const auto& allowed = face_allow_list();
    std::set<std::string> listed;
    for (const auto& unused : unused_face_names(texts, floor_table().ground)) {
        // The header is left out of the key, so a name declared in two headers of one folder needs
        // a single entry, written like "mcp lonely".
        const auto key = unused.folder + " " + unused.name;
        // Recorded before the allow-list is consulted, since the loop below needs the allowed
        // names that are still unused as well as the new ones.
        listed.insert(key);
        if (!allowed.contains(key))
            ADD_FAILURE() << "src/" << unused.folder << "/" << unused.folder << ".h reaches " << unused.name
                          << " (" << unused.header << "), which no other subsystem uses: include "
                          << unused.header << " from " << unused.folder << "'s own files, not from its face";
    }
    // The opposite direction: an entry that was not met above has gone stale and fails too, which
    // is what keeps the list shrinking.
    for (const auto& key : allowed)
        if (!listed.contains(key))
            ADD_FAILURE() << "\"" << key << "\" is used outside its subsystem or no longer reached by its face: "
                          << "remove it from tests/layering/face_allow_list.h";
}

// Results are compared as sets, so neither the order of declarations nor a repeated name matters.
TEST(FaceCheck, ReadsTheNamesAHeaderDeclaresAtNamespaceScope) {
    struct Case {
        const char* what;
        const char* text;
        std::set<std::string> names;
    } cases[] = {
        {"functions, templates and definitions",
         "namespace savrun::x {\n"
         "Result<Json> run(const std::string& a, int b = 2);\n"
         "template <class T, class = std::enable_if_t<(1 > 0)>>\nT twice(T v) { return v + v; }\n"
         "[[nodiscard]] inline bool ready() noexcept;\n"
         "}  // namespace savrun::x\n",
         {"run", "twice", "ready"}},
        {"types, aliases, constants and re-exports; forward declarations and members left out",
         "namespace a {\nclass Fwd;\nstruct Row final : Base { int size() const; void (*hook)(); };\n"
         "enum class Kind : std::uint8_t { one, two };\nusing Json = nlohmann::ordered_json;\n"
         "inline constexpr std::array<int, 2> kPair = {1, 2};\nusing base::json_text;\n"
         "namespace detail { extern int counter; }\n}\n",
         {"Row", "Kind", "Json", "kPair", "json_text", "counter"}},
        {"comments, strings and directives hide nothing and add nothing",
         "#define SHOUT(x) void x();\n// void commented();\n/* int hidden(); */\n"
         "inline const char* text() { return \"{ void not_a_name(); \"; }\n"
         "void after(char c = '{');\nusing namespace std;\nstatic_assert(sizeof(int) == 4);\n"
         "Thing::Thing() {}\nvoid Thing::member() {}\n",
         {"text", "after"}},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_names(c.text), c.names) << c.what;
}

// Both called and through_a_header count as used, since x.cpp sees the face through agents/x.h.
// The calls in mcp.cpp come from inside the folder, and core/y.cpp includes nothing of mcp, so its
// internal_only does not count.
TEST(FaceCheck, CountsAUseOnlyFromAFileOutsideThatSeesTheFolder) {
    const std::map<std::string, std::string> texts = {
        {"src/mcp/mcp.h", "#include \"mcp/inner.h\"\nnamespace savrun::mcp {\nvoid called();\nvoid lonely();\n}\n"},
        {"src/mcp/inner.h", "namespace savrun::mcp {\nvoid internal_only();\nvoid through_a_header();\n}\n"},
        {"src/mcp/mcp.cpp", "#include \"mcp/mcp.h\"\nvoid f() { lonely(); internal_only(); }\n"},
        {"src/agents/x.h", "#include \"mcp/mcp.h\"\n"},
        {"src/agents/x.cpp", "#include \"agents/x.h\"\nvoid g() { savrun::mcp::called(); through_a_header(); }\n"},
        {"src/core/y.cpp", "// lonely\nvoid internal_only();\n"},
    };
    std::vector<std::string> unused;
    for (const auto& u : unused_face_names(texts, {"base", "platform", "core"}))
        unused.push_back(u.folder + " " + u.name + " " + u.header);
    // This compares vectors, so the order counts: internal_only comes before lonely.
    EXPECT_EQ(unused, (std::vector<std::string>{"mcp internal_only src/mcp/inner.h", "mcp lonely src/mcp/mcp.h"}));
}

}  // namespace
}  // namespace savrun::layering
