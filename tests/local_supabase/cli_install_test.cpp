// The installation of the backend vendor's tool from a loopback HTTPS
// archive server: download with its bounds, redirects and cancel, the
// digest check, the unpacking of exactly the two executables, the move into
// place, and the version check of what was installed.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/encoding.h"
#include "base/text.h"
#include "local_supabase/cli_install.h"
#include "platform/sha256.h"
#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase {
namespace {

namespace fs = std::filesystem;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using savrun::testing::TarItem;
using namespace std::chrono_literals;

std::string digest_of(const std::string& bytes) {
    const auto digest = platform::sha256_digest(bytes);
    return base::to_hex(std::span<const std::uint8_t>(digest));
}

std::string script_printing(std::string_view version) {
    return "#!/bin/sh\necho " + std::string(version) + "\n";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Report {
    std::string detail;
    std::optional<unsigned> pct;
};

class CliInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto certs = savrun::testing::make_test_certificates(tls_.path(), {"localhost"});
        server_.emplace(HttpResponder::Tls{certs.server_certificate, certs.server_key});
        install_.transport.trust_only_ca_file = certs.ca_certificate;
        install_.tools_dir = tools_.path();
        install_.cancel = &cancel_;
        install_.progress = [this](std::string_view step, std::string_view status, std::string_view detail,
                                   std::optional<unsigned> pct) {
            EXPECT_EQ(step, "supabase");
            EXPECT_EQ(status, "running");
            reports_.push_back({std::string(detail), pct});
        };
        use_archive(savrun::testing::make_tar_gz({{"supabase", script_printing("2.102.0"), '0', {}, 0644},
                                                   {"supabase-go", "go", '0', {}, 0644}}));
        server_->set_handler([this](const RecordedRequest& request) { return answer(request); });
    }

    void use_archive(std::string bytes) {
        archive_ = std::move(bytes);
        install_.release = CliRelease{address("/cli.tar.gz"), digest_of(archive_)};
    }

    // "/cli.tar.gz" in pieces; "/to?<address>" redirects there.
    ScriptedReply answer(const RecordedRequest& request) {
        if (request.path == "/to") return ScriptedReply{302, "", {{"Location", request.query}}};
        if (request.path != "/cli.tar.gz") return ScriptedReply{404, "no"};
        ScriptedReply reply{200, ""};
        const std::size_t piece = archive_.size() / 4 + 1;
        for (std::size_t at = 0; at < archive_.size(); at += piece)
            reply.pieces.emplace_back(5ms, archive_.substr(at, piece));
        return reply;
    }

    std::string address(const std::string& path) const {
        return "https://localhost:" + std::to_string(server_->port()) + path;
    }
    fs::path folder() const { return tools_.path() / "supabase-2.102.0"; }
    fs::path part() const { return folder() / "supabase_2.102.0_linux_amd64.tar.gz.part"; }

    savrun::testing::TempDir tls_;
    savrun::testing::TempDir tools_;
    std::optional<HttpResponder> server_;
    std::string archive_;
    std::atomic<bool> cancel_{false};
    std::vector<Report> reports_;
    CliInstall install_;
    LocalSbPids pids_;
};

TEST(CliRelease, TheDefaultBuildFetchesThePublishedArchiveByItsDigest) {
    const auto release = supabase_cli_release();
    EXPECT_EQ(release.url,
              "https://github.com/supabase/cli/releases/download/v2.102.0/supabase_2.102.0_linux_amd64.tar.gz");
    EXPECT_EQ(release.sha256, "9c0421ba8089ff2ade90654a05441ac04de4a430f852591323319542ec101872");
}

