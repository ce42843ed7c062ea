// The voice models: their state, and their download with resume, progress
// and every check a file passes before it takes its name.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "voz_support.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;

using testing::HttpResponder;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Json = nlohmann::ordered_json;

std::string hex_digest(std::string_view bytes) {
    const auto digest = platform::sha256_digest(bytes);
    return base::to_hex(std::span<const std::uint8_t>(digest));
}

class VoiceModels : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        juntas = std::make_shared<Juntas>();
        juntas->events = sink;
        models = tmp_.data() / "modelos-voz";
    }

    std::shared_ptr<Juntas> juntas;
    std::shared_ptr<voz_test::RecordingSink> sink = std::make_shared<voz_test::RecordingSink>();
    fs::path models;
};

TEST_F(VoiceModels, TheStateCountsFilesOfTheWrongSizeOrKindAsMissing) {
    voz_test::plant_models(models);
    EXPECT_EQ(juntas_modelos_estado(*juntas, me_)->dump(),
              R"({"listos":true,"archivosFaltantes":0,"bytesFaltantes":0,"bytesTotales":703815382,"descargando":false})");
    // With everything there the download asks for nothing and says nothing.
    EXPECT_EQ(juntas_modelos_descargar(*juntas, me_)->dump(), "null");
    EXPECT_TRUE(sink->events().empty());

    fs::resize_file(models / "parakeet-v3" / "tokens.txt", 93'938);
    const auto samples = models / "hablantes" / "wespeaker-voxceleb-resnet34.min_num_samples.txt";
    fs::remove(samples);
    fs::create_symlink(models / "hablantes" / "plda_mu.npy", samples);  // not followed
    EXPECT_EQ(juntas_modelos_estado(*juntas, me_)->dump(),
              R"({"listos":false,"archivosFaltantes":2,"bytesFaltantes":93943,"bytesTotales":703815382,"descargando":false})");
    EXPECT_EQ(juntas_modelos_estado(*juntas, core::Identity{me_.user_id, me_.generation + 1}).error(),
              testing::kIdentityChangedText);
}

TEST_F(VoiceModels, TheBuiltInCatalogueFetchesNothingWithoutItsPublishersData) {
    EXPECT_EQ(juntas_modelos_descargar(*juntas, me_).error(),
              "[JUNTAS_DOWNLOAD_CORRUPT] parakeet-v3/decoder.int8.onnx llegó dañado (tamaño o huella distintos); "
              "vuelve a intentar\n\x1fparams={\"archivo\":\"parakeet-v3/decoder.int8.onnx\"}");
    EXPECT_FALSE(fs::exists(models));
    EXPECT_FALSE(juntas->downloading.load());
}

// Three small files served over HTTPS from a test catalogue.
class ModelDownload : public VoiceModels {
protected:
    void SetUp() override {
        VoiceModels::SetUp();
        auto certs = testing::make_test_certificates(tls.path(), {"localhost"});
        server.emplace(HttpResponder::Tls{certs.server_certificate, certs.server_key});
        juntas->download_transport.trust_only_ca_file = certs.ca_certificate;
        bodies = {std::string(3000, 'a') + "fin-a", "contenido b", std::string(70'000, 'c')};
        rutas = {"uno/a.onnx", "b.txt", "uno/c.npy"};
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            urls.push_back("https://localhost:" + std::to_string(server->port()) + "/m/" + std::to_string(i));
            digests.push_back(hex_digest(bodies[i]));
        }
        rebuild();
        server->set_handler([this](const RecordedRequest& request) { return serve(request); });
    }

    void rebuild() {
        files.clear();
        for (std::size_t i = 0; i < bodies.size(); ++i)
            files.push_back({urls[i], rutas[i], digests[i], bodies[i].size(), static_cast<std::uint8_t>(i == 1)});
        catalogue = ModelCatalogue{files, {}};
    }

    // 206 for "bytes=N-" unless told otherwise.
    ScriptedReply serve(const RecordedRequest& request) {
        const std::size_t index = std::stoul(request.path.substr(3));
        const std::string& body = bodies.at(index);
        const std::string range = request.header("Range");
        if (!range.empty() && ranges_honoured) {
            const std::size_t from = std::stoul(range.substr(6));
            return ScriptedReply{206, body.substr(from)};
        }
        return ScriptedReply{200, body};
    }

    // One file of `pieces` kilobytes, sent a kilobyte at a time with a pause before each.
    void serve_slowly(const std::string& ruta, int pieces, std::chrono::milliseconds pause) {
        bodies = {std::string(static_cast<std::size_t>(pieces) * 1000, 's')};
        rutas = {ruta};
        digests = {hex_digest(bodies[0])};
        rebuild();
        server->set_handler([pieces, pause, this](const RecordedRequest&) {
            ScriptedReply reply{200, ""};
            reply.content_length = std::to_string(bodies[0].size());
            for (int i = 0; i < pieces; ++i) reply.pieces.push_back({pause, std::string(1000, 's')});
            return reply;
        });
    }

    Result<Json> download() { return download_voice_models(*juntas, me_, catalogue); }
    fs::path file(std::size_t i) const { return model_file_path(models, files[i]); }
    fs::path partial(std::size_t i) const { return fs::path(file(i).string() + ".parcial"); }

    std::vector<std::pair<std::string, std::uint64_t>> progress() const {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& e : sink->events()) {
            EXPECT_EQ(e.name, "juntas-descarga");
            EXPECT_EQ(e.payload["identity"], me_.serialize());
            out.push_back({e.payload["archivo"], e.payload["bajado"]});
        }
        return out;
    }

    testing::TempDir tls;
    std::optional<HttpResponder> server;
    std::vector<std::string> bodies, rutas, urls, digests;
    std::vector<ModelFile> files;
    ModelCatalogue catalogue;
    bool ranges_honoured = true;
};

TEST_F(ModelDownload, MissingFilesArriveCheckedAndEachCompletionIsReported) {
    ASSERT_EQ(download()->dump(), "null");
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(testing::slurp(file(i)), bodies[i]);
        EXPECT_FALSE(fs::exists(partial(i)));
    }
    EXPECT_EQ(fs::status(models).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file(0)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Each file's completion comes whatever the interval; "bajado" counts the run.
    const std::uint64_t total = bodies[0].size() + bodies[1].size() + bodies[2].size();
    auto steps = progress();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (std::pair<std::string, std::uint64_t>{"uno/c.npy", total}));
    for (const auto& e : sink->events()) EXPECT_EQ(e.payload["total"], total);
    EXPECT_FALSE(juntas->downloading.load());
    // A second run finds nothing missing.
    server->reset();
    ASSERT_EQ(download()->dump(), "null");
    EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(ModelDownload, APartialFileIsResumedOrRestartedAsTheServerAnswers) {
    for (const bool honoured : {true, false}) {
        fs::remove_all(models);
        server->reset();
        server->set_handler([this](const RecordedRequest& request) { return serve(request); });
        ranges_honoured = honoured;
        fs::create_directories(file(0).parent_path());
        std::ofstream(partial(0), std::ios::binary) << bodies[0].substr(0, 1000);
        ASSERT_EQ(download()->dump(), "null") << honoured;
        EXPECT_EQ(testing::slurp(file(0)), bodies[0]) << honoured;
        auto requests = server->requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
        EXPECT_EQ(requests[1].header_count("Range"), 0u);
    }
}

TEST_F(ModelDownload, APartialFileOfTheWholeSizeIsCheckedWithoutARequestAndALargerOneStartsOver) {
    bodies.resize(1);
    rutas.resize(1);
    rebuild();
    fs::create_directories(file(0).parent_path());
    std::ofstream(partial(0), std::ios::binary) << bodies[0];
    ASSERT_EQ(download()->dump(), "null");
    EXPECT_EQ(server->request_count(), 0u);
    EXPECT_EQ(progress(), (std::vector<std::pair<std::string, std::uint64_t>>{{"uno/a.onnx", bodies[0].size()}}));

    fs::remove(file(0));
    std::ofstream(partial(0), std::ios::binary) << bodies[0] << "sobra";
    ASSERT_EQ(download()->dump(), "null");
    EXPECT_EQ(testing::slurp(file(0)), bodies[0]);
    ASSERT_EQ(server->request_count(), 1u);
    EXPECT_EQ(server->requests()[0].header_count("Range"), 0u);
}

TEST_F(ModelDownload, BadAnswersFailTheRunAndOnlyABadFileLosesItsPartial) {
    HttpResponder plain;
    plain.set_handler([this](const RecordedRequest&) { return ScriptedReply{200, bodies[1]}; });
    const std::string corrupt =
        "[JUNTAS_DOWNLOAD_CORRUPT] b.txt llegó dañado (tamaño o huella distintos); vuelve a intentar\n\x1fparams={"
        "\"archivo\":\"b.txt\"}";
    const std::string off_host = "No se pudo descargar b.txt: la dirección final no es https en un servidor de los modelos";
    const struct {
        const char* name;
        std::function<ScriptedReply()> reply;
        std::string error;
        bool partial_kept;
    } cases[] = {
        {"404", [] { return ScriptedReply{404, "no"}; },
         "[JUNTAS_DOWNLOAD_STATUS] Descarga de b.txt respondió 404 Not Found\n\x1fparams={\"archivo\":\"b.txt\","
         "\"estado\":\"404 Not Found\"}",
         true},
        {"wrong digest", [] { return ScriptedReply{200, "contenido X"}; }, corrupt, false},
        {"longer body", [] { return ScriptedReply{200, "contenido b y mucho más"}; }, corrupt, false},
        {"shorter body", [] { return ScriptedReply{200, "contenido"}; }, corrupt, false},
        {"redirect to http", [&] { return ScriptedReply{302, "", {{"Location", plain.base_url() + "/m/1"}}}; },
         off_host, true},
        {"redirect to another host",
         [this] {
             return ScriptedReply{302, "", {{"Location", "https://127.0.0.1:" + std::to_string(server->port()) + "/m/1"}}};
         },
         off_host, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(models);
        server->reset();
        int asked = 0;
        server->set_handler([&, this](const RecordedRequest& request) {
            if (request.path == "/m/1" && asked++ == 0) return c.reply();
            return serve(request);
        });
        fs::create_directories(file(1).parent_path());
        std::ofstream(partial(1), std::ios::binary) << "conte";
        EXPECT_EQ(download().error(), c.error) << c.name;
        // Files finished before the failure keep their names.
        EXPECT_EQ(testing::slurp(file(0)), bodies[0]) << c.name;
        EXPECT_FALSE(fs::exists(file(1))) << c.name;
        EXPECT_EQ(fs::exists(partial(1)), c.partial_kept) << c.name;
        EXPECT_FALSE(juntas->downloading.load());
    }
}

TEST_F(ModelDownload, ALinkOrAFolderWhereAFileGoesIsNeverFollowed) {
    testing::TempDir outside;
    const auto target = outside.path() / "victima";
    std::ofstream(target) << "intacto";
    fs::create_directories(file(1).parent_path());
    fs::create_symlink(target, partial(1));
    auto linked = download();
    ASSERT_FALSE(linked);
    EXPECT_EQ(testing::slurp(target), "intacto");

    fs::remove(partial(1));
    fs::create_directories(file(1));
    auto folder = download();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(fs::is_directory(file(1)));
    fs::remove(file(1));
    fs::remove(partial(1));
    fs::create_directories(partial(1));
    EXPECT_FALSE(download());
}

TEST_F(ModelDownload, ASecondDownloadIsRefusedWhileTheFirstGoesOnAndProgressIsPaced) {
    serve_slowly("lento.bin", 40, std::chrono::milliseconds(30));
    const auto started = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [this] { return download(); });
    ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(10)));
    EXPECT_EQ(download_voice_models(*juntas, me_, catalogue).error(),
              "[JUNTAS_DOWNLOAD_RUNNING] Los modelos de voz ya se están descargando");
    EXPECT_TRUE(juntas_modelos_estado(*juntas, me_).value()["descargando"].get<bool>());
    ASSERT_EQ(first.get()->dump(), "null");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(testing::slurp(file(0)), bodies[0]);
    // One every 250 ms at most, the first at once, and the file's completion
    // (its last piece and its final name).
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 250 + 3;
    EXPECT_LE(static_cast<long>(progress().size()), allowed);
    EXPECT_GE(progress().size(), 2u);
}

TEST_F(ModelDownload, AnAccountChangeEndsTheDownloadAndKeepsThePartial) {
    serve_slowly("cambio.bin", 20, std::chrono::milliseconds(50));
    auto run = std::async(std::launch::async, [this] { return download(); });
    ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(10)));
    // The account changes once the first pieces are on disk, however long
    // a loaded machine takes to write them.
    const auto written = [this] {
        std::error_code error;
        return fs::file_size(partial(0), error) > 0 && !error;
    };
    for (int i = 0; i < 500 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(written());
    sign_in(testing::kTestOther);
    EXPECT_EQ(run.get().error(), testing::kIdentityChangedText);
    EXPECT_TRUE(fs::exists(partial(0)));
    EXPECT_FALSE(fs::exists(file(0)));
}

}  // namespace
}  // namespace savrun::voz
