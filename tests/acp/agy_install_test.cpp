// Installing the Antigravity ACP server from an injected build record
// against a loopback HTTPS responder ("localhost" is the vendor's host).
#include "acp/agy_acp_internal.h"
#include "acp/agy_install.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/temp_data_dir.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::acp {
namespace {

namespace fs = std::filesystem;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using savrun::testing::ZipItem;

const std::string kServer(40, 's');
const std::string kHarness(70, 'h');

struct Step {
    int stage;
    std::uint64_t done, total;
    bool operator==(const Step&) const = default;
};

class AgyInstall : public ::testing::Test {
protected:
    void SetUp() override {
        auto certs = savrun::testing::make_test_certificates(tls.path(), {"localhost"});
        server.emplace(HttpResponder::Tls{certs.server_certificate, certs.server_key});
        transport.trust_only_ca_file = certs.ca_certificate;
        use_zip({ZipItem{"agy_acp_server.exe", kServer, 8}, ZipItem{"localharness_external.exe", kHarness}});
        server->set_handler([this](const RecordedRequest& request) {
            if (request.path == "/to") return ScriptedReply{302, "", {{"Location", request.query}}};
            if (request.path != "/agy.zip") return ScriptedReply{404, "no"};
            return ScriptedReply{200, body.value_or(zip)};
        });
    }

    void use_zip(const std::vector<ZipItem>& items) {
        zip = savrun::testing::make_zip(items);
        const auto digest = platform::sha256_digest(zip);
        build.version = "1.3.0";
        build.download_url = "https://localhost:" + std::to_string(server->port()) + "/agy.zip";
        build.download_host = "localhost";
        build.digest = base::to_hex(std::span<const std::uint8_t>(digest));
        build.download_size = zip.size();
        build.server_exe = "agy_acp_server.exe";
        build.server_size = kServer.size();
        build.harness_exe = "localharness_external.exe";
        build.harness_size = kHarness.size();
    }

    Result<fs::path> install() {
        steps.clear();
        return install_agy_acp_server(
            build, [this](int stage, std::uint64_t done, std::uint64_t total) { steps.push_back({stage, done, total}); },
            transport);
    }

    fs::path folder() const { return data.data() / "agy-acp" / "servidor" / "1.3.0"; }
    fs::path servidor() const { return folder().parent_path(); }

    savrun::testing::TempDataDir data;
    savrun::testing::TempDir tls;
    std::optional<HttpResponder> server;
    platform::HttpClientSettings transport;
    std::string zip;
    std::optional<std::string> body;
    AgyServerBuild build;
    std::vector<Step> steps;
};

TEST_F(AgyInstall, InstallsTheTwoProgramsWithTheirMarker) {
    auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error().into_string();
    EXPECT_EQ(*installed, folder() / "agy_acp_server.exe");
    EXPECT_EQ(acp_server_ready(build), folder() / "agy_acp_server.exe");
    EXPECT_EQ(savrun::testing::slurp(folder() / ".completo"), "1.3.0\n" + build.digest + "\n");
    EXPECT_EQ(savrun::testing::slurp(folder() / "localharness_external.exe"), kHarness);
    const auto total = zip.size();
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), (Step{0, 0, total}));
    EXPECT_EQ(std::vector(steps.end() - 4, steps.end()),
              (std::vector<Step>{{0, total, total}, {1, total, total}, {2, total, total}, {3, total, total}}));
    EXPECT_FALSE(fs::exists(servidor() / "1.3.0.zip.parte"));

    // Ready: answered at once, no progress, no request.
    const auto asked = server->request_count();
    ASSERT_TRUE(install().has_value());
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(server->request_count(), asked);

    // Without its marker the build installs again.
    fs::remove(folder() / ".completo");
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(server->request_count(), asked + 1);
}

