/*
 * Exercises the commands that copy a file into a project's .savrun folder and read attachments,
 * captures and the old brief back from it. The tests use real temporary folders: project_ is the
 * project, while outside_ holds the sources. attach_file returns a path relative to the project,
 * which the tests join to project_ to inspect what was stored. The commands take the caller's
 * identity, so the fixture signs an account in and some tests pass a stale one or sign it out.
 * Expected error texts are compared exactly where they are fixed, and by prefix where the tail may
 * vary.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/encoding.h"
#include "support/error_text.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "workspace/commands.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::TempDir;
using savrun::testing::write_file;

// The first bytes of each kind of image, enough for the signature checks.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR....";
const std::string kJpeg = "\xFF\xD8\xFF\xE0JFIF";
const std::string kGif = "GIF89a....";
// The length is explicit because of the NUL bytes: read as a C string, the value would end after
// five bytes, before "WEBP".
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);

// Bytes are read unchanged. A file that cannot be opened gives an empty string, so comparing with
// non-empty text also proves that the file exists.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ProjectFilesTest : public savrun::testing::SignedInTest {
protected:
    TempDir project_;
    TempDir outside_;
    std::string dir() const { return project_.path().string(); }
    fs::path attachments() const { return project_ / ".savrun" / "adjuntos"; }
};

// Follows a design export from source to stored page: the JSON string inside the template script
// is decoded, its @font-face block is cut, and the result is saved under a new name. The capital
// extension shows that the match ignores case.
TEST_F(ProjectFilesTest, ADesignFileIsStoredAsItsPageWithoutFontFaces) {
    const auto source = write_file(outside_ / "Diseño.HTML",
                                   "<html><script type=\"__bundler/template\">\n  \"<style>@font-face{src:url(x)} "
                                   "p{color:red}</style><p>hola</p>\"\n</script></html>");
    auto answer = attach_file(dir(), source.string(), me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ((*answer)["name"], "Diseño.HTML");
    EXPECT_EQ((*answer)["kind"], "design");
    const auto path = (*answer)["path"].get<std::string>();
    // The load folder has 32 hexadecimal digits, and the stored name swaps ".HTML" for
    // ".design.html". The "name" key keeps the source's own name.
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(\.savrun/adjuntos/carga-[0-9a-f]{32}/Diseño\.design\.html)"))) << path;
    EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"name", "Diseño.HTML"}, {"path", path}, {"kind", "design"}}).dump());
    // The cut ends at the block's closing brace, so the space after it survives in front of
    // "p{color:red}".
    EXPECT_EQ(read_all(project_ / path), "<style> p{color:red}</style><p>hola</p>");

    // Stored under the project only, private, and kept out of commits.
    EXPECT_EQ(read_all(attachments() / ".gitignore"), "*\n");
    struct stat st {};
    ASSERT_EQ(::stat((project_ / path).c_str(), &st), 0);
    // The file is readable and writable by its owner alone, and its load folder can be entered by
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((project_ / path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProjectFilesTest, HtmlWithoutATemplateIsStoredUnchangedAndTwiceGivesTwoFolders) {
    // These are the ways to have no usable template: no script at all, JSON that is not a string,
    // two values in one script, and a script without its closing tag. The file is then kept byte
    // for byte as kind "file", with no error.
    const std::string cases[] = {
        "<p>sin plantilla</p>",
        "<script type=\"__bundler/template\">{\"no\":\"texto\"}</script>",
        "<script type=\"__bundler/template\">\"a\" \"b\"</script>",
        "<script type=\"__bundler/template\">\"sin cierre\"",
    };
    for (const auto& html : cases) {
        const auto source = write_file(outside_ / "pagina.html", html);
        auto answer = attach_file(dir(), source.string(), me_);
        ASSERT_TRUE(answer) << answer.error().into_string();
        EXPECT_EQ((*answer)["kind"], "file") << html;
        EXPECT_EQ(read_all(project_ / (*answer)["path"].get<std::string>()), html);
    }
    // Four attachments, four load folders; the .gitignore written once.
    std::size_t folders = 0;
    // The .gitignore lies in the same folder and is an entry too, so only directories are counted.
    // The four sources share one name, so separate folders are what keeps them from overwriting
    // each other.
    for (const auto& entry : fs::directory_iterator(attachments())) folders += entry.is_directory();
    EXPECT_EQ(folders, 4u);
    // Changed text shows whether a later attachment writes the file again: the user's version must
    // survive.
    write_file(attachments() / ".gitignore", "mine\n");
    ASSERT_TRUE(attach_file(dir(), (outside_ / "pagina.html").string(), me_));
    EXPECT_EQ(read_all(attachments() / ".gitignore"), "mine\n");
}

TEST_F(ProjectFilesTest, TemplateExtractionRules) {
    struct Case {
        std::string html;
        std::optional<std::string> page;
    };
    const Case cases[] = {
        {"<script type=\"__bundler/template\">\"<b>x</b>\"</script>", "<b>x</b>"},
        {"<script type=\"__bundler/template\">\"a@font-face{x}b@font-face{y}c\"</script>", "abc"},
        // An unclosed block stays with all that follows it.
        {"<script type=\"__bundler/template\">\"a@font-face{x}b@font-face{y\"</script>", "ab@font-face{y"},
        {"<script type=\"__bundler/template\">\"\\u00e9\\n\"</script>", "é\n"},
        {"<script type='__bundler/template'>\"x\"</script>", std::nullopt},
        {"<script type=\"__bundler/template\">12</script>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_design_template(c.html), c.page) << c.html;
}

TEST_F(ProjectFilesTest, SourceFailures) {
    // A root path or one ending in ".." has no usable file name, and it is refused with the coded
    // message before any attempt to read.
    EXPECT_EQ(attach_file(dir(), "/", me_).error(),
              "[WORKSPACE_ATTACH_SOURCE_NAME_INVALID] Adjunto · fuente: nombre de archivo inválido");
    EXPECT_EQ(attach_file(dir(), (outside_ / "..").string(), me_).error(),
              "[WORKSPACE_ATTACH_SOURCE_NAME_INVALID] Adjunto · fuente: nombre de archivo inválido");
    // A backslash is an ordinary character in a Linux file name, but the read commands below take
    // it as a separator, so such a name could not be addressed later.
    const auto backslash = write_file(outside_ / "a\\b.txt", "x");
    EXPECT_EQ(attach_file(dir(), backslash.string(), me_).error(),
              "[WORKSPACE_ATTACH_SOURCE_NAME_INVALID] Adjunto · fuente: nombre de archivo inválido");
    EXPECT_EQ(attach_file(dir(), "relativo/a.txt", me_).error(), "Adjunto · fuente: Se requiere una raíz absoluta");
    EXPECT_TRUE(attach_file(dir(), (outside_ / "falta.txt").string(), me_)
                    .error()
                    .into_string()
                    .starts_with("Adjunto · fuente (máximo 20 MiB): "));

    // One byte over 20 MiB.
    const auto big = outside_ / "grande.bin";
    {
        std::ofstream out(big, std::ios::binary);
        // Writing one byte at offset kAttachmentLimit makes the size kAttachmentLimit + 1 without
        // producing 20 MiB of data. The inner block closes the stream, so the byte is on file
        // before attach_file looks.
        out.seekp(static_cast<std::streamoff>(kAttachmentLimit));
        out.put('x');
    }
    EXPECT_EQ(attach_file(dir(), big.string(), me_).error(),
              "Adjunto · fuente (máximo 20 MiB): Archivo demasiado grande");

    // A link as the source, or on the way to it, is never followed.
    write_file(outside_ / "real" / "a.txt", "x");
    fs::create_symlink(outside_ / "real" / "a.txt", outside_ / "enlace.txt");
    fs::create_directory_symlink(outside_ / "real", outside_ / "carpeta");
    EXPECT_FALSE(attach_file(dir(), (outside_ / "enlace.txt").string(), me_));
    // The prefix tells the stages apart: a link among the folders fails with plain "fuente", while
    // a failure to read the file itself, such as the missing one above, also names the limit.
    EXPECT_TRUE(attach_file(dir(), (outside_ / "carpeta" / "a.txt").string(), me_)
                    .error()
                    .into_string()
                    .starts_with("Adjunto · fuente: "));

    // The byte 0xE9 opens a multi-byte UTF-8 sequence that "<" cannot continue. It follows "<p>",
    // bytes 0 to 2, hence byte 3 in the message.
    const auto latin1 = write_file(outside_ / "viejo.htm", "<p>\xe9</p>");
    EXPECT_EQ(attach_file(dir(), latin1.string(), me_).error(),
              "Adjunto · extracción HTML: se requiere UTF-8: secuencia UTF-8 inválida en el byte 3");

    // The destination: ".savrun" planted as a link is not entered.
    TempDir other;
    // Creating this link throws if .savrun already exists, so the step also shows that the
    // failures above left nothing in the project.
    fs::create_directory_symlink(other.path(), project_ / ".savrun");
    const auto plain = write_file(outside_ / "b.txt", "x");
    EXPECT_TRUE(attach_file(dir(), plain.string(), me_).error().into_string().starts_with("Adjunto · destino (.savrun): "));
    EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST_F(ProjectFilesTest, EveryCommandChecksTheAccount) {
    const auto source = write_file(outside_ / "a.txt", "x");
    // The same user with an older generation stands for an earlier sign-in, so matching the user
    // id is not enough.
    const core::Identity previous{me_.user_id, me_.generation - 1};
    EXPECT_EQ(attach_file(dir(), source.string(), previous).error(), savrun::testing::kIdentityChangedText);
    // Neither this attachment nor the capture below exists, so the account error shows that
    // identity is checked before the file is looked up.
    EXPECT_EQ(read_attachment(dir(), ".savrun/adjuntos/a.txt", previous).error(), savrun::testing::kIdentityChangedText);
    EXPECT_EQ(read_capture(dir(), ".savrun/capturas/a.png", previous).error(), savrun::testing::kIdentityChangedText);
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(attach_file(dir(), source.string(), std::nullopt).error(), savrun::testing::kAccountRequiredText);
    EXPECT_FALSE(fs::exists(project_ / ".savrun"));
}

TEST_F(ProjectFilesTest, ReadAttachmentPaths) {
    write_file(attachments() / "a.css", "p{}");
    write_file(attachments() / "carga-1" / "b.css", "q{}");
    EXPECT_EQ((*read_attachment(dir(), ".savrun/adjuntos/a.css", me_))["text"], "p{}");
    // Backslashes are accepted as separators, and one load folder between adjuntos and the file is
    // allowed.
    auto deep = read_attachment(dir(), ".savrun\\adjuntos\\carga-1\\b.css", me_);
    ASSERT_TRUE(deep) << deep.error().into_string();
    EXPECT_EQ(deep->dump(), R"({"kind":"text","mime":"text/css","text":"q{}"})");

    const std::string invalid = "[WORKSPACE_ATTACH_PATH_INVALID] Adjunto · ruta: solo .savrun/adjuntos/<archivo> o <carga>/<archivo>";
    // The path is judged by its parts and not tidied first: "./", a doubled slash and ".." are
    // refused even where they would lead to a real file, as are a second folder level, a missing
    // file name and an absolute path.
    for (const char* path : {"./.savrun/adjuntos/a.css", ".savrun//a.css", ".savrun/adjuntos/../a.css",
                             ".savrun/adjuntos/carga-1/x/b.css", ".savrun/adjuntos", "adjuntos/x/a.css",
                             ".savrun/adjuntos/carga-1/", "/.savrun/adjuntos/a.css"})
        EXPECT_EQ(read_attachment(dir(), path, me_).error(), invalid) << path;

    // A link on the way, or as the file, is refused.
    TempDir other;
    write_file(other / "c.css", "secreto");
    // A linked folder is refused while the path is walked ("ruta"); a linked file is refused at
    // the read ("lectura"), as the two prefixes show.
    fs::create_directory_symlink(other.path(), attachments() / "carga-2");
    fs::create_symlink(other / "c.css", attachments() / "c.css");
    EXPECT_TRUE(read_attachment(dir(), ".savrun/adjuntos/carga-2/c.css", me_).error().into_string().starts_with(
        "Adjunto · ruta: "));
    EXPECT_TRUE(read_attachment(dir(), ".savrun/adjuntos/c.css", me_).error().into_string().starts_with(
        "Adjunto · lectura (máximo 20 MiB): "));
    ::mkfifo((attachments() / "cola.css").c_str(), 0600);
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a read that did
    // not rule out such files could hang the test.
    EXPECT_TRUE(read_attachment(dir(), ".savrun/adjuntos/cola.css", me_).error().into_string().starts_with(
        "Adjunto · lectura (máximo 20 MiB): "));
}

TEST_F(ProjectFilesTest, AttachmentViewsByExtensionAndSignature) {
    const std::string unsupported =
        "[WORKSPACE_ATTACH_VIEW_UNSUPPORTED] Adjunto · visualización: tipo no compatible; usa HTML, CSS, PNG, JPEG, "
        "GIF o WebP. El archivo sigue disponible para los agentes";
    const std::string mismatch =
        "[WORKSPACE_ATTACH_VIEW_MIME_MISMATCH] Adjunto · visualización: la firma raster no coincide con el MIME de la "
        "extensión";
    struct Case {
        const char* name;
        std::string content;
        std::string mime;  // empty: refused with `error`
        std::string error;
    };
    // The extension, in either case, picks the type, and the content must then bear it out: PNG
    // bytes named x.jpg are refused although both are supported images. The bare "RIFF" is too
    // short to show the WebP mark. For HTML the content check is valid UTF-8 instead of a
    // signature.
    const Case cases[] = {
        {"x.PNG", kPng, "image/png", ""},
        {"x.jpeg", kJpeg, "image/jpeg", ""},
        {"x.gif", kGif, "image/gif", ""},
        {"x.webp", kWebp, "image/webp", ""},
        {"x.jpg", kPng, "", mismatch},
        {"x.webp", "RIFF", "", mismatch},
        {"x.png", "texto", "", mismatch},
        {"Makefile", "all:", "", unsupported},
        {"x.", "a", "", unsupported},
        {"x.svg", "<svg/>", "", unsupported},
        {"x.pdf", "%PDF", "", unsupported},
        {"x.htm", "\xff", "", "Adjunto · visualización: se requiere texto UTF-8: secuencia UTF-8 inválida en el byte 0"},
    };
    for (const auto& c : cases) {
        auto answer = classify_attachment(c.name, c.content);
        if (c.mime.empty()) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().into_string();
        // The accepted rows are images, so one kind fits them; the text form is covered by the CSS
        // file in ReadAttachmentPaths.
        EXPECT_EQ((*answer)["kind"], "image");
        EXPECT_EQ((*answer)["mime"], c.mime);
        EXPECT_EQ((*answer)["dataUrl"], "data:" + c.mime + ";base64," + base::base64_encode(c.content));
    }
    // Through the command: the answer's keys in order.
    write_file(attachments() / "punto.png", kPng);
    auto read = read_attachment(dir(), ".savrun/adjuntos/punto.png", me_);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dump(), R"({"kind":"image","mime":"image/png","dataUrl":"data:image/png;base64,)" +
                                base::base64_encode(kPng) + R"("})");
}

// Captures follow a narrower rule than attachments: PNG alone, directly inside capturas, with no
// subfolder. The value is the data URL itself, without the kind and mime keys.
TEST_F(ProjectFilesTest, Captures) {
    write_file(project_ / ".savrun" / "capturas" / "a.png", kPng);
    write_file(project_ / ".savrun" / "capturas" / "j.png", kJpeg);
    write_file(project_ / ".savrun" / "capturas" / "sub" / "b.png", kPng);
    auto read = read_capture(dir(), ".savrun\\capturas\\a.png", me_);
    ASSERT_TRUE(read) << read.error().into_string();
    EXPECT_EQ(*read, "data:image/png;base64," + base::base64_encode(kPng));
    // sub/b.png exists and is a valid PNG, so its refusal comes from the path alone. A.PNG shows
    // that the extension must be in small letters here, unlike for attachments.
    for (const char* path : {".savrun/capturas/A.PNG", ".savrun/capturas/sub/b.png", ".savrun/adjuntos/a.png", "./.savrun/capturas/a.png"})
        EXPECT_EQ(read_capture(dir(), path, me_).error(), "[PREVIEW_PATH_OUTSIDE] Ruta fuera de las capturas") << path;
    // The name passes the path rule, so the JPEG bytes inside it are what gets refused.
    EXPECT_EQ(read_capture(dir(), ".savrun/capturas/j.png", me_).error(), "[PREVIEW_NOT_PNG] La captura no es PNG");
    EXPECT_FALSE(read_capture(dir(), ".savrun/capturas/falta.png", me_));
}

// Unlike the other commands, this one reports no errors: a missing file, a wrong account, invalid
// UTF-8 and an oversized file look the same to the caller, as null.
TEST_F(ProjectFilesTest, LegacyBriefIsTextOrNull) {
    EXPECT_TRUE(read_legacy_brief(dir(), me_).is_null());
    write_file(project_ / ".savrun" / "brief.md", "# Brief\nHola");
    EXPECT_EQ(read_legacy_brief(dir(), me_), "# Brief\nHola");
    // A readable brief is in place at this point, so the null can only come from the generation
    // that does not match.
    EXPECT_TRUE(read_legacy_brief(dir(), core::Identity{me_.user_id, me_.generation + 1}).is_null());

    write_file(project_ / ".savrun" / "brief.md", "\xff");
    EXPECT_TRUE(read_legacy_brief(dir(), me_).is_null());
    // The limit is inclusive: kLegacyBriefLimit bytes are read, one more gives null.
    write_file(project_ / ".savrun" / "brief.md", std::string(kLegacyBriefLimit + 1, 'a'));
    EXPECT_TRUE(read_legacy_brief(dir(), me_).is_null());
    write_file(project_ / ".savrun" / "brief.md", std::string(kLegacyBriefLimit, 'a'));
    EXPECT_TRUE(read_legacy_brief(dir(), me_).is_string());

    // The brief left on disk has just been read successfully, so this null is due to the missing
    // account and not to the file.
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_TRUE(read_legacy_brief(dir(), std::nullopt).is_null());
}

}  // namespace
}  // namespace savrun::workspace
