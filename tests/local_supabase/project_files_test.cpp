// The local project's folder: keys kept or made anew, the e-mail template
// and the rendered configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "local_supabase/project_files.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase {
namespace {

using savrun::testing::TempDir;
using savrun::testing::write_file;
namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so the failure shows up in the caller's
// comparison. Binary mode keeps the bytes as they are on disk.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `lstat` reports on a link itself, not on its target. The mask keeps the setuid, setgid and
// sticky bits along with the permissions, so an unexpected one fails the comparison. The 0
// returned on failure can't equal the 0600 or 0700 the tests expect.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The cases below edit this text by searching for its pieces, and cut its last character, the
// closing brace, to append members. Changing the run of 64 "a" or the key letters means changing
// those searches too.
const std::string kValidKeys = R"({"jwt":")" + std::string(64, 'a') +
                               R"(","publishable":"sb_publishable_abcdefghijklmnopqrstuvwxyz01234","secret":"sb_secret_abcdefghijklmnopqrstuvwxyz01234"})";

// The lines of the rendered file from `from` (exclusive) to the next section.
std::vector<std::string> section_lines(const std::string& text, const std::string& from) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // The order of these three checks matters: the next heading ends the section before it can
        // be stored, and the wanted heading is matched last so that it isn't part of the result. A
        // heading that never appears gives an empty list.
        if (inside && line.starts_with("[")) break;
        if (inside) out.push_back(line);
        if (line == from) inside = true;
    }
    return out;
}

// Compares whole lines, so "port = 55321" is not satisfied by "shadow_port = 55321".
bool contains_line(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::ranges::find(lines, wanted) != lines.end();
}

