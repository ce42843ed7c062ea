// The application's own update against a loopback HTTPS release server,
// with packages signed by Debian's minisign and a throw-away key.
#include "platform/updater.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/build_unpack.h"
#include "core/refreshed_path.h"
#include "support/archive_writer.h"
#include "support/http_responder.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::platform {
namespace {


using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;
using savrun::testing::slurp;
using savrun::testing::TempDir;
using savrun::testing::write_file;
using savrun::testing::make_tar_gz;
using savrun::testing::TarItem;
namespace fs = std::filesystem;

// As the application installs: the build unpacker's reader, rules and caps.
Result<void> install_update(const fs::path& package, const fs::path& tree, const std::string& exe) {
    return savrun::platform::install_update(package, tree, exe, [exe](const fs::path& from, const fs::path& into) {
        return savrun::core::unpack_build(from, into, exe, savrun::core::ArchiveKind::TarGz);
    });
}

const std::string kHost = "updates.savrun.test";

std::string base64(const std::string& text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(text[i]) << 16) | (std::uint8_t(text[i + 1]) << 8) | std::uint8_t(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 0x3F]);
    }
    if (auto rest = text.size() - i; rest > 0) {
        std::uint32_t n = std::uint8_t(text[i]) << 16;
        if (rest == 2) n |= std::uint8_t(text[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 0x3F]);
        out.push_back(kAlphabet[(n >> 12) & 0x3F]);
        out += rest == 2 ? std::string(1, kAlphabet[(n >> 6) & 0x3F]) + "=" : "==";
    }
    return out;
}

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        auto certs = savrun::testing::make_test_certificates(dir / "tls", {kHost});
        server.emplace(HttpResponder::Tls{certs.server_certificate, certs.server_key});
        server->set_handler([this](const savrun::testing::RecordedRequest& request) {
            if (request.path == "/latest.json") return ScriptedReply::json(200, manifest);
            if (request.path == "/savrun.tar.gz") return ScriptedReply{200, package_bytes};
            return ScriptedReply{404, ""};
        });
        HttpClientSettings settings;
        settings.trust_only_ca_file = certs.ca_certificate;
        settings.connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(server->port())};
        config.client = make_http_client(settings);
        config.endpoints = {"https://" + kHost + "/latest.json"};
        config.current_version = "0.49.0";

        ASSERT_TRUE(make_key("clave", config.pubkey));
        std::string other_pub;
        ASSERT_TRUE(make_key("otra", other_pub));

        // The new tree: the program and a file beside it.
        write_file(dir / "nuevo" / "savrun", "#!/bin/sh\necho nuevo\n");
        write_file(dir / "nuevo" / "datos.txt", "0.50.0");
        ASSERT_EQ(tool("tar", {"-czf", (dir / "savrun.tar.gz").string(), "-C", (dir / "nuevo").string(), "."}), 0);
        package_bytes = slurp(dir / "savrun.tar.gz");
        publish("clave", "version:0.50.0");
    }

    int tool(const std::string& name, const std::vector<std::string>& args) {
        auto program = savrun::core::find_in_path(name);
        if (!program) return -1;
        auto result = savrun::testing::run_program(*program, args, {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()},
                                                   std::chrono::seconds(30));
        if (result.exit_code != 0) ADD_FAILURE() << name << ": " << result.err;
        return result.exit_code.value_or(-1);
    }

    bool make_key(const std::string& name, std::string& pub) {
        if (tool("minisign", {"-G", "-W", "-f", "-p", (dir / (name + ".pub")).string(), "-s",
                              (dir / (name + ".key")).string()}) != 0)
            return false;
        pub = slurp(dir / (name + ".pub"));
        return !pub.empty();
    }

    // Signs the package with `key` and this trusted comment, and publishes
    // the manifest for version 0.50.0.
    void publish(const std::string& key, const std::string& comment, const std::string& version = "0.50.0") {
        fs::remove(dir / "savrun.tar.gz.minisig");
        ASSERT_EQ(tool("minisign", {"-S", "-s", (dir / (key + ".key")).string(), "-m", (dir / "savrun.tar.gz").string(),
                                    "-t", comment}),
                  0);
        auto signature = base64(slurp(dir / "savrun.tar.gz.minisig"));
        manifest = R"({"version":")" + version + R"(","notes":"Más rápido.","pub_date":"2025-05-01T10:00:00Z",)" +
                   R"("platforms":{"linux-x86_64":{"url":"https://)" + kHost + R"(/savrun.tar.gz","signature":")" +
                   signature + R"("}}})";
    }

    Result<void> download(std::vector<std::string>* events = nullptr) {
        auto release = check_for_update(config);
        if (!release) return std::unexpected(release.error());
        if (!*release) return std::unexpected(base::AppError::plain("sin versión"));
        return download_update(config, **release, dir / "bajado.tar.gz", [&](const DownloadEvent& e) {
            if (!events) return;
            if (e.kind == DownloadEvent::Kind::started)
                events->push_back("Started " + (e.content_length ? std::to_string(*e.content_length) : "-"));
            else if (e.kind == DownloadEvent::Kind::progress) events->push_back("Progress");
            else events->push_back("Finished");
        });
    }

    std::size_t package_requests() const {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += r.path == "/savrun.tar.gz";
        return n;
    }

    TempDir dir;
    std::optional<HttpResponder> server;
    UpdaterConfig config;
    std::string manifest;
    std::string package_bytes;
};

