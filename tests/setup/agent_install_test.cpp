// Installing an agent build end to end against a loopback HTTPS responder
// reached under two names: "localhost" is the build's host, "127.0.0.1" a
// foreign one. Build rows are the tests' own; this system has none.
#include "setup/agent_install.h"
#include "setup/agent_install_internal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "setup/agent_builds.h"
#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/temp_data_dir.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::setup {
namespace {

namespace fs = std::filesystem;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;

struct RecordingSink : InstallSink {
    std::vector<std::string> lines;
    std::optional<bool> outcome;
    void line(std::string_view text) override { lines.emplace_back(text); }
    void done(bool ok) override { outcome = ok; }
};

std::string digest_of(const std::string& bytes) {
    const auto digest = platform::sha256_digest(bytes);
    return base::to_hex(std::span<const std::uint8_t>(digest));
}

class AgentInstall : public ::testing::Test {
protected:
    void SetUp() override {
        auto certs = savrun::testing::make_test_certificates(tls.path(), {"localhost"});
        server.emplace(HttpResponder::Tls{certs.server_certificate, certs.server_key});
        transport.trust_only_ca_file = certs.ca_certificate;
        use_archive(savrun::testing::make_zip({{"bin/", ""}, {"bin/vibe-acp", "#!/bin/sh\necho vibe\n"}}));
        server->set_handler([this](const RecordedRequest& request) { return answer(request); });
    }

    void use_archive(std::string bytes) {
        archive = std::move(bytes);
        sha256 = digest_of(archive);
        size = archive.size();
    }

    // "/vibe.zip" serves the archive in ten pieces; "/to?<address>" redirects there.
    ScriptedReply answer(const RecordedRequest& request) {
        if (request.path == "/to") return ScriptedReply{302, "", {{"Location", request.query}}};
        if (request.path != "/vibe.zip") return ScriptedReply{404, "no"};
        ScriptedReply reply{200, body.value_or(archive).substr(0, 0)};
        const std::string& whole = body.value_or(archive);
        const std::size_t piece = whole.size() / 10 + 1;
        for (std::size_t at = 0; at < whole.size(); at += piece)
            reply.pieces.emplace_back(std::chrono::milliseconds(5), whole.substr(at, piece));
        return reply;
    }

    std::string local(const std::string& path) const { return "https://localhost:" + std::to_string(server->port()) + path; }
    std::string foreign(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server->port()) + path; }

    const core::ProviderSpec& spec() {
        row = core::AgentBuild{"linux", "x86_64", "bin/vibe-acp", url, size, sha256, host, core::ArchiveKind::Zip};
        spec_.emplace(core::ProviderSpec{core::AgentKind::Vibe, "vibe", "Mistral Vibe",
                                         core::BuildLaunch{"2.26.1", std::span(&row, 1)},
                                         core::provider_spec(core::AgentKind::Vibe)->providers});
        return *spec_;
    }

    fs::path folder() const { return data.data() / "acp-agentes" / "vibe" / "2.26.1"; }
    fs::path parent() const { return folder().parent_path(); }

    // The install task's body as the window sees it.
    Result<fs::path> run() {
        InstallLines lines("Mistral Vibe", InstallLines::Texts::acp_agent, sink);
        auto outcome = install_acp_agent(spec(), [&](int phase, std::uint64_t done, std::uint64_t total) {
            lines(phase, done, total);
        }, transport);
        report_install_outcome(outcome, sink);
        return outcome;
    }

    void expect_no_working_names() const {
        EXPECT_FALSE(fs::exists(parent() / "2.26.1.archivo.parte"));
        EXPECT_FALSE(fs::exists(parent() / "2.26.1.nuevo"));
    }

    savrun::testing::TempDataDir data;
    savrun::testing::TempDir tls;
    std::optional<HttpResponder> server;
    platform::HttpClientSettings transport;
    std::string archive, sha256, host = "localhost";
    std::optional<std::string> body;  // served instead of the archive
    std::uint64_t size = 0;
    std::string url;
    core::AgentBuild row{};
    std::optional<core::ProviderSpec> spec_;
    RecordingSink sink;
};