TEST(PrepareLocalProject, MakesKeysOnceAndWritesTheProjectFilesPrivately) {
    TempDir dir;
    const auto project = dir / "supabase-local";
    auto first = prepare_local_project(project);
    ASSERT_TRUE(first) << first.error();
    // The value says whether new keys were made; a failure comes back as the error instead.
    EXPECT_TRUE(*first);

    const auto keys = read_all(project / "keys.json");
    // This fixes the exact bytes: member order, no blanks, and lower-case hex. The lengths below
    // follow from it: 15 characters of prefix plus 31 make 46, and 10 plus 31 make 41.
    EXPECT_TRUE(std::regex_match(keys, std::regex(R"(\{"jwt":"[0-9a-f]{64}","publishable":"sb_publishable_[A-Za-z0-9_-]{31}","secret":"sb_secret_[A-Za-z0-9_-]{31}"\})")))
        << keys;
    const auto parsed = read_local_keys(keys);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->publishable.size(), 46u);
    EXPECT_EQ(parsed->secret.size(), 41u);

    const auto code = read_all(project / "supabase" / "templates" / "codigo.html");
    // The length is checked apart from the content because the next comparison alone would still
    // pass if the constant itself changed.
    EXPECT_EQ(code.size(), 218u);
    EXPECT_EQ(code, kSignInCodeTemplate);

    for (const auto& folder : {project, project / "supabase", project / "supabase" / "templates"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    // The configuration needs the same private mode as keys.json, since the keys are copied into
    // it.
    for (const auto& file : {project / "keys.json", project / "supabase" / "config.toml",
                             project / "supabase" / "templates" / "codigo.html"})
        EXPECT_EQ(mode_of(file), 0600u) << file;

    // Again: the same keys, not regenerated, the configuration the same.
    const auto config = read_all(project / "supabase" / "config.toml");
    auto second = prepare_local_project(project);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(read_all(project / "keys.json"), keys);
    EXPECT_EQ(read_all(project / "supabase" / "config.toml"), config);
    EXPECT_NE(config.find("jwt_secret = \"" + parsed->jwt + "\""), std::string::npos);
}

TEST(PrepareLocalProject, KeepsValidKeysByteForByteAndReplacesAnythingElseWhole) {
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    // Drops the closing brace and adds one more member, to show that unknown members don't
    // invalidate the keys and aren't stripped.
    const std::string extra = kValidKeys.substr(0, kValidKeys.size() - 1) + R"(,"otro":[1,2]})";
    // Replaces the first match only. `from` must occur in the valid text: otherwise `find` returns
    // npos and `replace` throws.
    auto with = [](std::string from, std::string to) {
        auto text = kValidKeys;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A jwt needs at least 32 hex digits of either case, so 32 pass and 31 fail. The dotted secret
    // and the wrong prefix keep the original length, so only the characters can get them refused.
    // The 10 MB file is valid JSON behind its blanks and is refused for its size. With repeated
    // members the last one counts, so the early valid jwt doesn't save the file.
    const std::vector<Case> cases = {
        {"an extra member", extra, true},
        {"upper-case hex", with(std::string(64, 'a'), std::string(32, 'F')), true},
        {"a 31-digit jwt", with(std::string(64, 'a'), std::string(31, 'a')), false},
        {"a jwt that is not hex", with(std::string(64, 'a'), std::string(63, 'a') + "g"), false},
        {"a 38-character publishable key", with("abcdefghijklmnopqrstuvwxyz01234\",\"secret", "abcdefghijklmnopqrstuvw\",\"secret"), false},
        {"a secret with a dot", with("sb_secret_abc", "sb_secret_.bc"), false},
        {"another prefix", with("sb_publishable_", "sb_publicable__"), false},
        {"a number for a key", with("\"" + std::string(64, 'a') + "\"", "12"), false},
        {"not JSON", "{\"jwt\":", false},
        {"an array", "[" + kValidKeys + "]", false},
        {"nested 10,000 deep", std::string(10000, '[') + std::string(10000, ']'), false},
        {"10 MB", std::string(10 * 1000 * 1000, ' ') + kValidKeys, false},
        {"repeated keys, the last invalid", kValidKeys.substr(0, kValidKeys.size() - 1) + R"(,"jwt":"x"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "keys.json", c.content);
        auto prepared = prepare_local_project(dir.path());
        ASSERT_TRUE(prepared) << prepared.error();
        // The result is the opposite of `kept`: true means that the file was replaced.
        EXPECT_EQ(*prepared, !c.kept);
        const auto now = read_all(dir / "keys.json");
        // Kept content is compared byte for byte, so parsing it and writing it out again would
        // fail here. Replaced content is random, so it only has to be readable as keys.
        if (c.kept) EXPECT_EQ(now, c.content);
        else EXPECT_TRUE(read_local_keys(now)) << now;
        // Checked for kept files too: leaving the content alone doesn't excuse leaving the file
        // open to others.
        EXPECT_EQ(mode_of(dir / "keys.json"), 0600u);
    }
}

TEST(PrepareLocalProject, NeitherFollowsNorWaitsOnAKeysFileThatIsNoFile) {
    TempDir dir;
    // The link's target holds valid keys on purpose. If the link were followed, those keys would
    // be kept and the result would be false.
    const auto outside = write_file(dir / "fuera" / "keys.json", kValidKeys);
    const auto project = dir / "supabase-local";
    fs::create_directories(project);
    fs::create_symlink(outside, project / "keys.json");
    auto prepared = prepare_local_project(project);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(*prepared);
    EXPECT_FALSE(fs::is_symlink(project / "keys.json"));
    // The link itself is replaced; writing through it would have changed this outside file.
    EXPECT_EQ(read_all(outside), kValidKeys);

    TempDir other;
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(::mkfifo((other / "keys.json").c_str(), 0600), 0);
    prepared = prepare_local_project(other.path());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(*prepared);
    EXPECT_TRUE(fs::is_regular_file(other / "keys.json"));
}

TEST(PrepareLocalProject, ReportsAFolderItCannotMake) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so not even the project folder can be
    // made.
    write_file(dir / "archivo", "x");
    auto prepared = prepare_local_project(dir / "archivo" / "supabase-local");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code(), "LOCAL_SB_PROJECT_DIR_FAILED");

    TempDir other;
    // Here the project folder exists and the failure comes later, at its "supabase" subfolder,
    // after the keys have been written.
    write_file(other / "supabase", "x");
    prepared = prepare_local_project(other.path());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code(), "LOCAL_SB_PROJECT_DIR_FAILED");
    // The keys written before the failure stay for the next preparation.
    EXPECT_TRUE(read_local_keys(read_all(other / "keys.json")));
}

// Each key is filled with a different letter, so a value written under the wrong setting shows up.
LocalKeys test_keys() {
    return LocalKeys{.jwt = std::string(64, 'b'),
                     .publishable = "sb_publishable_" + std::string(31, 'P'),
                     .secret = "sb_secret_" + std::string(31, 'S')};
}