TEST(UpdaterVersions, CompareByNumbersAndPreReleases) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const Case cases[] = {
        {"0.50.0", "0.49.0", 1}, {"1.2.10", "1.2.9", 1},        {"1.2", "1.2.0", 0},   {"v1.0.0", "1.0.0", 0},
        {"1.3.0-rc.1", "1.3.0", -1}, {"1.3.0", "1.3.0-rc.1", 1}, {"1.0.0+build", "1.0.0", 0},
        {"uno", "1.0.0", std::nullopt}, {"1..0", "1.0.0", std::nullopt}, {"", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST_F(Updater, ANewerSignedReleaseDownloadsWithProgressAndInstallsOverTheTree) {
    auto release = check_for_update(config);
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(*release);
    EXPECT_EQ((*release)->version, "0.50.0");
    EXPECT_EQ((*release)->body, "Más rápido.");

    std::vector<std::string> events;
    auto downloaded = download(&events);
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "Started " + std::to_string(package_bytes.size()));
    EXPECT_EQ(events.back(), "Finished");
    EXPECT_EQ(slurp(dir / "bajado.tar.gz"), package_bytes);

    write_file(dir / "instalado" / "savrun", "viejo");
    write_file(dir / "instalado" / "sobrante.txt", "viejo");
    auto installed = install_update(dir / "bajado.tar.gz", dir / "instalado", "savrun");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(slurp(dir / "instalado" / "savrun"), "#!/bin/sh\necho nuevo\n");
    EXPECT_EQ(slurp(dir / "instalado" / "datos.txt"), "0.50.0");
    EXPECT_FALSE(fs::exists(dir / "instalado" / "sobrante.txt"));
    // Nothing is left beside the tree.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with(".instalado")) beside.push_back(entry.path().filename());
    EXPECT_TRUE(beside.empty()) << ::testing::PrintToString(beside);
}

TEST_F(Updater, NothingNewerOrNoServerIsNoUpdateOrAFailure) {
    config.current_version = "0.50.0";
    auto same = check_for_update(config);
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same);
    config.current_version = "0.51.0";
    EXPECT_FALSE(*check_for_update(config));

    config.endpoints = {"https://" + kHost + "/no-existe.json"};
    EXPECT_FALSE(check_for_update(config));
}