TEST_F(AgentInstall, AFreshInstallReportsEachStepAndWritesItsMarker) {
    url = local("/vibe.zip");
    auto installed = run();
    ASSERT_TRUE(installed.has_value()) << installed.error().into_string();
    EXPECT_EQ(*installed, folder() / "bin" / "vibe-acp");
    EXPECT_EQ(acp_agent_exe(spec()), folder() / "bin" / "vibe-acp");
    EXPECT_EQ(savrun::testing::slurp(folder() / ".completo"), "2.26.1\n" + sha256 + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((folder() / "bin" / "vibe-acp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    ASSERT_GE(sink.lines.size(), 5u);
    EXPECT_LE(sink.lines.size(), 14u);
    EXPECT_EQ(sink.lines.front(), "Descargando Mistral Vibe… 0 %");
    int last_ten = 0;
    for (std::size_t i = 1; i + 3 < sink.lines.size(); ++i) {
        const auto& line = sink.lines[i];
        ASSERT_TRUE(line.starts_with("Descargando Mistral Vibe… ") && line.ends_with(" %")) << line;
        const int percent = std::stoi(line.substr(std::string("Descargando Mistral Vibe… ").size()));
        EXPECT_GT(percent / 10, last_ten) << "one line per new ten per cent";
        last_ten = percent / 10;
    }
    EXPECT_EQ(last_ten, 10);
    EXPECT_EQ(std::vector(sink.lines.end() - 3, sink.lines.end()),
              (std::vector<std::string>{"Verificando la descarga…", "Extrayendo…", "Listo"}));
    EXPECT_EQ(sink.outcome, true);
    expect_no_working_names();
}

TEST_F(AgentInstall, ACompleteInstallAnswersAtOnceWithoutARequest) {
    url = local("/vibe.zip");
    savrun::testing::write_file(folder() / "bin" / "vibe-acp", "ya", 0755);
    savrun::testing::write_file(folder() / ".completo", "2.26.1\nx\n");
    ASSERT_TRUE(run().has_value());
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(sink.outcome, true);
    EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(AgentInstall, AnIncompleteFolderIsReplaced) {
    url = local("/vibe.zip");
    for (bool marker_as_folder : {true, false}) {
        fs::remove_all(folder());
        savrun::testing::write_file(folder() / "bin" / "vibe-acp", "viejo", 0755);
        savrun::testing::write_file(folder() / "sobrante", "x");
        if (marker_as_folder) fs::create_directories(folder() / ".completo");
        auto installed = run();
        ASSERT_TRUE(installed.has_value()) << installed.error().into_string();
        EXPECT_FALSE(fs::exists(folder() / "sobrante"));
        EXPECT_TRUE(fs::is_regular_file(folder() / ".completo"));
        EXPECT_EQ(savrun::testing::slurp(folder() / "bin" / "vibe-acp"), "#!/bin/sh\necho vibe\n");
    }
}

TEST_F(AgentInstall, OnlyTheBuildsHostOverHttpsMayAnswer) {
    HttpResponder plain;
    plain.set_handler([this](const RecordedRequest&) { return ScriptedReply{200, archive}; });
    const std::string plain_url = "http://localhost:" + std::to_string(plain.port()) + "/vibe.zip";
    const std::string host_error = "[ACP_DOWNLOAD_HOST] La descarga no vino del sitio oficial";
    struct Case {
        const char* what;
        std::string url;
    } cases[] = {
        {"redirect to http", local("/to?" + plain_url)},
        {"redirect to a foreign host", local("/to?" + foreign("/vibe.zip"))},
        {"foreign host answering 404", local("/to?" + foreign("/nada"))},
        {"asked of a foreign host", foreign("/vibe.zip")},
    };
    for (const auto& c : cases) {
        url = c.url;
        sink = RecordingSink{};
        auto installed = run();
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error(), host_error) << c.what;
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"Descargando Mistral Vibe… 0 %",
                                                        "La descarga no vino del sitio oficial"}))
            << c.what << ": not a byte came through";
        EXPECT_EQ(sink.outcome, false);
        expect_no_working_names();
        EXPECT_FALSE(fs::exists(folder()));
    }
    // Redirects on the build's own host are followed.
    url = local("/to?" + local("/vibe.zip"));
    EXPECT_TRUE(run().has_value());
}

