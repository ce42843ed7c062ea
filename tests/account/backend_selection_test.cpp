/*
 * Exercises the choice between the hosted backend and one on this machine, from raw text to the
 * configuration in force. The first tests cover checking and normalising an address and a key,
 * then the rules for a whole selection. Later ones put files on disk and follow them through
 * reading, loading at start and saving, where a bad file falls back to the hosted backend with a
 * problem text. The last ones resolve the built-in hosted document into an address and key. Errors
 * are compared by their bracketed code or by their full Spanish text, so rewording a message
 * breaks tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "account/active_backend.h"
#include "account/backend_config.h"
#include "account/backend_selection.h"
#include "base/error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;

// Text without a parsable code comes back inside a marker, so a failed comparison prints the whole
// message instead of an empty string.
std::string code_of(const std::string& text) {
    auto parsed = base::parse_error_text(text);
    return parsed ? parsed->code : "<no code: " + text + ">";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LocalBackendUrl, LoopbackAddressesAreNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://localhost:54321/", "http://127.0.0.1:54321"},
        {"http://127.0.0.1:80", "http://127.0.0.1"},
        {"https://[::1]:8443", "https://[::1]:8443"},
        {"  http://127.0.0.1:54321  ", "http://127.0.0.1:54321"},
        {"HTTP://LocalHost:54321", "http://127.0.0.1:54321"},
        {"https://127.0.0.1:443/", "https://127.0.0.1"},
        {"http://127.1:8000", "http://127.0.0.1:8000"},
        {"http://127.2.3.4", "http://127.2.3.4"},
        {"http://[0:0:0:0:0:0:0:1]:9000", "http://[::1]:9000"},
        {"http://0x7f.0.0.1:3000", "http://127.0.0.1:3000"},
    };
    for (auto [input, expected] : cases) {
        auto result = validate_local_backend_url(input);
        ASSERT_TRUE(result) << input << ": " << result.error().into_string();
        EXPECT_EQ(*result, expected) << input;
    }
}

TEST(LocalBackendUrl, OtherAddressesAreRefused) {
    const char* cases[] = {
        "http://192.168.1.10:54321",
        "http://127.0.0.1:54321/rest",
        "http://user@127.0.0.1:54321",
        "http://user:pw@localhost",
        "ftp://127.0.0.1:54321",
        "http://127.0.0.1 :54321",
        "http://127.0.0.1:54321/?x=1",
        "http://127.0.0.1:54321/#top",
        "http://127.0.0.1:99999",
        "http://[::2]:54321",
        "http://localhost.example.com",
        "http://128.0.0.1",
        "127.0.0.1:54321",
        "",
        "   ",
        "http://127.0.0.1:\t54321",
        "http://127.0.0.1:54321\xc2\xa0/",
    };
    for (const char* input : cases) {
        auto result = validate_local_backend_url(input);
        ASSERT_FALSE(result) << input << " gave " << *result;
        // These inputs share one message, so the text does not tell which rule was broken.
        EXPECT_EQ(result.error().into_string(),
                  "[BACKEND_URL_INVALID] La dirección debe ser de este equipo, por ejemplo http://127.0.0.1:54321")
            << input;
    }
    EXPECT_FALSE(validate_local_backend_url("http://127.0.0.1:1/" + std::string(190, 'a')));
}

TEST(PublishableKey, KeysAreCheckedAndTrimmed) {
    EXPECT_EQ(validate_publishable_key("  sb_publishable_abc-DEF.123 \n").value(), "sb_publishable_abc-DEF.123");
    // 600 characters is the longest key accepted; the table below refuses 601.
    EXPECT_EQ(validate_publishable_key(std::string(600, 'k')).value(), std::string(600, 'k'));
    const std::pair<std::string, const char*> refused[] = {
        {"with blank", "BACKEND_KEY_INVALID"},
        {"plus+sign", "BACKEND_KEY_INVALID"},
        {"", "BACKEND_KEY_INVALID"},
        {std::string(601, 'k'), "BACKEND_KEY_INVALID"},
        {"eyJ.SERVICE_ROLE.x", "BACKEND_KEY_SECRET"},
        {"eyJ.service_role.x", "BACKEND_KEY_SECRET"},
        {"sb_secret_abcdef", "BACKEND_KEY_SECRET"},
    };
    for (const auto& [key, code] : refused) {
        auto result = validate_publishable_key(key);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(code_of(result.error().into_string()), code) << key;
    }
    // This key breaks two rules, a blank inside and the service_role marker. The invalid code
    // wins, so the character check has to come before the search for secret keys.
    EXPECT_EQ(validate_publishable_key("x SERVICE_ROLE").error().into_string(),
              "[BACKEND_KEY_INVALID] La llave publicable no es válida (usa la «Publishable key» de `supabase status`)");
    EXPECT_EQ(validate_publishable_key("SERVICE_ROLE").error().into_string(),
              "[BACKEND_KEY_SECRET] Esa es una llave secreta: Savrun solo usa la llave publicable");
}

TEST(Selection, LocalNeedsAnAddressAndAKey) {
    // In cloud mode the address is not validated, so "nonsense" does not cause a failure.
    EXPECT_EQ(check_selection({BackendMode::cloud, "nonsense", std::nullopt}).value().mode, BackendMode::cloud);
    EXPECT_EQ(check_selection({BackendMode::local, std::nullopt, "k"}).error().into_string(),
              "[BACKEND_URL_MISSING] Falta la dirección del Supabase local");
    EXPECT_EQ(check_selection({BackendMode::local, "http://localhost:1", std::nullopt}).error().into_string(),
              "[BACKEND_KEY_MISSING] Falta la llave publicable");
    auto ok = check_selection({BackendMode::local, "http://localhost:1/", " k "});
    ASSERT_TRUE(ok);
    // The accepted selection holds the normalised address and the trimmed key, not the input text.
    EXPECT_EQ(*ok, (Selection{BackendMode::local, "http://127.0.0.1:1", "k"}));
}

struct FileCase {
    const char* name;
    std::string content;
    const char* code;  // nullptr: read as a selection
};

TEST(BackendFile, DamagedFilesAreRefusedWithTheirOwnProblem) {
    TempDir dir;
    auto path = dir.path() / "backend.json";
    // Content that breaks the format is reported as corrupt, while a file that is too large is
    // reported as invalid. A null url is accepted in cloud mode, and blanks around the object are
    // allowed. Unknown and repeated keys are refused rather than ignored.
    const FileCase cases[] = {
        {"valid", R"({"mode":"local","url":"http://127.0.0.1:54321","publishableKey":"k"})", nullptr},
        {"nulls", R"( {"mode":"cloud","url":null} )", nullptr},
        {"extra key", R"({"mode":"local","url":"http://127.0.0.1:54321","publishableKey":"k","x":1})",
         "BACKEND_FILE_CORRUPT"},
        {"unknown mode", R"({"mode":"remote"})", "BACKEND_FILE_CORRUPT"},
        {"no mode", R"({"url":"http://127.0.0.1:1"})", "BACKEND_FILE_CORRUPT"},
        {"repeated key", R"({"mode":"cloud","mode":"local"})", "BACKEND_FILE_CORRUPT"},
        {"text after", R"({"mode":"cloud"} x)", "BACKEND_FILE_CORRUPT"},
        {"url not text", R"({"mode":"local","url":5})", "BACKEND_FILE_CORRUPT"},
        {"over 4096 bytes", R"({"mode":"cloud"})" + std::string(4097, ' '), "BACKEND_FILE_INVALID"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        auto result = read_backend_file(path);
        if (!c.code) {
            // Two checks in one: the read succeeded, and the optional inside it holds a selection
            // rather than standing for an absent file.
            EXPECT_TRUE(result && *result) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(code_of(result.error().into_string()), c.code) << c.name;
        }
    }
    // The JSON text is 16 bytes long, so 4080 blanks bring the file to exactly 4096, the largest
    // size accepted.
    write_file(path, R"({"mode":"cloud"})" + std::string(4096 - 16, ' '));
    EXPECT_TRUE(read_backend_file(path)) << "exactly 4096 bytes";
}

TEST(BackendFile, LinksFoldersAndAbsenceAreTold) {
    TempDir dir;
    auto path = dir.path() / "backend.json";
    // An absent file is a success with an empty optional, which keeps "nothing saved" apart from
    // "cannot be used".
    EXPECT_EQ(read_backend_file(path).value(), std::nullopt);
    std::filesystem::create_directory(path);
    EXPECT_EQ(code_of(read_backend_file(path).error().into_string()), "BACKEND_FILE_INVALID");
    std::filesystem::remove(path);
    write_file(dir.path() / "real.json", R"({"mode":"cloud"})");
    // The link points to a valid file, so the refusal comes from the link itself and not from the
    // content behind it.
    std::filesystem::create_symlink(dir.path() / "real.json", path);
    EXPECT_EQ(read_backend_file(path).error().into_string(),
              "[BACKEND_FILE_INVALID] backend.json no es válido; se usa la nube de Savrun.");
    std::filesystem::remove(path);
    ::mkfifo(path.c_str(), 0600);
    // Opening a FIFO for reading normally waits until a writer appears. With no writer here, a
    // plain open would hang the test instead of failing it.
    EXPECT_EQ(code_of(read_backend_file(path).error().into_string()), "BACKEND_FILE_INVALID") << "a pipe must not block the start";
}

TEST(ActiveBackendLoad, ProblemsLeaveTheProcessOnTheHostedBackend) {
    TempDir dir;
    auto path = dir.path() / "backend.json";
    // The 5000 blanks are past the 4096-byte limit, so they give the invalid code although they
    // are not JSON either.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"mode":"local","url":"http://127.0.0.1:54321","publishableKey":"k","extra":true})",
         "[BACKEND_FILE_CORRUPT] backend.json está dañado; se usa la nube de Savrun."},
        {R"({"mode":"elsewhere"})", "[BACKEND_FILE_CORRUPT] backend.json está dañado; se usa la nube de Savrun."},
        {std::string(5000, ' '), "[BACKEND_FILE_INVALID] backend.json no es válido; se usa la nube de Savrun."},
    };
    for (const auto& [content, problem] : cases) {
        write_file(path, content);
        auto active = load_active_backend(dir.path());
        EXPECT_FALSE(active.local);
        EXPECT_EQ(active.problem.value_or("<none>"), problem);
    }

    // This file is well formed, but its address is not on this machine. That gets a code of its
    // own, and the validator's message without its code is carried along as the "motivo" parameter
    // and within the final text.
    write_file(path, R"({"mode":"local","url":"http://192.168.1.10:54321","publishableKey":"k"})");
    auto active = load_active_backend(dir.path());
    EXPECT_FALSE(active.local);
    auto parsed = base::parse_error_text(active.problem.value_or(""));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "BACKEND_SAVED_INVALID");
    EXPECT_EQ(std::string(base::error_message(*active.problem)),
              "La conexión local guardada no es válida (La dirección debe ser de este equipo, por ejemplo "
              "http://127.0.0.1:54321); se usa la nube de Savrun.");
    EXPECT_EQ(parsed->params["motivo"], "La dirección debe ser de este equipo, por ejemplo http://127.0.0.1:54321");

    // Values in the file need not be normalised already: loading applies the same address and key
    // rules, so an edited file with a trailing slash or blanks still works.
    write_file(path, R"({"mode":"local","url":"http://localhost:54321/","publishableKey":" k "})");
    active = load_active_backend(dir.path());
    EXPECT_TRUE(active.local);
    EXPECT_EQ(active.url, "http://127.0.0.1:54321");
    EXPECT_EQ(active.publishable_key, "k");
    EXPECT_FALSE(active.problem);

    std::filesystem::remove(path);
    active = load_active_backend(dir.path());
    EXPECT_FALSE(active.local);
    EXPECT_FALSE(active.problem);
    // With no data folder at all, the load is as quiet as with an absent file.
    EXPECT_FALSE(load_active_backend(std::nullopt).problem);
}

TEST(SaveSelection, LocalIsWrittenIndentedAndPrivate) {
    TempDir home;
    ScopedEnv env;
    // Points the data folder at the temporary directory, so that saving writes there. The Savrun
    // subfolder does not exist yet and has to be created by the save.
    env.set("APPDATA", home.path().string());
    auto path = home.path() / "Savrun" / "backend.json";
    ASSERT_TRUE(save_backend_selection(true, "http://localhost:54321/", " sb_publishable_k "));
    // An exact comparison, so it fixes the key order, the two-space indent and the missing final
    // newline, as well as the cleaned-up address and key.
    EXPECT_EQ(read_file(path),
              "{\n  \"mode\": \"local\",\n  \"url\": \"http://127.0.0.1:54321\",\n  \"publishableKey\": "
              "\"sb_publishable_k\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 lets the owner alone read
    // and write the file, and 0700 below does the same for entering the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // No key given: the stored one stays in use.
    ASSERT_TRUE(save_backend_selection(true, "http://127.0.0.1:9999", std::nullopt));
    EXPECT_EQ(saved_local_selection(), (Selection{BackendMode::local, "http://127.0.0.1:9999", "sb_publishable_k"}));

    // A refused choice leaves the file as it was.
    EXPECT_EQ(code_of(save_backend_selection(true, "http://10.0.0.1", std::nullopt).error().into_string()), "BACKEND_URL_INVALID");
    // The refused address must not reach the file: the address from the previous successful save
    // is still there.
    EXPECT_EQ(saved_local_selection()->url, "http://127.0.0.1:9999");

    // Choosing the cloud is stored as the absence of the file, not as a file with mode cloud.
    ASSERT_TRUE(save_backend_selection(false, std::nullopt, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(saved_local_selection());
    EXPECT_TRUE(save_backend_selection(false, std::nullopt, std::nullopt)) << "cloud with no file";
}

TEST(SaveSelection, MissingKeyAndMissingDataFolder) {
    TempDir home;
    ScopedEnv env;
    env.set("APPDATA", home.path().string());
    // In this fresh folder there is no earlier key to fall back on, so leaving the key out is an
    // error here, unlike in the test above.
    EXPECT_EQ(save_backend_selection(true, "http://127.0.0.1:54321", std::nullopt).error().into_string(),
              "[BACKEND_KEY_MISSING] Falta la llave publicable");
    // Both variables are removed before the data folder counts as unavailable. The call then fails
    // even for the cloud choice, which would otherwise succeed with nothing to delete.
    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(save_backend_selection(false, std::nullopt, std::nullopt).error().into_string(),
              "[BACKEND_DATA_DIR_UNAVAILABLE] No hay carpeta de datos disponible");
}

TEST(BackendHostLabel, HostAndPort) {
    // An explicit port is kept in the label, while scheme and path are dropped. Text without a
    // scheme gives an empty label rather than an error.
    EXPECT_EQ(backend_host_label("http://127.0.0.1:54321"), "127.0.0.1:54321");
    EXPECT_EQ(backend_host_label("https://abc.supabase.co/rest/v1"), "abc.supabase.co");
    EXPECT_EQ(backend_host_label("no scheme"), "");
}

TEST(HostedConfig, BuiltInDocumentIsReadByItsRules) {
    const ActiveBackend hosted;
    const std::string source = "hosted.json";
    // Pairs a document with the name it came from. That name appears in some of the error messages
    // below, so changing it changes the expected texts.
    auto resolve = [&](std::string document) { return resolve_backend_config(hosted, {std::move(document), source}); };

    // Surrounding blanks and all three trailing slashes are removed. The unknown key "other" is
    // tolerated here, whereas backend.json refuses extra keys.
    auto ok = resolve(R"({"url":" https://abc.supabase.co/// ","publishableKey":" sb_publishable_x ","other":1})");
    ASSERT_TRUE(ok) << ok.error().into_string();
    EXPECT_EQ(ok->base_url, "https://abc.supabase.co");
    EXPECT_EQ(ok->publishable_key, "sb_publishable_x");

    // A missing publishableKey makes the document itself invalid, while a key of blanks is
    // reported as a missing key. Unlike the local address, the hosted one must use https and have
    // a host.
    const std::pair<std::string, std::string> failures[] = {
        {"not json", "Configuración incrustada de Supabase inválida"},
        {R"({"url":"https://a.b"})", "Configuración incrustada de Supabase inválida"},
        {R"({"url":"https://a.b","url":"https://c.d","publishableKey":"k"})",
         "Configuración incrustada de Supabase inválida"},
        {R"({"url":"http://a.b","publishableKey":"k"})",
         "URL de Supabase inválida: hosted.json debe contener una URL HTTPS válida con host"},
        {R"({"url":"https://","publishableKey":"k"})",
         "URL de Supabase inválida: hosted.json debe contener una URL HTTPS válida con host"},
        {R"({"url":"https://a.b","publishableKey":"  "})", "Falta la llave publicable en hosted.json"},
    };
    for (const auto& [document, text] : failures) {
        auto result = resolve(document);
        ASSERT_FALSE(result) << document;
        EXPECT_EQ(result.error().into_string(), text) << document;
    }

    ActiveBackend local;
    local.local = true;
    local.url = "http://127.0.0.1:54321";
    local.publishable_key = "k";
    // The document is deliberately unreadable: with a local backend in force it must not decide
    // the result, so resolving still succeeds.
    auto chosen = resolve_backend_config(local, {"not json", source});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->base_url, "http://127.0.0.1:54321");
}

TEST(HostedConfig, TheDefaultBuildReachesNothing) {
    // Without build settings the program has an address but no key, so every
    // backend call fails as "not configured" instead of reaching a stranger.
    auto config = resolve_backend_config(ActiveBackend{}, built_in_hosted_config());
    // A build with hosted settings resolves successfully, and then there is no missing-key error
    // to check.
    if (config) GTEST_SKIP() << "built with a hosted backend";
    EXPECT_TRUE(config.error().into_string().starts_with("Falta la llave publicable en ")) << config.error().into_string();
}

}  // namespace
}  // namespace savrun::account