TEST_F(CliInstallTest, InstallsBothExecutablesAndTheirVersionAnswers) {
    fs::create_directories(folder() / "nuevo");
    std::ofstream(folder() / "nuevo" / "viejo") << "old run";
    std::ofstream(folder() / "supabase") << "old";
    ASSERT_TRUE(install_supabase_cli(install_)) << "install";
    EXPECT_EQ(read_file(folder() / "supabase"), script_printing("2.102.0"));
    EXPECT_EQ(read_file(folder() / "supabase-go"), "go");
    struct stat info{};
    ASSERT_EQ(::stat((folder() / "supabase").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(folder() / "nuevo"));

    ASSERT_GE(reports_.size(), 2u);
    EXPECT_EQ(reports_.front().detail, "Descargando la CLI de Supabase (0 de 0 MB)");
    EXPECT_EQ(reports_.front().pct, 0u);
    EXPECT_EQ(reports_[reports_.size() - 2].pct, 100u);
    EXPECT_EQ(reports_.back().detail, "Verificando la descarga");
    EXPECT_EQ(reports_.back().pct, std::nullopt);

    const auto tool = supabase_cli_path(install_.tools_dir);
    EXPECT_EQ(tool, folder() / "supabase");
    EXPECT_TRUE(cli_answers_version(pids_, tool));
    std::ofstream(folder() / "supabase", std::ios::trunc) << script_printing("2.102.0.1");
    EXPECT_FALSE(cli_answers_version(pids_, tool));
    std::ofstream(folder() / "supabase", std::ios::trunc) << script_printing("2.102.0");
    fs::remove(folder() / "supabase-go");
    EXPECT_FALSE(cli_answers_version(pids_, tool));
    EXPECT_FALSE(cli_answers_version(pids_, supabase_cli_path(std::nullopt)));
}

TEST_F(CliInstallTest, WithoutALengthItStopsAtTheBound) {
    server_->set_handler([](const RecordedRequest&) {
        ScriptedReply reply{200, ""};
        reply.until_close = true;
        reply.feed = [] { return std::optional<std::string>(std::string(1 << 20, 'x')); };
        return reply;
    });
    auto installed = install_supabase_cli(install_);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().into_string(),
              "[LOCAL_SB_DOWNLOAD_TOO_LARGE] La descarga es más grande de lo esperado");
    EXPECT_TRUE(reports_.empty());
    EXPECT_FALSE(fs::exists(part()));
}

// The names of the files created in `folder` while it was watched.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0) << folder;
    }
    ~CreationWatch() { ::close(fd_); }
    std::vector<std::string> created() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) names.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

// The declared length is judged when the head arrives, whether a body
// follows or the connection ends without one.
TEST_F(CliInstallTest, ADeclaredLengthPastTheBoundIsRefusedAtOnce) {
    for (const std::string body : {"x", ""}) {
        SCOPED_TRACE(body.empty() ? "no body" : "a body");
        server_->set_handler([body](const RecordedRequest&) {
            ScriptedReply reply{200, body};
            reply.content_length = "167772161";
            return reply;
        });
        fs::create_directories(folder());
        const CreationWatch watch(folder());
        auto installed = install_supabase_cli(install_);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().into_string(),
                  "[LOCAL_SB_DOWNLOAD_TOO_LARGE] La descarga es más grande de lo esperado");
        EXPECT_TRUE(reports_.empty());
        EXPECT_EQ(watch.created(), std::vector<std::string>{}) << "the temporary file was created";
        EXPECT_FALSE(fs::exists(part()));
    }
}

TEST_F(CliInstallTest, RedirectsOnlyToHttpsAndOnlyFourTimes) {
    install_.release.url = address("/to?http://localhost:" + std::to_string(server_->port()) + "/cli.tar.gz");
    auto to_http = install_supabase_cli(install_);
    ASSERT_FALSE(to_http);
    EXPECT_EQ(to_http.error().code(), "LOCAL_SB_DOWNLOAD_HTTP_STATUS");
    EXPECT_EQ(to_http.error().message(), "La descarga de la CLI respondió 302");
    EXPECT_EQ(to_http.error().params(), (base::Params{{"estado", "302"}}));

    auto chain = [&](int redirects) {
        std::string url = address("/cli.tar.gz");
        for (int i = 0; i < redirects; ++i) url = address("/to?" + url);
        install_.release.url = url;
        return install_supabase_cli(install_);
    };
    EXPECT_TRUE(chain(4));
    auto five = chain(5);
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error().code(), "LOCAL_SB_DOWNLOAD_HTTP_STATUS");
}

TEST_F(CliInstallTest, AWrongDigestInstallsNothing) {
    fs::create_directories(folder());
    std::ofstream(folder() / "supabase") << "old";
    std::ofstream(folder() / "supabase-go") << "old go";
    install_.release.sha256 = digest_of("otro");
    auto installed = install_supabase_cli(install_);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "LOCAL_SB_DOWNLOAD_CHECKSUM_MISMATCH");
    EXPECT_EQ(read_file(folder() / "supabase"), "old");
    EXPECT_EQ(read_file(folder() / "supabase-go"), "old go");
    EXPECT_FALSE(fs::exists(part()));

    // The digest in upper case still matches.
    install_.release.sha256 = base::ascii_upper(digest_of(archive_));
    EXPECT_TRUE(install_supabase_cli(install_));

    // A build without the digest asks for nothing.
    const auto asked = server_->request_count();
    install_.release.sha256.clear();
    EXPECT_EQ(install_supabase_cli(install_).error().code(), "LOCAL_SB_DOWNLOAD_CHECKSUM_MISMATCH");
    EXPECT_EQ(server_->request_count(), asked);
}