TEST_F(AgyInstall, DownloadFailuresCarryTheServersCodes) {
    const std::string foreign = "https://127.0.0.1:" + std::to_string(server->port()) + "/agy.zip";
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> body;
        std::string error;
    } cases[] = {
        {"foreign host", "/to?" + foreign, std::nullopt,
         "[AGY_ACP_DOWNLOAD_HOST] La descarga no vino del sitio oficial de Google"},
        {"404", "/nada", std::nullopt,
         "[AGY_ACP_DOWNLOAD_HTTP_STATUS] Google respondió 404 al descargar el servidor\n\x1f"
         "params={\"estado\":\"404 Not Found\"}"},
        {"one byte too many", "/agy.zip", zip + "x", "[AGY_ACP_DOWNLOAD_TOO_BIG] La descarga es más grande de lo esperado"},
        {"one byte too few", "/agy.zip", zip.substr(1), "[AGY_ACP_DOWNLOAD_INCOMPLETE] La descarga quedó incompleta"},
        {"one byte changed", "/agy.zip", "X" + zip.substr(1),
         "[AGY_ACP_DOWNLOAD_CHECKSUM] La descarga no coincide con la suma de verificación esperada; no se instaló"},
    };
    const std::string own_url = build.download_url;
    for (const auto& c : cases) {
        build.download_url = "https://localhost:" + std::to_string(server->port()) + c.path;
        body = c.body;
        auto installed = install();
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(servidor() / "1.3.0.zip.parte")) << c.what;
        EXPECT_FALSE(fs::exists(folder())) << c.what;
    }
    // Too few bytes: the body's end was reported before the failure.
    EXPECT_EQ(steps.back().stage, 1);
}

TEST_F(AgyInstall, UnpackingFailuresLeaveAnEarlierBuildReady) {
    ASSERT_TRUE(install().has_value());
    fs::remove(folder() / ".completo");
    fs::create_directories(folder() / ".completo");  // no longer ready, but its programs are still there
    const std::uint32_t declared_server = static_cast<std::uint32_t>(kServer.size());
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        std::string error;
    } cases[] = {
        {"in a sub-folder", {{"bin/agy_acp_server.exe", kServer}, {"localharness_external.exe", kHarness}},
         "Falta agy_acp_server.exe en el zip"},
        {"twice", {{"agy_acp_server.exe", kServer}, {"agy_acp_server.exe", kServer}},
         "agy_acp_server.exe aparece más de una vez en el zip"},
        {"method 12", {ZipItem{"agy_acp_server.exe", kServer, 12}}, "agy_acp_server.exe: método de compresión 12 no soportado"},
        {"wrong size", {{"agy_acp_server.exe", kServer + "s"}}, "agy_acp_server.exe mide 41 bytes y se esperaban 40"},
        {"inflates past its size",
         {ZipItem{"agy_acp_server.exe", kServer + kServer, 8, 0, 0, std::nullopt, declared_server}},
         "agy_acp_server.exe es más grande de lo esperado"},
    };
    for (const auto& c : cases) {
        use_zip(c.items);
        auto installed = install();
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error(), c.error) << c.what;
        EXPECT_EQ(savrun::testing::slurp(folder() / "agy_acp_server.exe"), kServer) << c.what;
        EXPECT_FALSE(fs::exists(servidor() / "1.3.0.nuevo" / "agy_acp_server.exe.parte")) << c.what;
        EXPECT_FALSE(fs::exists(servidor() / "1.3.0.zip.parte")) << c.what;
    }
}

TEST_F(AgyInstall, WithoutAVerifiableRecordNothingIsAsked) {
    auto none = install_agy_acp_server(std::nullopt, [](int, std::uint64_t, std::uint64_t) {}, transport);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "[ACP_PLATFORM_UNSUPPORTED] Antigravity no está disponible para este sistema\n\x1f"
                            "params={\"agente\":\"Antigravity\"}");
    EXPECT_EQ(install_agy_acp_server([](int, std::uint64_t, std::uint64_t) {}).error().code(),
              "ACP_PLATFORM_UNSUPPORTED");
    build.digest.clear();
    EXPECT_EQ(install().error().code(), "ACP_PLATFORM_UNSUPPORTED");
    EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(AgyInstall, TwoCallersAtOnceDownloadOnce) {
    server->set_handler([this](const RecordedRequest&) {
        ScriptedReply reply{200, zip};
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    Result<fs::path> first = std::unexpected(base::AppError::plain("")), second = first;
    auto progress = [](int, std::uint64_t, std::uint64_t) {};
    std::thread a([&] { first = install_agy_acp_server(build, progress, transport); });
    std::thread b([&] { second = install_agy_acp_server(build, progress, transport); });
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value()) << first.error().into_string();
    ASSERT_TRUE(second.has_value()) << second.error().into_string();
    EXPECT_EQ(server->request_count(), 1u);
}

}  // namespace
}  // namespace savrun::acp