TEST(RenderLocalConfig, MovesTheProjectToItsOwnNameAndPorts) {
    const auto text = render_local_config(test_keys());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_NE(text.find("\nproject_id = \"savrun-local\"\n"), std::string::npos);
    // The template's ports survive only in its comments without "=".
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find("5632") == std::string::npos || line.find('=') == std::string::npos) << line;
    EXPECT_TRUE(contains_line(section_lines(text, "[api]"), "port = 55321"));
    EXPECT_TRUE(contains_line(section_lines(text, "[api]"), "enabled = true"));
    EXPECT_TRUE(contains_line(section_lines(text, "[db]"), "shadow_port = 55320"));
    EXPECT_TRUE(contains_line(section_lines(text, "[db.pooler]"), "port = 55329"));
    EXPECT_TRUE(contains_line(section_lines(text, "[studio]"), "enabled = false"));
    EXPECT_TRUE(contains_line(section_lines(text, "[inbucket]"), "enabled = false"));
    // A commented-out port is moved as well, so that uncommenting it gives a port from the
    // project's own range.
    EXPECT_TRUE(contains_line(section_lines(text, "[inbucket]"), "# smtp_port = 55325"));
    EXPECT_TRUE(contains_line(section_lines(text, "[edge_runtime]"), "inspector_port = 55328"));
    const auto auth = section_lines(text, "[auth]");
    // Stops the test before the indexing below if the section is missing or short.
    ASSERT_GE(auth.size(), 4u);
    // The three keys go straight after the heading, ahead of the template's own settings, whose
    // first line is then auth[3].
    EXPECT_EQ(auth[0], "jwt_secret = \"" + std::string(64, 'b') + "\"");
    EXPECT_EQ(auth[1], "publishable_key = \"sb_publishable_" + std::string(31, 'P') + "\"");
    EXPECT_EQ(auth[2], "secret_key = \"sb_secret_" + std::string(31, 'S') + "\"");
    EXPECT_EQ(auth[3], "enabled = true");
}

TEST(RenderLocalConfig, RewritesOnlyTheTemplatesOwnPortSettings) {
    struct Case {
        std::string line;
        std::string rendered;
    };
    // Ports move down by 1000, as 56321 to 55321, when the whole value is a template port: 5632,
    // 56330, quoted numbers, negative ones and one too large for 32 bits stay. The key must match
    // too, so "support" is left alone although it ends in "port". A rewritten line loses its
    // trailing comment, and "port=56322" gains a blank because the text up to "=" is kept and "
    // 55322" follows it.
    const std::vector<Case> cases = {
        {"# port = 587", "# port = 587"},
        {"port = 5632", "port = 5632"},
        {"port = 56330", "port = 56330"},
        {"port = +56321", "port = 55321"},
        {"port = 56321 # the API", "port = 55321"},
        {"  # pop3_port = 56326", "  # pop3_port = 55326"},
        {"port=56322", "port= 55322"},
        {"port = \"56321\"", "port = \"56321\""},
        {"api_url = \"http://127.0.0.1:56321\"", "api_url = \"http://127.0.0.1:56321\""},
        {"support = 56321", "support = 56321"},
        {"port = 99999999999999", "port = 99999999999999"},
        {"port = -56321", "port = -56321"},
        {"project_id = \"otro\" # x", "project_id = \"savrun-local\""},
    };
    // All rows are rendered as one text, which also checks that no line affects its neighbours.
    // The input ends its lines with CRLF and the output with LF only.
    std::string input;
    std::string expected;
    for (const auto& c : cases) {
        input += c.line + "\r\n";
        expected += c.rendered + "\n";
    }
    EXPECT_EQ(render_local_config(test_keys(), input), expected);
}

TEST(RenderLocalConfig, SectionsAreReadLineByLine) {
    // A BOM keeps the first line from being a section; a section line
    // indented or with blanks after it still counts; thousands of sections
    // take no longer than their lines.
    std::string input = "\xEF\xBB\xBF[studio]\nenabled = true\n  [inbucket]  \r\nenabled = true\n";
    for (int i = 0; i < 10000; ++i) input += "[s" + std::to_string(i) + "]\nenabled = true\n";
    // The last heading has no newline after it; the keys must still be added, each on its own
    // line.
    input += "[auth]";
    const auto text = render_local_config(test_keys(), input);
    // The [studio] setting stays true because the BOM hides its heading, while [inbucket] is
    // recognised and turned off. Its blanks survive and only the carriage return goes.
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF[studio]\nenabled = true\n  [inbucket]  \nenabled = false\n[s0]\n"));
    EXPECT_TRUE(text.ends_with("[auth]\njwt_secret = \"" + std::string(64, 'b') + "\"\npublishable_key = \"sb_publishable_" +
                               std::string(31, 'P') + "\"\nsecret_key = \"sb_secret_" + std::string(31, 'S') + "\"\n"));
}

}  // namespace
}  // namespace savrun::local_supabase
