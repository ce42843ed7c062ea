#include "shell/embedded_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/bundle_name.h"
#include "shell/content_type.h"

using namespace savrun::shell;
namespace fs = std::filesystem;

namespace {

// The folder the build packed: the front end's build when there is one.
fs::path packed_folder() {
    fs::path dist = fs::path(SAVRUN_SOURCE_DIR) / "ui" / "dist";
    if (fs::exists(dist / "index.html")) return dist;
    return fs::path(SAVRUN_SOURCE_DIR) / "src" / "shell" / "placeholder_page";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string compress(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

}  // namespace

TEST(EmbeddedFiles, HoldExactlyThePackedFolderAndDecodeToItsBytes) {
    const auto& files = EmbeddedFiles::packed();
    std::map<std::string, std::string> on_disk;
    fs::path root = packed_folder();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            on_disk["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());

    std::map<std::string, std::string> packed;
    for (const auto& entry : files.entries()) {
        auto decoded = files.get(entry.path);
        ASSERT_TRUE(decoded.has_value()) << entry.path;
        EXPECT_EQ(decoded->size(), entry.length) << entry.path;
        EXPECT_EQ(entry.content_type, content_type_for(entry.path));
        packed[std::string(entry.path)] = *decoded;
    }
    EXPECT_EQ(packed, on_disk);
    ASSERT_NE(files.find("/index.html"), nullptr);
}

TEST(EmbeddedFiles, ListedFilesAreNamedWithoutTheirBundleHash) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/assets/boot-DobywIbT.js", "/assets/boot.js"},
        {"/assets/geist-mono-latin-ext-500-normal-Buglb9-a.woff2", "/assets/geist-mono-latin-ext-500-normal.woff2"},
        {"/index.html", "/index.html"},
        {"/assets/a-b.js", "/assets/a-b.js"},
        {"/assets/-DobywIbT.js", "/assets/-DobywIbT.js"},
        {"/assets.v2/boot-DobywIbT", "/assets.v2/boot-DobywIbT"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(without_bundle_hash(path), stem) << path;
}

// A start maps the pages around each file it fetches: those files lie first
// in the packed bytes, side by side, in the list's order.
TEST(EmbeddedFiles, TheFilesAStartFetchesArePackedFirstSideBySide) {
    std::vector<std::string> listed;
    std::istringstream list(read_file(fs::path(SAVRUN_SOURCE_DIR) / "cmake" / "startup-files.txt"));
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#') listed.push_back(line);
    ASSERT_FALSE(listed.empty());

    const auto entries = EmbeddedFiles::packed().entries();
    const char* lowest = nullptr;
    for (const auto& entry : entries)
        if (!lowest || entry.data.data() < lowest) lowest = entry.data.data();
    const char* next = lowest;
    std::size_t found = 0;
    // A built front end (not the stand-in page) has every listed file: a list
    // left behind by renamed files would pack nothing first.
    const bool built = std::any_of(entries.begin(), entries.end(),
                                   [](const auto& entry) { return entry.path.starts_with("/assets/"); });
    for (const auto& stem : listed) {
        bool present = false;
        for (const auto& entry : entries) {
            if (without_bundle_hash(entry.path) != stem) continue;
            EXPECT_EQ(entry.data.data(), next) << entry.path;
            next = entry.data.data() + entry.data.size();
            ++found;
            present = true;
        }
        if (built) EXPECT_TRUE(present) << stem << " is listed but the built front end has no such file";
    }
    EXPECT_GT(found, 0u);  // the page at least
}

TEST(EmbeddedFiles, EveryPathWithoutAFileIsAnsweredWithThePage) {
    const auto& files = EmbeddedFiles::packed();
    auto page = files.get("/index.html");
    ASSERT_TRUE(page);
    for (const char* path : {"/", "", "/ajustes", "/ajustes/", "/index.html", "/nada/más", "/?x=1", "/ajustes#frag"}) {
        auto served = serve_front_end(files, path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->path, "/index.html") << path;
        EXPECT_EQ(served->body, *page) << path;
        EXPECT_EQ(served->content_type, "text/html");
        ASSERT_TRUE(served->content_security_policy) << path;
        EXPECT_EQ(*served->content_security_policy, csp_text(false, inline_script_sources(*page)));
    }
}

TEST(EmbeddedFiles, InlineScriptsAreAllowedByTheirHashAndNothingElse) {
    // SHA-256 of "abc" and of the empty text, base64.
    const std::string abc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
    const std::string empty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> sources;
    };
    const Case cases[] = {
        {"no script", "<html><head><title>x</title></head></html>", {}},
        {"external scripts only", R"(<script src="/a.js"></script><script type="module" crossorigin src="/b.js"></script>)", {}},
        {"one inline script", "<head><script>abc</script></head>", {abc}},
        {"inline beside external, in order",
         R"(<script>abc</script><script type="module" src="/m.js"></script><script></script>)", {abc, empty}},
        {"an attribute merely ending in src is no source", R"(<script data-src="x">abc</script>)", {abc}},
        {"an unclosed script counts for nothing", "<script>abc", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_script_sources(c.html), c.sources) << c.name;

    EXPECT_NE(csp_text(false, std::vector<std::string>{abc}).find("script-src 'self' " + abc + ";"), std::string::npos);
}

TEST(EmbeddedFiles, OtherFilesCarryTheirTypeAndNoPolicy) {
    const auto& files = EmbeddedFiles::packed();
    int checked = 0;
    for (const auto& entry : files.entries()) {
        if (entry.path.ends_with(".html")) continue;
        auto served = serve_front_end(files, std::string(entry.path) + "?v=2");
        ASSERT_TRUE(served);
        EXPECT_EQ(served->path, entry.path);
        EXPECT_EQ(served->content_type, entry.content_type);
        EXPECT_FALSE(served->content_security_policy);
        EXPECT_EQ(served->body.size(), entry.length);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(EmbeddedFiles, LookupOrderAndBrokenStreams) {
    const std::string about = compress("<p>about</p>"), docs = compress("<p>docs</p>"), page = compress("<p>page</p>"),
                      js = compress("export {}"), empty = compress("");
    std::vector<EmbeddedEntry> entries{
        {"/about.html", "text/html", 12, about},
        {"/app.js", "text/javascript", 9, js},
        {"/broken.js", "text/javascript", 9, std::string_view(js).substr(0, js.size() - 2)},
        {"/docs/index.html", "text/html", 11, docs},
        {"/empty.txt", "text/plain", 0, empty},
        {"/index.html", "text/html", 11, page},
        {"/short.js", "text/javascript", 20, js},
    };
    EmbeddedFiles files(entries);
    EXPECT_EQ(serve_front_end(files, "/about")->body, "<p>about</p>");
    EXPECT_EQ(serve_front_end(files, "/docs")->body, "<p>docs</p>");
    EXPECT_EQ(serve_front_end(files, "/app.js")->body, "export {}");
    EXPECT_EQ(serve_front_end(files, "/%61pp.js")->body, "export {}");
    EXPECT_EQ(serve_front_end(files, "/empty.txt")->body, "");
    EXPECT_EQ(serve_front_end(files, "/APP.js")->path, "/index.html");
    // A stream cut short, or one whose length disagrees with the manifest, is not served.
    EXPECT_FALSE(files.get("/broken.js"));
    EXPECT_FALSE(files.get("/short.js"));
    EXPECT_FALSE(serve_front_end(files, "/broken.js"));

    std::vector<EmbeddedEntry> without_page{{"/app.js", "text/javascript", 9, js}};
    EXPECT_FALSE(serve_front_end(EmbeddedFiles(without_page), "/ajustes"));
}
