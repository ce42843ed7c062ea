// The code map's commands against stand-ins of graphify and uv on a private
// PATH: the installation with its events, the build in its exclusive
// temporary folder, and the status.
#include "graph/commands.h"
#include "graph/graph_install_internal.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::graph {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kMap =
    R"({"nodes":[{"id":"a","label":"a"},{"id":"b","label":"b"},{"id":"c","label":"c"}],)"
    R"("edges":[{"source":"a","target":"b","relation":"calls"}],"extracted_sources":["a.py","b.py"]})";

class RecordingSink : public core::InstallEventSink {
public:
    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        events.emplace_back(std::string(name), payload);
        return {};
    }
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) out.push_back(payload["text"].get<std::string>());
        return out;
    }
};

std::vector<nlohmann::json> read_calls(const fs::path& file) {
    std::vector<nlohmann::json> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class GraphCommands : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        env_.set("HOME", home_.path().string()).set("TMPDIR", tmp_root_.path().string());
        core::store_refreshed_path(bin_.path().string() + ":/usr/bin:/bin");
        maps_.events = sink_;
        project_ = project_dir_.path().string();
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void install(const std::string& fake, const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file(fs::path(SAVRUN_TEST_BIN_DIR) / ("fake_" + fake), folder / name,
                      fs::copy_options::overwrite_existing);
    }
    void graphify_behaves(const nlohmann::json& control) {
        write_file(home_.path() / "graphify-fake.json", control.dump());
    }
    void uv_behaves(const nlohmann::json& control) { write_file(home_.path() / "uv-fake.json", control.dump()); }
    fs::path tools() const { return tmp_.data() / "tools"; }
    std::vector<fs::path> temp_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(tmp_root_.path()))
            if (entry.path().filename().string().starts_with("savrun-graph-")) out.push_back(entry.path());
        return out;
    }
    std::string stored_map() const { return testing::slurp(graph_json_path(project_)); }

    std::optional<std::string> saved_path_ = core::refreshed_path();
    testing::TempDir home_;
    testing::TempDir tmp_root_;
    testing::TempDir bin_;
    testing::TempDir project_dir_;
    testing::TempDir fixtures_;
    testing::ScopedEnv env_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    CodeMaps maps_;
    std::string project_;
};

// --- installation -----------------------------------------------------------

TEST_F(GraphCommands, InstallAnswersAlreadyThereWhenBothProgramsExist) {
    install("graphify", bin_.path(), "graphify");
    install("graphify", home_.path() / ".local" / "bin", "graphify-mcp");
    const auto answer = graph_install(maps_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "ya estaba");
    EXPECT_TRUE(sink_->events.empty());
    EXPECT_FALSE(fs::exists(tools()));
}

TEST_F(GraphCommands, InstallRunsUvWithThePinnedRequirement) {
    install("graphify", bin_.path(), "graphify");  // graphify-mcp missing
    install("uv", tools() / "uv" / "bin", "uv");
    uv_behaves({{"stdout", "Resolved 3 packages\r\n\n  Installed graphify  \n"}, {"stderr", "warn"}});
    const auto answer = graph_install(maps_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "instalado");
    EXPECT_EQ(sink_->texts(), (std::vector<std::string>{
                                  "Instalando graphify (la primera vez descarga Python; tarda alrededor de un minuto)…",
                                  "Resolved 3 packages", "  Installed graphify  ", "warn", "graphify listo."}));
    for (const auto& [name, payload] : sink_->events) {
        EXPECT_EQ(name, "graph-install");
        EXPECT_EQ(payload.begin().key(), "identity");
        EXPECT_EQ(std::next(payload.begin()).key(), "text");
        EXPECT_EQ(payload["identity"]["userId"], testing::kTestUser);
    }
    const auto calls = read_calls(home_.path() / "uv-calls.jsonl");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], nlohmann::json({"tool", "install", "graphifyy[mcp]==0.9.61", "--python", "3.12",
                                                "--force"}));
    EXPECT_EQ(calls[0]["env"], nlohmann::json({{"UV_TOOL_DIR", (tools() / "uv-tools").string()},
                                               {"UV_TOOL_BIN_DIR", (tools() / "bin").string()},
                                               {"UV_PYTHON_INSTALL_DIR", (tools() / "python").string()},
                                               {"UV_CACHE_DIR", (tools() / "cache").string()},
                                               {"UV_PYTHON_PREFERENCE", "only-managed"},
                                               {"UV_NO_MODIFY_PATH", "1"}}));
    EXPECT_TRUE(fs::exists(tools() / "bin" / "graphify-mcp"));
    // The second call finds both programs.
    sink_->events.clear();
    EXPECT_EQ(*graph_install(maps_, me_), "ya estaba");
    EXPECT_TRUE(sink_->events.empty());
}