TEST_F(CliInstallTest, ACancelStopsAtTheNextPiece) {
    install_.progress = [this](std::string_view, std::string_view, std::string_view, std::optional<unsigned>) {
        cancel_.store(true);
    };
    auto installed = install_supabase_cli(install_);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().into_string(), "[LOCAL_SB_CANCELLED] Cancelado");
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(folder() / "supabase"));
}

TEST(CliUnpack, TakesOnlyPlainRegularEntriesOfTheWantedNames) {
    struct Case {
        const char* name;
        std::vector<TarItem> items;
        std::string failure;  // empty: both taken
    };
    const std::string go = "go";
    const std::vector<Case> cases = {
        {"both at the top", {{"supabase", "a"}, {"supabase-go", go}}, ""},
        {"in a sub-folder", {{"bin/supabase", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"after a dot", {{"./supabase", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"absolute", {{"/supabase", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"up a folder", {{"../supabase", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"a backslash", {{"x\\supabase", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"with .exe", {{"supabase.exe", "a"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"a link", {{"supabase", "", '2', "/bin/sh"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"a hard link", {{"supabase", "", '1', "supabase-go"}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
        {"a folder", {{"supabase/", "", '5'}, {"supabase-go", go}}, "LOCAL_SB_DOWNLOAD_NO_BINARIES"},
    };
    for (const auto& c : cases) {
        savrun::testing::TempDir dir;
        std::ofstream(dir / "a.tar.gz", std::ios::binary) << savrun::testing::make_tar_gz(c.items);
        fs::create_directory(dir / "nuevo");
        auto unpacked = unpack_cli_archive(dir / "a.tar.gz", kSupabaseCliFiles, dir / "nuevo");
        if (c.failure.empty()) EXPECT_TRUE(unpacked) << c.name << ": " << unpacked.error();
        else EXPECT_EQ(unpacked ? std::string("unpacked") : unpacked.error().code(), c.failure) << c.name;
        // Nothing lands outside the staging folder.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == "nuevo" || entry.path().filename() == "a.tar.gz") << entry.path();
    }
}

TEST(CliUnpack, TheFirstOfTwoEntriesWinsAndEntriesAreCounted) {
    savrun::testing::TempDir dir;
    fs::create_directory(dir / "nuevo");
    std::ofstream(dir / "a.tar.gz", std::ios::binary)
        << savrun::testing::make_tar_gz({{"supabase", "first"}, {"supabase", "second"}, {"supabase-go", "go"}});
    ASSERT_TRUE(unpack_cli_archive(dir / "a.tar.gz", kSupabaseCliFiles, dir / "nuevo"));
    EXPECT_EQ(read_file(dir / "nuevo" / "supabase"), "first");

    std::vector<TarItem> many(2'001, TarItem{"relleno"});
    many.push_back({"supabase", "a"});
    many.push_back({"supabase-go", "b"});
    fs::remove_all(dir / "nuevo");
    fs::create_directory(dir / "nuevo");
    std::ofstream(dir / "b.tar.gz", std::ios::binary) << savrun::testing::make_tar_gz(many);
    EXPECT_EQ(unpack_cli_archive(dir / "b.tar.gz", kSupabaseCliFiles, dir / "nuevo").error().code(),
              "LOCAL_SB_DOWNLOAD_CORRUPT");
    std::ofstream(dir / "c.tar.gz", std::ios::binary) << "not gzip";
    EXPECT_EQ(unpack_cli_archive(dir / "c.tar.gz", kSupabaseCliFiles, dir / "nuevo").error().code(),
              "LOCAL_SB_DOWNLOAD_CORRUPT");
    EXPECT_EQ(unpack_cli_archive(dir / "missing.tar.gz", kSupabaseCliFiles, dir / "nuevo").error().code(),
              "LOCAL_SB_DOWNLOAD_OPEN_FAILED");
}

}  // namespace
}  // namespace savrun::local_supabase