TEST_F(AgentInstall, TooManyRedirectsIsADownloadFailure) {
    std::string chain = local("/vibe.zip");
    for (int i = 0; i < 11; ++i) chain = local("/to?" + chain);
    url = chain;
    auto installed = run();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code(), "ACP_DOWNLOAD_FAILED");
    EXPECT_TRUE(installed.error().message().starts_with("No se pudo descargar Mistral Vibe: "));
}

TEST_F(AgentInstall, AStatusOutsideTwoHundredNamesTheStatus) {
    url = local("/falta.zip");
    auto installed = run();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code(), "ACP_DOWNLOAD_STATUS");
    EXPECT_EQ(installed.error().message(), "El sitio respondió 404 Not Found al descargar Mistral Vibe");
    EXPECT_EQ(installed.error().params(),
              (base::Params{{"agente", "Mistral Vibe"}, {"estado", "404 Not Found"}}));
    expect_no_working_names();
}

TEST_F(AgentInstall, TheDownloadIsCheckedBySizeAndDigest) {
    url = local("/vibe.zip");
    struct Case {
        const char* what;
        std::optional<std::string> body;
        bool upper_digest;
        std::string code;
        bool verified;  // "Verificando la descarga…" was sent
    } cases[] = {
        {"one byte too many", archive + "x", false, "ACP_DOWNLOAD_TOO_BIG", false},
        {"one byte too few", archive.substr(0, archive.size() - 1), false, "ACP_DOWNLOAD_INCOMPLETE", true},
        {"digest in upper case", std::nullopt, true, "ACP_DOWNLOAD_CHECKSUM", true},
    };
    for (const auto& c : cases) {
        body = c.body;
        sha256 = digest_of(archive);
        if (c.upper_digest)
            for (auto& ch : sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        sink = RecordingSink{};
        auto installed = run();
        ASSERT_FALSE(installed.has_value()) << c.what;
        EXPECT_EQ(installed.error().code(), c.code) << c.what;
        const bool verified =
            std::find(sink.lines.begin(), sink.lines.end(), "Verificando la descarga…") != sink.lines.end();
        EXPECT_EQ(verified, c.verified) << c.what;
        expect_no_working_names();
        EXPECT_FALSE(fs::exists(folder())) << c.what;
    }
}

TEST_F(AgentInstall, ABodyCutShortIsReportedAsCut) {
    url = local("/vibe.zip");
    server->set_handler([this](const RecordedRequest&) {
        ScriptedReply reply{200, archive};
        reply.cut_body_after = archive.size() / 2;
        return reply;
    });
    auto installed = run();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code(), "ACP_DOWNLOAD_CUT");
    expect_no_working_names();
}

TEST_F(AgentInstall, AnArchiveWithoutTheProgramLeavesTheFolderAsItWas) {
    use_archive(savrun::testing::make_zip({{"otro", "x"}}));
    url = local("/vibe.zip");
    savrun::testing::write_file(folder() / "sobrante", "x");
    auto installed = run();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "[ACP_INSTALL_NO_EXE] El archivo no trae el ejecutable esperado");
    EXPECT_EQ(savrun::testing::slurp(folder() / "sobrante"), "x");
    expect_no_working_names();

    // An unpacking failure is its plain message.
    use_archive(savrun::testing::make_zip({{"../fuera", "x"}}));
    sink = RecordingSink{};
    installed = run();
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "Nombre no permitido en el zip: ../fuera");
    EXPECT_EQ(sink.lines.back(), "Nombre no permitido en el zip: ../fuera");
    expect_no_working_names();
}

