#include "auth/login_text.h"

#include <gtest/gtest.h>

#include "support/recorded.h"

namespace savrun::auth {
namespace {

using Events = std::vector<LoginLineEvent>;

LoginLineEvent out(std::string text) { return {kLoginOutputEvent, std::move(text)}; }
LoginLineEvent url(std::string text) { return {kLoginUrlEvent, std::move(text)}; }
LoginLineEvent code(std::string text) { return {kLoginCodeEvent, std::move(text)}; }

struct ScanCase {
    const char* name;
    std::string chunk;
    Events expected;
};

TEST(ScanLoginChunk, CleansLinesAndPicksAddressesAndCodes) {
    const ScanCase cases[] = {
        {"address, code and line in order", "Abre https://auth.example.test/device?c=1). Código: ABCD-1234.\n",
         {url("https://auth.example.test/device?c=1"), code("ABCD-1234"),
          out("Abre https://auth.example.test/device?c=1). Código: ABCD-1234.")}},
        {"colour vanishes", "\x1b[1;32mlisto\x1b[0m\n", {out("listo")}},
        {"cursor positioning splits the line", "uno\x1b[5;1Hdos\n", {out("uno"), out("dos")}},
        {"title ended by BEL vanishes whole", "\x1b]0;t\x07hola\n", {out("hola")}},
        {"title ended by ESC backslash", "\x1b]0;t\x1b\\hola\n", {out("hola")}},
        {"charset selection keeps its last letter", "\x1b(Bx\n", {out("Bx")}},
        {"a tab glues label and code", "Code:\tABCD-EFGH\n", {out("Code:ABCD-EFGH")}},
        {"https wins over an earlier http", "ver http://a.test luego https://b.test/x\n",
         {url("https://b.test/x"), out("ver http://a.test luego https://b.test/x")}},
        {"only http", "go http://a.test/p,\n", {url("http://a.test/p"), out("go http://a.test/p,")}},
        {"capital scheme is no address", "HTTPS://A.TEST\n", {out("HTTPS://A.TEST")}},
        {"trailing slash stays", "https://a.test/\n", {url("https://a.test/"), out("https://a.test/")}},
        {"angle brackets and quotes end it", "<https://a.test/q> 'https://b.test'\n",
         {url("https://a.test/q"), out("<https://a.test/q> 'https://b.test'")}},
        {"lower-case code", "abcd-1234\n", {out("abcd-1234")}},
        {"three on a side", "ABC-1234\n", {out("ABC-1234")}},
        {"seven on a side", "ABCD-1234567\n", {out("ABCD-1234567")}},
        {"second dash", "ABCD-1234-XY\n", {out("ABCD-1234-XY")}},
        {"six a side in parentheses, first of two", "(ABCDEF-123456) WXYZ-9876\n",
         {code("ABCDEF-123456"), out("(ABCDEF-123456) WXYZ-9876")}},
        {"only control sequences", "\x1b[2J\x1b[?25l\r\n\n", {}},
        {"carriage-return redraws", "10%\r20%\r", {out("10%"), out("20%")}},
        {"sequence without end eats the rest", "ok\x1b[12", {out("ok")}},
        {"invalid UTF-8 becomes the replacement", "a\xff" "b\n", {out("a\xEF\xBF\xBD" "b")}},
        {"C1 controls vanish", "a\xc2\x9b" "b\n", {out("ab")}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_login_chunk(c.chunk), c.expected) << c.name;
}

struct CutCase {
    const char* name;
    bool terminal;
    std::vector<std::string> reads;
    std::vector<std::string> chunks;  // handed on while reading, then at the end
    std::size_t queries;
};

TEST(LoginOutputCutter, CutsAtLineBreaksAndHoldsWhatMayStillGrow) {
    const CutCase cases[] = {
        {"short output goes at once", false, {"ok"}, {"ok"}, 0},
        {"plain output goes at once", false, {"working"}, {"working"}, 0},
        {"an unfinished address waits", false, {"see http", "s://a.test/x", "\nmore"},
         {"see https://a.test/x\n", "more"}, 0},
        {"an unfinished escape waits for the end", false, {"abc\x1b[3"}, {"abc\x1b[3"}, 0},
        {"up to the last line break", false, {"a\nb\rcd"}, {"a\nb\r", "cd"}, 0},
        {"a split query is answered once", true, {"x\x1b[6", "n\n"}, {"x\n"}, 1},
        {"a pipe leaves the query in the text", false, {"x\x1b[6", "n\n"}, {"x\x1b[6n\n"}, 0},
        {"two queries in one read", true, {"\x1b[6n\x1b[6n"}, {}, 2},
    };
    for (const auto& c : cases) {
        LoginOutputCutter cutter(c.terminal);
        std::vector<std::string> chunks;
        std::size_t queries = 0;
        for (const auto& read : c.reads) {
            auto cut = cutter.feed(read);
            chunks.insert(chunks.end(), cut.chunks.begin(), cut.chunks.end());
            queries += cut.cursor_queries;
        }
        if (auto last = cutter.finish()) chunks.push_back(*last);
        EXPECT_EQ(chunks, c.chunks) << c.name;
        EXPECT_EQ(queries, c.queries) << c.name;
    }
}

TEST(LoginOutputCutter, HandsOnHeldOutputAtTheCap) {
    LoginOutputCutter cutter(false);
    const std::string held = "http" + std::string(kLoginPendingCap - 5, 'x');
    EXPECT_TRUE(cutter.feed(held).chunks.empty());
    auto cut = cutter.feed("yz");
    ASSERT_EQ(cut.chunks.size(), 1u);
    EXPECT_EQ(cut.chunks[0], held + "yz");
    EXPECT_FALSE(cutter.finish());
}

// Codex 0.177.3 offline names the API address that failed (recorded): that
// is no sign-in page, while a line that offers one still gives it.
TEST(FindSignInUrl, AnAddressInALineThatReportsAFailureIsNoSignInPage) {
    const auto offline = testing::recorded(testing::kCodexRecording, "login --device-auth offline");
    struct Case {
        std::string line;
        std::optional<std::string> url;
    } cases[] = {
        {offline.at("stderr").get<std::string>(), std::nullopt},
        {"Request FAILED: https://auth.example/x", std::nullopt},
        {"1. Open this link in your browser and sign in to your account https://auth.openai.com/codex/device",
         "https://auth.openai.com/codex/device"},
        {"Browser didn't open? Use the url below to sign in: https://claude.ai/oauth/authorize?code=true).",
         "https://claude.ai/oauth/authorize?code=true"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_sign_in_url(c.line), c.url) << c.line;
    EXPECT_EQ(scan_login_chunk(offline.at("stderr").get<std::string>()),
              (Events{out("Error logging in: error sending request for url "
                          "(https://auth.openai.com/api/accounts/deviceauth/usercode)")}));
}

}  // namespace
}  // namespace savrun::auth