TEST_F(GraphCommands, InstallFailuresKeepTheLastLinesNewestFirst) {
    install("uv", tools() / "uv", "uv");
    uv_behaves({{"stdout", "L1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\n"}, {"exit", 1}, {"create", "none"}});
    const auto failed = graph_install(maps_, me_);
    ASSERT_FALSE(failed);
    const std::string reason = " · L8 · L7 · L6 · L5 · L4";
    EXPECT_EQ(failed.error().code(), "TOOLS_GRAPHIFY_INSTALL_FAILED");
    EXPECT_EQ(failed.error().message(), "No se pudo instalar graphify: " + reason);
    EXPECT_EQ(failed.error().params(), (base::Params{{"motivo", reason}}));

    // Seven lines on standard output and an eighth on standard error: the
    // newline that joins the two streams makes an empty line between them.
    uv_behaves({{"stdout", "L1\nL2\nL3\nL4\nL5\nL6\nL7\n"}, {"stderr", "L8"}, {"exit", 1}, {"create", "none"}});
    EXPECT_EQ(graph_install(maps_, me_).error().message(), "No se pudo instalar graphify: L8 ·  · L7 · L6 · L5 · L4");

    // No output at all.
    uv_behaves({{"exit", 1}, {"create", "graphify"}});
    EXPECT_EQ(graph_install(maps_, me_).error().message(), "No se pudo instalar graphify: ");
}

