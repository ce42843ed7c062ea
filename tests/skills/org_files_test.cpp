/*
 * Checks how validate_org_files turns the JSON file list of an organization skill into OrgFile
 * values, or refuses it with an exact error text. Small builders make list elements from plain
 * bytes, and error_of reduces each outcome to a string, so that a table of bad lists can be
 * compared with the expected texts. The remaining tests cover what an accepted list keeps (order,
 * path parts, bytes, repeated paths) and which fault wins when a list has several.
 */
#include "skills/org_files.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/error_text.h"

namespace savrun::skills {
namespace {

using Json = nlohmann::json;

Json file(const std::string& path, const std::string& bytes) {
    return {{"path", path}, {"b64", base::base64_encode(bytes)}};
}
Json manifest() { return file("SKILL.md", "---\nname: x\n---\n"); }
// Puts a valid manifest first, so that a refusal comes from the added elements and not from a
// missing SKILL.md.
Json with_manifest(std::initializer_list<Json> others) {
    Json files = Json::array({manifest()});
    for (const auto& other : others) files.push_back(other);
    return files;
}

std::string error_of(const Json& files) {
    const auto result = validate_org_files(files);
    return result ? "ok" : result.error().into_string();
}

// The path is pasted into the params JSON without escaping, so this expected text fits only paths
// free of quotes, backslashes and control characters; the test with such paths compares just the
// code at the start.
std::string denied(const std::string& path) {
    return "[SKILLS_PATH_DENIED] Ruta no permitida en la skill: " + path + "\n\x1fparams={\"path\":\"" + path + "\"}";
}

TEST(OrgFiles, RefusesEachFaultWithItsText) {
    const std::string deep = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u.md";  // 21 components
    Json many = Json::array();
    // Element 0 is the manifest and all 61 paths differ, which leaves the count as the only fault.
    for (int i = 0; i < 61; ++i) many.push_back(file(i == 0 ? "SKILL.md" : "f" + std::to_string(i), "x"));
    // A value that is no array counts as having no files, while an empty array is a list that
    // lacks its manifest, so the two get different codes.
    const struct {
        const char* name;
        Json files;
        std::string expected;
    } cases[] = {
        {"an object", Json::object(), "[SKILLS_ORG_NO_FILES] Skill de organización sin archivos"},
        {"a string", "SKILL.md", "[SKILLS_ORG_NO_FILES] Skill de organización sin archivos"},
        {"null", nullptr, "[SKILLS_ORG_NO_FILES] Skill de organización sin archivos"},
        {"an empty array", Json::array(), "[SKILLS_ORG_MANIFEST_MISSING] Skill de organización sin SKILL.md"},
        {"61 valid elements", many, "[SKILLS_ORG_TOO_MANY_FILES] Skill de organización con demasiados archivos"},
        {"a doubled slash", with_manifest({file("docs//a.md", "")}), denied("docs//a.md")},
        {"a leading slash", with_manifest({file("/a.md", "")}), denied("/a.md")},
        {"a trailing slash", with_manifest({file("a.md/", "")}), denied("a.md/")},
        {"a dot", with_manifest({file("./a.md", "")}), denied("./a.md")},
        {"two dots", with_manifest({file("../a.md", "")}), denied("../a.md")},
        {"two dots inside", with_manifest({file("a/../../b", "")}), denied("a/../../b")},
        {"an absolute path", with_manifest({file("/etc/x", "")}), denied("/etc/x")},
        {"a trailing full stop", with_manifest({file("a.md.", "")}), denied("a.md.")},
        {"21 components", with_manifest({file(deep, "")}), denied(deep)},
        {"a path that is a number", Json::array({manifest(), {{"path", 3}, {"b64", ""}}}),
         "[SKILLS_ORG_FILE_NO_PATH] Archivo sin ruta"},
        {"an element that is no object", Json::array({manifest(), "x"}), "[SKILLS_ORG_FILE_NO_PATH] Archivo sin ruta"},
        {"no b64", Json::array({manifest(), {{"path", "a.md"}}}), "[SKILLS_ORG_FILE_NO_CONTENT] Archivo sin contenido"},
        {"b64 without its padding", Json::array({manifest(), {{"path", "a.md"}, {"b64", "QQ"}}}),
         "[SKILLS_CONTENT_INVALID] Contenido inválido en a.md\n\x1fparams={\"path\":\"a.md\"}"},
        {"b64 outside the alphabet", Json::array({manifest(), {{"path", "a.md"}, {"b64", "QQ-="}}}),
         "[SKILLS_CONTENT_INVALID] Contenido inválido en a.md\n\x1fparams={\"path\":\"a.md\"}"},
        {"skill.md alone", Json::array({file("skill.md", "x")}),
         "[SKILLS_ORG_MANIFEST_MISSING] Skill de organización sin SKILL.md"},
        {"SKILL.md only in a folder", Json::array({file("sub/SKILL.md", "x")}),
         "[SKILLS_ORG_MANIFEST_MISSING] Skill de organización sin SKILL.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.files), c.expected) << c.name;
}

TEST(OrgFiles, PathsWithNulOrControlCharactersAreDenied) {
    // The explicit length 3 keeps the NUL; built from the literal alone, the string would end
    // after "a". "con" is a reserved device name on Windows.
    for (const std::string path : {std::string("a\0b", 3), std::string("a\x01.md"), std::string("con.md"),
                                   std::string("a\\b.md")})
        EXPECT_TRUE(error_of(with_manifest({file(path, "")})).starts_with("[SKILLS_PATH_DENIED]")) << path;
}

TEST(OrgFiles, KeepsOrderPartsAndBytesAndBothElementsOfOnePath) {
    // The manifest may stand anywhere in the list, and a repeated path passes here; writing the
    // files to disk is the step that refuses it.
    const Json files = Json::array({file("docs/uso.md", "uso"), manifest(), file("vacío.txt", ""),
                                    file("docs/uso.md", "otra vez")});
    const auto result = validate_org_files(files).value();
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], (OrgFile{{"docs", "uso.md"}, "uso"}));
    EXPECT_EQ(result[2], (OrgFile{{"vacío.txt"}, ""}));
    EXPECT_EQ(result[3].bytes, "otra vez");
    EXPECT_EQ(org_file_path(result[0]), "docs/uso.md");

    // One "a" plus 19 times "/a" gives 20 components, which pass; the table above refuses 21.
    std::string twenty = "a";
    for (int i = 1; i < 20; ++i) twenty += "/a";
    EXPECT_EQ(error_of(with_manifest({file(twenty, "")})), "ok");
}

TEST(OrgFiles, SizeLimitIsExactAndDecidedAtTheElementThatCrossesIt) {
    const std::string head = "---\nname: x\n---\n";
    // head is 16 bytes, so rest has 5,242,864 and the two files add up to exactly 5 MiB of decoded
    // bytes, which still passes.
    const std::string rest(5'242'880 - head.size(), 'x');
    EXPECT_EQ(error_of(Json::array({file("SKILL.md", head), file("grande.bin", rest)})), "ok");
    // One byte more: refused there, before the bad path after it is seen.
    EXPECT_EQ(error_of(Json::array({file("SKILL.md", head), file("grande.bin", rest + "x"), file("../x", "")})),
              "[SKILLS_ORG_TOO_LARGE] Skill de organización de más de 5 MB");
    // The first element with any fault decides.
    EXPECT_EQ(error_of(Json::array({file("../x", ""), {{"path", "b"}}})), denied("../x"));
}

}  // namespace
}  // namespace savrun::skills
