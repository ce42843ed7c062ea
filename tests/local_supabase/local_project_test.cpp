// What the local backend reads from Docker, the vendor's tool and psql, and
// what it lets into SQL: the exposure findings, the network rules, the
// stack's address, the tool's lines, the listing's rows and the account
// checks.
#include <gtest/gtest.h>

#include "account/backend_selection.h"
#include "core/identity.h"
#include "local_supabase/local_backend.h"
#include "local_supabase/stack_start.h"
#include "platform/password_hash.h"

namespace savrun::local_supabase {
namespace {

// The raw string keeps the double quotes, so the value is a JSON string, as the mode and network
// columns of an inspection line expect.
const std::string kNet = R"("supabase_network_savrun-local")";

// Joins the columns with tabs. `networks` is appended without a separator, so each network in it
// must bring its own leading tab: the default makes one network column, and "\tA\tB" makes two.
std::string line(const std::string& name, const std::string& ports, const std::string& mode = kNet,
                 const std::string& networks = "\t" + kNet) {
    return name + "\t" + ports + "\t" + mode + networks;
}

TEST(ExposureCheck, FindingsOfEachInspectionLine) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<ExposureFinding> findings;
    };
    // An empty findings list means the container passes. Loopback is accepted in both its IPv4 and
    // IPv6 forms, while an empty HostIp counts as every address and is shown as "*". The leading
    // slash of the container name is dropped, and a line with too few columns is blamed on
    // "docker" instead of a container.
    const std::vector<Case> cases = {
        {"loopback only", line("/supabase_db_savrun-local", R"({"5432/tcp":[{"HostIp":"127.0.0.1","HostPort":"55322"}]})"), {}},
        {"IPv6 loopback", line("/db", R"({"5432/tcp":[{"HostIp":"::1","HostPort":"55322"}]})"), {}},
        {"nothing published", line("/db", "null"), {}},
        {"exposed, not published", line("/db", R"({"8000/tcp":null})"), {}},
        {"every address", line("/supabase_db_savrun-local", R"({"5432/tcp":[{"HostIp":"","HostPort":"55322"}]})"),
         {{"supabase_db_savrun-local", "publica 5432/tcp en *:55322"}}},
        {"0.0.0.0", line("/db", R"({"5432/tcp":[{"HostIp":"0.0.0.0","HostPort":"5"}]})"), {{"db", "publica 5432/tcp en 0.0.0.0:5"}}},
        {"binding not an object", line("/db", R"({"5432/tcp":["x"]})"), {{"db", "publica 5432/tcp en ?:?"}}},
        {"ports not understood", line("/db", "[1]"), {{"db", "sus puertos no se entienden"}}},
        {"port value a number", line("/db", R"({"1/tcp":3})"), {{"db", "sus puertos no se entienden"}}},
        {"host networking", line("/db", "null", R"("host")", "\t\"host\""),
         {{"db", "no está unido solo a la red local de Savrun"}}},
        {"a second network", line("/db", "null", kNet, "\t" + kNet + "\t\"bridge\""),
         {{"db", "no está unido solo a la red local de Savrun"}}},
        {"no network", "/db\tnull\t" + kNet, {{"docker", "una línea de docker inspect no tiene la forma esperada"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect_findings({c.line}), c.findings) << c.what;
}

TEST(ExposureCheck, TheErrorJoinsTheFindings) {
    EXPECT_EQ(exposure_error({{"a", "publica 1/tcp en *:1"}, {"docker", "x"}}).into_string(),
              "[LOCAL_SB_EXPOSED] Supabase quedó visible fuera de este equipo (a publica 1/tcp en *:1; docker x); se "
              "detuvo para que nadie más llegue a tus datos.");
    // `into_string()` puts the code in brackets before the text, while `message()` leaves it out.
    // With no findings the parentheses stay, empty.
    EXPECT_EQ(exposure_error({}).message(),
              "Supabase quedó visible fuera de este equipo (); se detuvo para que nadie más llegue a tus datos.");
}

TEST(LocalNetwork, RulesInOrder) {
    // The rows share this loopback binding, so that in most of them a single other column decides
    // the outcome.
    const std::string bound = R"({"com.docker.network.bridge.host_binding_ipv4":"127.0.0.1"})";
    struct Case {
        std::string line;
        std::optional<std::string> problem;
    };
    // The columns are the driver, the options as JSON, and flags for IPv4, IPv6 and an internal
    // network. The first broken rule is the one reported: the row with both an extra option and
    // IPv6 active names the option. An unknown IPv4 flag ("null") passes, but an unknown IPv6 flag
    // does not. The raw-string rows hold real tab characters, so turning tabs into spaces would
    // change their columns.
    const std::vector<Case> cases = {
        {"bridge\t" + bound + "\ttrue\tfalse\tfalse", std::nullopt},
        {"bridge\t" + bound + "\tnull\tfalse\tfalse", std::nullopt},
        {"overlay\t" + bound + "\ttrue\tfalse\tfalse", "tiene el controlador «overlay»"},
        {"bridge\tnull\ttrue\tfalse\tfalse", "sus opciones no se entienden"},
        {R"(bridge	{"com.docker.network.bridge.host_binding_ipv4":"127.0.0.1","com.docker.network.enable_ipv6":"true"}	true	true	false)",
         "trae la opción «com.docker.network.enable_ipv6»"},
        {R"(bridge	{"com.docker.network.driver.mtu":"1400"}	true	false	false)", "trae la opción «com.docker.network.driver.mtu»"},
        {"bridge\t{}\ttrue\tfalse\tfalse", "no está ligada a 127.0.0.1"},
        {"bridge\t" + bound + "\tfalse\tfalse\tfalse", "no tiene IPv4"},
        {"bridge\t" + bound + "\ttrue\tnull\tfalse", "tiene IPv6 activo o no se sabe"},
        {"bridge\t" + bound + "\ttrue\tfalse\ttrue x", "es interna o no se sabe"},
    };
    for (const auto& c : cases) {
        auto problem = network_problem(c.line);
        // There are two layers: the outer result fails when the line can't be read, and the inner
        // optional is empty when the network is acceptable.
        ASSERT_TRUE(problem) << c.line;
        EXPECT_EQ(*problem, c.problem) << c.line;
    }
    // Three columns instead of five is an error, not a problem found in the network.
    EXPECT_EQ(network_problem("bridge\t{}\ttrue").error().code(), "LOCAL_SB_NETWORK_UNREADABLE");
}

TEST(StackStatus, AddressAndKey) {
    // The account module's own validators are passed in, so the BACKEND_ codes expected below
    // reach the caller unchanged through `parse_stack_status`.
    const StackChecks checks{account::validate_local_backend_url, account::validate_publishable_key};
    const std::string key = "sb_publishable_abcdefghijklmnopqrstuvwxyz01234";
    struct Case {
        std::string text;
        std::string outcome;  // the key read, or the error's code
    };
    // PUBLISHABLE_KEY may be absent or not a string, and then ANON_KEY is read. "[1]" is valid
    // JSON without an address, so it fails as NO_URL and not as UNREADABLE.
    const std::vector<Case> cases = {
        {R"({"API_URL":"http://127.0.0.1:55321","PUBLISHABLE_KEY":")" + key + "\"}", key},
        {R"({"API_URL":"http://127.0.0.1:55321","ANON_KEY":")" + key + "\"}", key},
        {R"({"API_URL":"http://127.0.0.1:55321","PUBLISHABLE_KEY":5,"ANON_KEY":")" + key + "\"}", key},
        {"no soy JSON", "LOCAL_SB_STATUS_UNREADABLE"},
        {"[1]", "LOCAL_SB_STATUS_NO_URL"},
        {R"({"API_URL":7})", "LOCAL_SB_STATUS_NO_URL"},
        {R"({"API_URL":"http://127.0.0.1:55321"})", "LOCAL_SB_STATUS_NO_KEY"},
        {R"({"API_URL":"http://example.com:55321","ANON_KEY":")" + key + "\"}", "BACKEND_URL_INVALID"},
        {R"({"API_URL":"http://127.0.0.1:55321","ANON_KEY":"sb_secret_abcdefghijklmnopqrstuvwxyz"})", "BACKEND_KEY_SECRET"},
        {R"({"API_URL":"http://127.0.0.1:55321","ANON_KEY":")" + std::string(10240, 'k') + "\"}", "BACKEND_KEY_INVALID"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_stack_status(c.text, checks);
        // Only the first 80 characters are printed, which keeps the 10 KB key out of a failure
        // message.
        EXPECT_EQ(parsed ? parsed->publishable_key : parsed.error().code(), c.outcome) << c.text.substr(0, 80);
    }
}

TEST(ToolLines, ControlCharactersGoAndLinesAreBounded) {
    // Only the escape byte is a control character; the printable rest of the colour sequence,
    // "[32m", stays.
    EXPECT_EQ(clean_tool_line("\x1b[32mStarting database...\x1b[0m\r"), "[32mStarting database...[0m");
    EXPECT_EQ(clean_tool_line("50%\r100%\r"), "50%100%");
    // Each invalid byte becomes its own U+FFFD. The space after \xfe also ends the hex escape,
    // which would otherwise swallow the "b".
    EXPECT_EQ(clean_tool_line("a\xff\xfe b"), "a\uFFFD\uFFFD b");
    EXPECT_EQ(clean_tool_line("\x01\x02\t  "), "");
    // U+0085 is a control character that takes two bytes in UTF-8, so it has to be removed as a
    // character and not byte by byte.
    EXPECT_EQ(clean_tool_line("x\u0085y"), "xy");
    EXPECT_EQ(clean_tool_line(std::string(10 * 1024 * 1024, 'x')), std::string(200, 'x'));
    EXPECT_EQ(clean_tool_line(std::string(300, 'x') + "ñ"), std::string(200, 'x'));
}

TEST(LocalAccounts, EmailAndPasswordChecks) {
    // Quotes, "$", ";" and blanks are refused outright. The last address has 250 + 5 = 255
    // characters and is refused for its length.
    const std::vector<std::pair<std::string, bool>> emails = {
        {"ana@example.com", true},  {"a@b", false},          {"@example.com", false}, {"ana@.example.com", false},
        {"ana@example.", false},    {"ana'x@example.com", false}, {"ana$@example.com", false},
        {"an\"a@example.com", false}, {"ana;@example.com", false}, {"an a@example.com", false},
        {std::string(250, 'a') + "@b.co", false},
    };
    for (const auto& [email, ok] : emails) EXPECT_EQ(valid_local_email(email), ok) << email;
    // The upper limit of 72 counts bytes, because bcrypt takes no more than that: 63 letters plus
    // nine two-byte "ñ" make 81. Quotes and "$$" are allowed here, unlike in addresses. The NUL
    // case gives its length, 9, since the constructor would otherwise stop at the NUL and the
    // password would fail merely for being short.
    const std::vector<std::pair<std::string, bool>> passwords = {
        {"12345678", true},          {"1234567", false},          {std::string(72, 'a'), true},
        {std::string(73, 'a'), false}, {"abc$$def'ghi", true},     {"línea\nnueva", false},
        {"retorno\rx12", false},     {std::string("nul\0byte1", 9), false},
        {std::string(63, 'a') + "ñññññññññ", false},  // 72 characters, 81 bytes
    };
    for (const auto& [password, ok] : passwords) EXPECT_EQ(valid_local_password(password), ok) << password;
    const auto tag = quoting_tag();
    EXPECT_EQ(tag.size(), 18u);
    // A PostgreSQL dollar-quoting tag can't start with a digit, so the first character must be a
    // letter.
    EXPECT_TRUE(tag[0] >= 'a' && tag[0] <= 'z');
    EXPECT_NE(tag, quoting_tag());
}

TEST(LocalAccounts, HashesCheckWithBcrypt) {
    const std::string password = "pa$$'wo$tag$rd";
    // The 6 is bcrypt's cost, meaning 2^6 = 64 rounds, and appears as "06" in the prefix. It keeps
    // the test quick.
    auto hash = platform::bcrypt_hash(password, 6);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$2b$06$"));
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_TRUE(platform::bcrypt_matches(password, *hash));
    EXPECT_FALSE(platform::bcrypt_matches("otra-cosa", *hash));
    // Each hash gets a new salt, so two hashes of one password differ and only `bcrypt_matches`
    // can compare them.
    EXPECT_NE(*hash, *platform::bcrypt_hash(password, 6));
}

TEST(LocalAccounts, ListingRows) {
    // The five fields are split at "|". An empty last sign-in becomes null, and the counts
    // tolerate a plus sign, blanks and a trailing carriage return: "+2" gives 2 and " 3 \r" gives
    // 3.
    auto row = local_user_row("ana@x.com|2026-01-02T03:04:05Z||+2| 3 \r");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dump(),
              R"({"email":"ana@x.com","createdAt":"2026-01-02T03:04:05Z","lastSignIn":null,"projects":2,"threads":3})");
    EXPECT_EQ((*local_user_row("b@x.com|c|d|0|0"))["lastSignIn"], "d");
    // A "|" inside the address makes six fields, and the row is refused instead of being read
    // shifted by one.
    EXPECT_FALSE(local_user_row("a|b@x.com|c||0|0"));
    EXPECT_FALSE(local_user_row("b@x.com|c||-1|0"));
    EXPECT_FALSE(local_user_row("b@x.com|c||1"));
    EXPECT_FALSE(local_user_row(""));
}

TEST(LocalAccounts, SlotIds) {
    EXPECT_TRUE(core::is_lower_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(core::is_lower_uuid_text("0F8FAD5B-d9cb-469f-a165-70867728950e"));
    // The length is still 36; only the first hyphen has moved one place, so checking the length
    // and the character set would not be enough.
    EXPECT_FALSE(core::is_lower_uuid_text("0f8fad5bd-9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(core::is_lower_uuid_text("current"));
}

}  // namespace
}  // namespace savrun::local_supabase