TEST_F(GraphCommands, InstallStepPastItsDeadlineIsKilled) {
    install("uv", tools() / "uv", "uv");
    uv_behaves({{"sleepMs", 20'000}});
    maps_.install_deadline_seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    const auto failed = graph_install(maps_, me_);
    ASSERT_FALSE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(failed.error().message().ends_with("El proceso excedió su plazo de espera")) << failed.error();
}

TEST_F(GraphCommands, AccountChangeStopsTheEvents) {
    install("uv", tools() / "uv", "uv");
    uv_behaves({{"sleepMs", 1'500}, {"stdout", "late line\n"}});
    std::thread change([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sign_in(testing::kTestOther);
    });
    const auto failed = graph_install(maps_, me_);
    change.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "TOOLS_GRAPHIFY_INSTALL_FAILED");
    EXPECT_EQ(sink_->texts().size(), 1u);  // only the announcement
}

TEST_F(GraphCommands, UvNeedsItsAddressAndDigest) {
    for (const bool without_url : {false, true}) {
        SCOPED_TRACE(without_url);
        maps_.uv = default_uv_installer();
        sink_->events.clear();
        if (without_url) maps_.uv.url = "http://github.com/uv.tar.gz";
        else maps_.uv.sha256.clear();
        const auto failed = graph_install(maps_, me_);
        ASSERT_FALSE(failed);
        const std::string reason =
            "Esta versión de Savrun no trae la dirección o la huella SHA-256 de uv; instala uv (en el PATH o en "
            "~/.local/bin) y vuelve a intentarlo";
        EXPECT_EQ(failed.error().code(), "TOOLS_UV_INSTALL_FAILED");
        EXPECT_EQ(failed.error().message(), "No se pudo instalar uv: " + reason);
        EXPECT_EQ(sink_->texts(), std::vector<std::string>{"Descargando uv (instalador de Python de Astral)…"});
    }
}

TEST(UvRelease, TheDefaultBuildFetchesUv0130ByItsPublishedDigest) {
    const auto uv = default_uv_installer();
    EXPECT_EQ(uv.url, "https://github.com/astral-sh/uv/releases/download/0.13.0/uv-x86_64-unknown-linux-gnu.tar.gz");
    EXPECT_EQ(uv.sha256, "1468ebd5a5541121837c5a2817b9972ba6090fa6caa3d142620850a47fb75154");
}

// uv's release archive served over HTTPS: one folder holding uv and uvx, as
// the release lays it out; the stand-in of uv plays the unpacked uv.
class UvDownload : public GraphCommands {
protected:
    void SetUp() override {
        GraphCommands::SetUp();
        certs_ = testing::make_test_certificates(tls_dir_.path(), {"github.com"});
        server_ = std::make_unique<testing::HttpResponder>(
            testing::HttpResponder::Tls{certs_.server_certificate, certs_.server_key});
        maps_.uv.trust_only_ca_file = certs_.ca_certificate;
        maps_.uv.connect_to = {"github.com:443:127.0.0.1:" + std::to_string(server_->port())};
        fake_uv_ = testing::slurp(fs::path(SAVRUN_TEST_BIN_DIR) / "fake_uv");
        use_archive(testing::make_tar_gz({{"uv-x86_64-unknown-linux-gnu/", "", '5', {}, 0755},
                                          {"uv-x86_64-unknown-linux-gnu/uvx", "#!/bin/sh\nexit 0\n", '0', {}, 0755},
                                          {"uv-x86_64-unknown-linux-gnu/uv", fake_uv_, '0', {}, 0755}}));
    }
    void use_archive(std::string bytes) {
        archive_ = std::move(bytes);
        maps_.uv.sha256 = base::to_hex(platform::sha256_digest(archive_));
    }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        if (!fs::exists(tools())) return out;
        for (const auto& entry : fs::directory_iterator(tools()))
            if (entry.path().filename() != "uv") out.push_back(entry.path());
        return out;
    }

    testing::TempDir tls_dir_;
    testing::TestCertificates certs_;
    std::unique_ptr<testing::HttpResponder> server_;
    std::string fake_uv_;
    std::string archive_;
};

TEST_F(UvDownload, TheArchivePutsUvAndUvxInPlaceAndUvInstallsTheTool) {
    server_->queue(testing::ScriptedReply(200, archive_));
    const auto answer = graph_install(maps_, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "instalado");
    EXPECT_EQ(server_->requests().at(0).path,
              "/astral-sh/uv/releases/download/0.13.0/uv-x86_64-unknown-linux-gnu.tar.gz");
    EXPECT_EQ(testing::slurp(tools() / "uv" / "uv"), fake_uv_);
    EXPECT_EQ(testing::slurp(tools() / "uv" / "uvx"), "#!/bin/sh\nexit 0\n");
    for (const char* name : {"uv", "uvx"}) {
        struct stat info{};
        ASSERT_EQ(::stat((tools() / "uv" / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << name;
    }
    EXPECT_EQ(find_uv(), tools() / "uv" / "uv");
    // The unpacked uv ran the tool's installation.
    ASSERT_EQ(read_calls(home_.path() / "uv-calls.jsonl").size(), 1u);
    const auto texts = sink_->texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Descargando uv (instalador de Python de Astral)…");
    EXPECT_EQ(texts[1], "Instalando graphify (la primera vez descarga Python; tarda alrededor de un minuto)…");
    // Only the tools remain: no download, no staging folder.
    for (const auto& left : leftovers())
        EXPECT_TRUE(left.filename() == "bin" || left.filename() == "uv-tools") << left;
}

TEST_F(UvDownload, RefusedDownloadsAndArchivesInstallNothing) {
    const std::string mismatch =
        "El archivo de uv no coincide con su huella SHA-256; instala uv (en el PATH o en ~/.local/bin) y vuelve a "
        "intentarlo";
    std::string changed = archive_;
    changed[changed.size() / 2] ^= 1;
    testing::ScriptedReply truncated(200, archive_);
    truncated.cut_body_after = 10;
    testing::ScriptedReply no_answer;
    no_answer.hang_up = true;
    testing::ScriptedReply too_large(200, "#");
    too_large.content_length = std::to_string(201ULL * 1024 * 1024);
    testing::HttpResponder plain;
    plain.set_handler([this](const testing::RecordedRequest&) { return testing::ScriptedReply(200, archive_); });
    const auto without_uvx = testing::make_tar_gz({{"uv-x86_64-unknown-linux-gnu/uv", fake_uv_, '0', {}, 0755}});
    const auto outside = testing::make_tar_gz({{"uv-x86_64-unknown-linux-gnu/uv", fake_uv_, '0', {}, 0755},
                                               {"uv-x86_64-unknown-linux-gnu/uvx", "x", '0', {}, 0755},
                                               {"../escapado", "x", '0', {}, 0644}});
    struct Case {
        const char* name;
        testing::ScriptedReply reply;
        std::optional<std::string> archive;  // served with its own digest
        std::string reason_start;
    };
    const Case cases[] = {
        {"one changed byte", testing::ScriptedReply(200, changed), std::nullopt, mismatch},
        {"no answer", no_answer, std::nullopt, "La descarga falló ("},
        {"truncated", truncated, std::nullopt, "Se cortó la descarga: "},
        {"404", testing::ScriptedReply(404, "no"), std::nullopt, "El sitio de uv respondió 404 Not Found"},
        {"redirected off https", testing::ScriptedReply(302, "", {{"Location", plain.base_url() + "/uv.tar.gz"}}),
         std::nullopt, "La descarga no vino del sitio de publicación de uv"},
        {"too large", too_large, std::nullopt, "La descarga es más grande de lo esperado"},
        {"without uvx", {}, without_uvx, "El archivo de uv no trae uv y uvx"},
        {"a name leading out", {}, outside, "No se pudo descomprimir el archivo de uv: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->reset();
        if (c.archive) {
            use_archive(*c.archive);
            server_->queue(testing::ScriptedReply(200, *c.archive));
        } else {
            server_->queue(c.reply);
        }
        const auto failed = graph_install(maps_, me_);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), "TOOLS_UV_INSTALL_FAILED");
        EXPECT_TRUE(failed.error().message().starts_with("No se pudo instalar uv: " + c.reason_start))
            << failed.error().message();
        EXPECT_EQ(failed.error().params().at(0).second, failed.error().message().substr(24));
        EXPECT_FALSE(fs::exists(tools() / "uv"));
        EXPECT_TRUE(leftovers().empty());
        EXPECT_FALSE(fs::exists(home_.path() / "uv-calls.jsonl"));
    }
}

// --- status -------------------------------------------------------------------

TEST_F(GraphCommands, StatusWithoutAMap) {
    install("graphify", bin_.path(), "graphify");
    install("graphify", bin_.path(), "graphify-mcp");
    const auto status = graph_status(maps_, project_, me_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(), R"({"available":true,"mcp":true,"exists":false,"path":null,"nodes":null,)"
                              R"("edges":null,"files":null,"updated":null,"error":null})");
    // A relative folder has no map either.
    EXPECT_FALSE((*graph_status(maps_, "rel/project", me_))["exists"].get<bool>());
}

TEST_F(GraphCommands, StatusOfUnreadableAndPartialMaps) {
    const std::string unreadable = "[GRAPH_UNREADABLE] Mapa ilegible, inválido o con enlaces no permitidos";
    const auto map = graph_json_path(project_);
    write_file(map, std::string(40 * 1024 * 1024, ' '));
    auto status = *graph_status(maps_, project_, me_);
    EXPECT_FALSE(status["exists"].get<bool>());
    EXPECT_TRUE(status["updated"].is_number());
    EXPECT_EQ(status["error"], unreadable);

    write_file(map, R"({"nodes":[{"id":"a","label":"a"},{"id":"a","label":"b"}],"edges":[]})");
    status = *graph_status(maps_, project_, me_);
    EXPECT_FALSE(status["exists"].get<bool>());
    EXPECT_EQ(status["error"], unreadable);

    write_file(map, R"({"nodes":[{"id":"a","label":"a"}],"edges":[]})");
    status = *graph_status(maps_, project_, me_);
    EXPECT_TRUE(status["exists"].get<bool>());
    EXPECT_EQ(status["path"], map.string());
    EXPECT_EQ(status["nodes"], 1);
    EXPECT_EQ(status["edges"], 0);
    EXPECT_TRUE(status["files"].is_null());
    EXPECT_TRUE(status["error"].is_null());
}

// --- build --------------------------------------------------------------------

TEST_F(GraphCommands, RefreshWithoutTheToolCreatesNothing) {
    const auto status = graph_refresh(maps_, project_, me_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE((*status)["available"].get<bool>());
    EXPECT_EQ((*status)["error"], "[GRAPH_NOT_INSTALLED] Graphify no está instalado");
    EXPECT_FALSE(fs::exists(project_dir_.path() / ".savrun"));
    EXPECT_TRUE(temp_folders().empty());
}

TEST_F(GraphCommands, RefreshBuildsValidatesAndStoresTheMap) {
    install("graphify", bin_.path(), "graphify");
    write_file(fixtures_.path() / "map.json", kMap);
    graphify_behaves({{"map", (fixtures_.path() / "map.json").string()}});
    const auto status = graph_refresh(maps_, project_, me_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE((*status)["exists"].get<bool>()) << status->dump();
    EXPECT_EQ((*status)["nodes"], 3);
    EXPECT_EQ((*status)["edges"], 1);
    EXPECT_EQ((*status)["files"], 2);
    EXPECT_TRUE((*status)["error"].is_null());
    EXPECT_EQ(stored_map(), kMap);
    const auto calls = read_calls(home_.path() / "graphify-calls.jsonl");
    ASSERT_EQ(calls.size(), 1u);
    const auto& args = calls[0]["args"];
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "extract");
    EXPECT_EQ(args[1], project_);
    EXPECT_EQ(args[2], "--code-only");
    EXPECT_EQ(args[3], "--no-cluster");
    EXPECT_EQ(args[4], "--out");
    EXPECT_TRUE(args[5].get<std::string>().starts_with((tmp_root_.path() / "savrun-graph-").string()));
    EXPECT_EQ(args[5].get<std::string>().size(), (tmp_root_.path() / "savrun-graph-").string().size() + 32);
    EXPECT_EQ(calls[0]["PYTHONIOENCODING"], "utf-8");
    EXPECT_TRUE(temp_folders().empty());
}

// The map's folder stays out of git: listed once in the repository's own
// exclude file, after the user's lines; the user's .gitignore is not touched.
TEST_F(GraphCommands, TheFirstMapListsItsFolderInTheRepositorysExcludeFile) {
    install("graphify", bin_.path(), "graphify");
    write_file(fixtures_.path() / "map.json", kMap);
    graphify_behaves({{"map", (fixtures_.path() / "map.json").string()}});
    const auto git = project_dir_.path() / ".git";
    fs::create_directories(git / "info");
    write_file(git / "info" / "exclude", "# propio\n*.log");
    ASSERT_TRUE(graph_refresh(maps_, project_, me_));
    EXPECT_EQ(testing::slurp(git / "info" / "exclude"), "# propio\n*.log\n/.savrun/\n");
    EXPECT_FALSE(fs::exists(project_dir_.path() / ".gitignore"));

    // Made again over a folder that exists, and in a repository that lists it already, nothing is added.
    ASSERT_TRUE(graph_refresh(maps_, project_, me_));
    EXPECT_EQ(testing::slurp(git / "info" / "exclude"), "# propio\n*.log\n/.savrun/\n");
    fs::remove_all(project_dir_.path() / ".savrun");
    write_file(git / "info" / "exclude", ".savrun/\n");
    ASSERT_TRUE(graph_refresh(maps_, project_, me_));
    EXPECT_EQ(testing::slurp(git / "info" / "exclude"), ".savrun/\n");

    // Without an exclude file one is made; a project that is no repository gets nothing.
    fs::remove_all(project_dir_.path() / ".savrun");
    fs::remove(git / "info" / "exclude");
    ASSERT_TRUE(graph_refresh(maps_, project_, me_));
    EXPECT_EQ(testing::slurp(git / "info" / "exclude"), "/.savrun/\n");
    fs::remove_all(project_dir_.path() / ".savrun");
    fs::remove_all(git);
    ASSERT_TRUE(graph_refresh(maps_, project_, me_));
    EXPECT_FALSE(fs::exists(git));
}

TEST_F(GraphCommands, RefreshFailuresKeepThePreviousMap) {
    install("graphify", bin_.path(), "graphify");
    const std::string previous = R"({"nodes":[{"id":"old","label":"old"}],"edges":[]})";
    write_file(graph_json_path(project_), previous);
    write_file(fixtures_.path() / "map.json", kMap);
    const std::string fixture = (fixtures_.path() / "map.json").string();

    graphify_behaves({{"exit", 2}, {"stderr", "boom: no such module"}});
    auto status = *graph_refresh(maps_, project_, me_);
    EXPECT_EQ(status["error"], base::AppError("GRAPH_EXTRACT_FAILED", "Graphify falló (exit code: 2): boom: no such module")
                                   .param("estado", "exit code: 2")
                                   .param("motivo", "boom: no such module")
                                   .into_string());
    EXPECT_EQ(status["nodes"], 1);

    graphify_behaves({{"exit", 3}, {"stderr", "é"}, {"stderrRepeat", 5000}});
    status = *graph_refresh(maps_, project_, me_);
    const auto parsed = base::parse_error_text(status["error"].get<std::string>());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->params.at("motivo"), [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "é";
        return s;
    }());

    for (const char* write : {"link", "big", "folder", "none"}) {
        SCOPED_TRACE(write);
        graphify_behaves({{"map", fixture}, {"write", write}});
        status = *graph_refresh(maps_, project_, me_);
        EXPECT_FALSE(status["error"].is_null());
        EXPECT_EQ(status["nodes"], 1);
        EXPECT_EQ(stored_map(), previous);
    }
    // A map the validation refuses.
    write_file(fixtures_.path() / "dup.json", R"({"nodes":[{"id":"a","label":"a"},{"id":"a","label":"b"}],"edges":[]})");
    graphify_behaves({{"map", (fixtures_.path() / "dup.json").string()}});
    status = *graph_refresh(maps_, project_, me_);
    EXPECT_TRUE(status["error"].get<std::string>().starts_with("[GRAPH_NODE_IDS_DUPLICATED]")) << status.dump();
    EXPECT_EQ(stored_map(), previous);
    EXPECT_TRUE(temp_folders().empty());
}

TEST_F(GraphCommands, RefreshRefusesARelativeFolder) {
    install("graphify", bin_.path(), "graphify");
    const auto status = *graph_refresh(maps_, "rel/project", me_);
    EXPECT_EQ(status["error"], "Se requiere una raíz absoluta");
}

TEST_F(GraphCommands, TemporaryFolderMustLieOutsideTheProject) {
    install("graphify", bin_.path(), "graphify");
    const auto inside = project_dir_.path() / "Tmp";
    fs::create_directories(inside);
    testing::ScopedEnv tmpdir;
    tmpdir.set("TMPDIR", inside.string());
    auto status = *graph_refresh(maps_, project_, me_);
    EXPECT_EQ(status["error"],
              "[GRAPH_TEMP_INSIDE_PROJECT] La carpeta temporal debe estar fuera del proyecto");
    EXPECT_FALSE(fs::exists(home_.path() / "graphify-calls.jsonl"));
    EXPECT_TRUE(fs::is_empty(inside));

    // A temporary folder reached through a link is refused by the opener.
    const auto link = tmp_root_.path() / "via-link";
    fs::create_directory_symlink(tmp_root_.path(), link);
    tmpdir.set("TMPDIR", link.string());
    status = *graph_refresh(maps_, project_, me_);
    EXPECT_FALSE(status["error"].is_null());
    EXPECT_FALSE(fs::exists(home_.path() / "graphify-calls.jsonl"));
}

TEST_F(GraphCommands, AccountChangeDuringTheBuildStoresNothing) {
    install("graphify", bin_.path(), "graphify");
    write_file(fixtures_.path() / "map.json", kMap);
    graphify_behaves({{"map", (fixtures_.path() / "map.json").string()}, {"sleepMs", 3'000}});
    std::thread change([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sign_in(testing::kTestOther);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto answer = graph_refresh(maps_, project_, me_);
    change.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), testing::kIdentityChangedText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2'500));
    EXPECT_FALSE(fs::exists(graph_json_path(project_)));
    EXPECT_TRUE(temp_folders().empty());
}

}  // namespace
}  // namespace savrun::graph