TEST_F(AgentInstall, WithoutAVerifiableRowForThisSystemNothingIsAsked) {
    url = local("/vibe.zip");
    const core::AgentBuild windows_only[] = {{"windows", "x86_64", "vibe-acp.exe"}};
    core::ProviderSpec elsewhere{core::AgentKind::Vibe, "vibe", "Mistral Vibe", core::BuildLaunch{"2.26.1", windows_only},
                                 core::provider_spec(core::AgentKind::Vibe)->providers};
    InstallLines lines("Mistral Vibe", InstallLines::Texts::acp_agent, sink);
    auto progress = [&](int phase, std::uint64_t done, std::uint64_t total) { lines(phase, done, total); };
    auto outcome = install_acp_agent(elsewhere, progress, transport);
    report_install_outcome(outcome, sink);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code(), "ACP_PLATFORM_UNSUPPORTED");
    EXPECT_EQ(outcome.error().params(), (base::Params{{"agente", "Mistral Vibe"}}));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Mistral Vibe no está disponible para este sistema"}));
    EXPECT_EQ(sink.outcome, false);

    // The catalogue's own adapters have no row for Linux.
    EXPECT_EQ(install_acp_agent(*core::provider_spec(core::AgentKind::Opencode), progress, transport).error().code(),
              "ACP_PLATFORM_UNSUPPORTED");

    // A row without its digest or host is never downloaded.
    for (bool without_digest : {true, false}) {
        sha256 = without_digest ? "" : digest_of(archive);
        host = without_digest ? "localhost" : "";
        auto refused = run();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code(), "ACP_PLATFORM_UNSUPPORTED");
    }
    EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(AgentInstall, MuseCodeHasItsOwnLines) {
    url = local("/vibe.zip");
    use_archive("#!/bin/sh\necho muse\n");
    core::AgentBuild muse{"linux", "x86_64", "muse", url, size, sha256, "localhost", core::ArchiveKind::Exe};
    InstallLines lines("Muse Code", InstallLines::Texts::muse, sink);
    auto installed = install_muse(&muse, [&](int phase, std::uint64_t done, std::uint64_t total) {
        lines(phase, done, total);
    }, transport);
    ASSERT_TRUE(installed.has_value()) << installed.error().into_string();
    EXPECT_EQ(sink.lines.front(), "Descargando Muse Code… 0 %");
    EXPECT_EQ(std::vector(sink.lines.end() - 3, sink.lines.end()),
              (std::vector<std::string>{"Verificando la descarga…", "Instalando…", "Listo"}));
    EXPECT_EQ(savrun::testing::slurp(*installed), "#!/bin/sh\necho muse\n");

    auto none = install_muse(nullptr, [](int, std::uint64_t, std::uint64_t) {}, transport);
    ASSERT_TRUE(none.has_value()) << "installed: answered without a build";
    fs::remove(installed->parent_path() / ".completo");
    none = install_muse(muse_platform_build(), [](int, std::uint64_t, std::uint64_t) {}, transport);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "Muse Code no está disponible para este sistema");
}

TEST(InstallLines, OneLinePerPhaseAndTenPerCent) {
    RecordingSink sink;
    InstallLines lines("OpenCode", InstallLines::Texts::acp_agent, sink);
    lines(0, 0, 0);  // no division by zero
    lines(0, 0, 1000);
    lines(0, 50, 1000);
    lines(0, 150, 1000);
    lines(0, 199, 1000);
    lines(0, 1000, 1000);
    lines(1, 1000, 1000);
    lines(1, 1000, 1000);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Descargando OpenCode… 0 %", "Descargando OpenCode… 15 %",
                                                    "Descargando OpenCode… 100 %", "Verificando la descarga…"}));
}

}  // namespace
}  // namespace savrun::setup
