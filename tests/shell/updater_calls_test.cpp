// The page's updater calls: check hands out a handle, download reports its
// steps as "update-download" events, install needs a finished download.
#include "shell/updater_calls.h"

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "core/task_runtime.h"
#include "shell/answer_recorder.h"
#include "shell/page_calls.h"
#include "shell/table_without_state.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

using namespace savrun::shell;
using savrun::testing::slurp;
using savrun::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Serves the manifest and the package from memory, a piece at a time.
struct ReleaseServer : savrun::platform::HttpClient {
    // The test fills both before the first call: manifest is the body of each plain request,
    // package the content of each stream.
    std::string manifest, package;
    savrun::platform::HttpResult send(const savrun::platform::HttpRequest& request) override {
        savrun::platform::HttpResponse response;
        // Other addresses get the same body with a 404, so only the status tells them apart.
        response.status = request.url.ends_with("/latest.json") ? 200 : 404;
        response.body = manifest;
        return response;
    }
    std::expected<std::unique_ptr<savrun::platform::HttpStream>, savrun::platform::HttpFailure> open_stream(
        const savrun::platform::HttpRequest&, const savrun::platform::HttpStreamSettings&) override {
        // Each stream gets its own copy of the package and starts again at its first byte.
        return std::make_unique<Pieces>(package);
    }

    // Hands the package out 100 bytes at a time.
    struct Pieces : savrun::platform::HttpStream {
        explicit Pieces(std::string body_) : body(std::move(body_)) {
            // The length is taken from the member body, because body_ has been moved from by now.
            answer = savrun::platform::HttpStreamHead{200, {{"content-length", std::to_string(body.size())}}, "https://x.test/p"};
        }
        std::string body;
        std::size_t at = 0;
        std::optional<savrun::platform::HttpStreamHead> answer;
        std::expected<std::string, savrun::platform::HttpFailure> next(std::chrono::milliseconds) override {
            // The position grows by what was really cut, so it never passes the end, where substr
            // would throw. A package of 1000 bytes gives ten pieces of 100; a further call gives
            // an empty piece.
            auto piece = body.substr(at, 100);
            at += piece.size();
            return piece;
        }
        const std::optional<savrun::platform::HttpStreamHead>& head() const override { return answer; }
        bool finished() const override { return at >= body.size(); }
    };
};

struct Events : EventSink {
    // Guards seen, since events may be emitted on another thread than the one that reads them; the
    // test takes it too before looking.
    std::mutex mutex;
    std::vector<Json> seen;
    void emit(std::string_view name, const Json& payload) override {
        std::lock_guard lock(mutex);
        if (name == "update-download") seen.push_back(payload);
    }
};

// Host operations succeed without doing anything. choose_paths calls done at once with no paths,
// so a caller is not left waiting for a choice.
struct NoHost : ShellHost {
    CommandResult window_operation(std::string_view, const Json&) override { return Json(nullptr); }
    savrun::Result<void> open_url(const std::string&) override { return {}; }
    savrun::Result<void> reveal_in_file_manager(const std::string&) override { return {}; }
    savrun::Result<void> restart() override { return {}; }
    void choose_paths(savrun::platform::FileChoice, std::function<void(std::vector<std::string>)> done) override {
        done({});
    }
};

// Returns the tool's exit code, or -1 when it is not installed or ended without one, so both fail
// a comparison with 0. HOME is the test's folder, which keeps the user's own home out of it.
int minisign(const TempDir& dir, const std::vector<std::string>& args) {
    auto program = savrun::core::find_in_path("minisign");
    if (!program) return -1;
    return savrun::testing::run_program(*program, args, {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()},
                                        std::chrono::seconds(30))
        .exit_code.value_or(-1);
}

}  // namespace

TEST(UpdaterCalls, CheckDownloadAndInstallThroughThePage) {
    TempDir dir;
    auto server = std::make_shared<ReleaseServer>();
    // The same bytes are streamed by the server and written to disk for signing, so the signature
    // fits what is downloaded.
    server->package = std::string(1000, 'p');
    savrun::testing::write_file(dir / "paquete", server->package);
    // -W makes a key without a password, so neither this command nor the signing stops at a
    // prompt.
    ASSERT_EQ(minisign(dir, {"-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()}), 0);
    // The trusted comment given with -t is itself covered by the signature; it names the same
    // version as the manifest.
    ASSERT_EQ(minisign(dir, {"-S", "-s", (dir / "k.key").string(), "-m", (dir / "paquete").string(), "-t",
                             "version:0.50.0"}),
              0);
    Json signature = slurp(dir / "paquete.minisig");
    server->manifest = Json{{"version", "0.50.0"},
                            {"notes", ""},
                            {"platforms", {{"linux-x86_64", {{"url", "https://x.test/p"}, {"signature", signature}}}}}}
                           .dump();

    savrun::platform::UpdaterConfig config{{"https://x.test/latest.json"}, slurp(dir / "k.pub"), true, "0.49.0", server};
    auto updater = std::make_shared<UpdaterService>(config, dir / "paquetes", dir / "instalado", "savrun");
    auto events = std::make_shared<Events>();
    auto hub = std::make_shared<EventHub>();
    // The sink joins the hub before any download starts, so the Started event is not missed.
    hub->add(events);
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    NoHost host;
    PageCalls calls(dispatcher, host, updater, hub);
    test_support::AnswerRecorder recorder;

    calls.handle(recorder.call("plugin:updater|check"));
    ASSERT_TRUE(recorder.wait_for(1));
    auto offer = recorder.answers()[0];
    ASSERT_TRUE(offer.ok) << offer.value;
    EXPECT_EQ(offer.value["version"], "0.50.0");
    EXPECT_EQ(offer.value["currentVersion"], "0.49.0");
    EXPECT_EQ(offer.value["body"], "");
    Json rid = offer.value["rid"];

    // Installing needs the download first; an unknown handle is refused.
    calls.handle(recorder.call("plugin:updater|install", Json{{"rid", rid}}));
    calls.handle(recorder.call("plugin:updater|download", Json{{"rid", 999}}));
    // The count is a total: the answer to check plus these two refusals.
    ASSERT_TRUE(recorder.wait_for(3));
    auto refusals = recorder.answers();
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < 3; ++i) texts.push_back(refusals[i].value.get<std::string>());
    // The refusals may arrive in either order, so their texts are sorted before comparing. The
    // first expected text is for the install without a download, the second for the unknown handle
    // 999.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"La actualización no se ha descargado",
                                               "La actualización ya no está disponible"}));

    // The refused install has not used up the handle: the same rid can still be downloaded.
    calls.handle(recorder.call("plugin:updater|download", Json{{"rid", rid}}));
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_TRUE(recorder.answers()[3].ok) << recorder.answers()[3].value;
    std::lock_guard lock(events->mutex);
    // One Started, ten Progress events for 1000 bytes in pieces of 100, and one Finished make 12.
    // They are counted straight after the answer, so all must be emitted before it.
    ASSERT_EQ(events->seen.size(), 12u);
    EXPECT_EQ(events->seen.front(), (Json{{"rid", rid}, {"event", "Started"}, {"data", {{"contentLength", 1000}}}}));
    EXPECT_EQ(events->seen[1], (Json{{"rid", rid}, {"event", "Progress"}, {"data", {{"chunkLength", 100}}}}));
    EXPECT_EQ(events->seen.back(), (Json{{"rid", rid}, {"event", "Finished"}}));
}