// A package is never accepted without a signature of the configured key
// that names the manifest's version.
TEST_F(Updater, ABadSignatureFailsTheDownloadAndLeavesNoPackage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
    };
    const Case cases[] = {
        {"another key", [&] { publish("otra", "version:0.50.0"); }, "La actualización está firmada con otra clave"},
        {"another version", [&] { publish("clave", "version:0.51.0"); },
         "La firma de la actualización no corresponde a la versión 0.50.0"},
        {"no version named", [&] { publish("clave", "timestamp:1 file:savrun.tar.gz"); },
         "La firma de la actualización no corresponde a la versión 0.50.0"},
        {"a changed package",
         [&] {
             publish("clave", "version:0.50.0");
             package_bytes[package_bytes.size() / 2] ^= 0x01;
         },
         "La firma de la actualización no coincide con el paquete"},
        {"a damaged signature",
         [&] {
             publish("clave", "version:0.50.0");
             auto at = manifest.find("\"signature\":\"") + 13;
             manifest.replace(at, 8, "AAAAAAAA");
         },
         "La firma de la actualización no es válida"},
    };
    const auto original = package_bytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package_bytes = original;
        c.arrange();
        auto downloaded = download();
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().into_string(), c.failure);
        EXPECT_FALSE(fs::exists(dir / "bajado.tar.gz"));
    }
}

TEST_F(Updater, AnInstallThatCannotCompleteLeavesTheOldTreeWhole) {
    write_file(dir / "instalado" / "savrun", "viejo");
    // A package without the program.
    write_file(dir / "otro" / "leeme.txt", "x");
    ASSERT_EQ(tool("tar", {"-czf", (dir / "sin-programa.tar.gz").string(), "-C", (dir / "otro").string(), "."}), 0);
    auto refused = install_update(dir / "sin-programa.tar.gz", dir / "instalado", "savrun");
    ASSERT_FALSE(refused);
    // Refused by the build unpacker, before anything of the old tree is touched.
    EXPECT_EQ(refused.error().into_string(),
              "No se pudo desempacar la actualización: [ACP_INSTALL_NO_EXE] El archivo no trae el ejecutable esperado");
    write_file(dir / "roto.tar.gz", "no es un tar");
    EXPECT_FALSE(install_update(dir / "roto.tar.gz", dir / "instalado", "savrun"));
    EXPECT_EQ(slurp(dir / "instalado" / "savrun"), "viejo");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.path().filename().string().starts_with(".");
    EXPECT_EQ(entries, 0u);
}

// A signed package is still unpacked by the rules of every archive from
// outside: what the build unpacker refuses is refused here with its texts,
// and the installed tree stays as it was.
TEST_F(Updater, AHostilePackageIsRefusedAsTheBuildUnpackerRefusesIt) {
    write_file(dir / "instalado" / "savrun", "viejo");
    const TarItem program{"savrun", "#!/bin/sh\n", '0', "", 0755};
    TarItem huge{"grande", ""};
    huge.declared_size = savrun::core::kArchiveMaxFileBytes + 1;
    struct Case {
        const char* what;
        std::vector<TarItem> items;
        std::string error;
    } cases[] = {
        {"absolute name", {program, {"/tmp/fuera", "x"}}, "Nombre no permitido en el archivo: /tmp/fuera"},
        {"link leaving the tree", {{"savrun", "", '2', "../../bin/sh"}}, "El enlace savrun apunta fuera de la carpeta"},
        {"device", {program, {"dispositivo", "", '3'}}, "dispositivo: tipo de entrada no permitido"},
        {"fifo", {program, {"tubo", "", '6'}}, "tubo: tipo de entrada no permitido"},
        {"entry over the cap", {program, huge}, "El archivo es más grande de lo permitido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "hostil.tar.gz", make_tar_gz(c.items));
        auto refused = install_update(dir / "hostil.tar.gz", dir / "instalado", "savrun");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().into_string(), "No se pudo desempacar la actualización: " + c.error);
        EXPECT_EQ(slurp(dir / "instalado" / "savrun"), "viejo");
        std::size_t beside = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) beside += entry.path().filename().string().starts_with(".");
        EXPECT_EQ(beside, 0u);
    }
}

}  // namespace
}  // namespace savrun::platform
