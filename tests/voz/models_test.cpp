// The voice models: their state, and their download with resume, progress
// and every check a file passes before it takes its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <optional>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "voz/models_internal.h"
#include "voz/voz_support.h"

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

TEST(VoiceModelCatalogue, TheBuiltInTableNamesEachPublishedFileByItsPinnedAddressAndDigest) {
    const std::string parakeet =
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/"
        "2bda32ec70b097a55adaa07d9a7173915b43cc78/";
    const std::string speakers =
        "https://huggingface.co/avencera/speakrs-models/resolve/67f963b6a1d94fcd4678948237b3cc8bd69bf1d8/";
    const struct {
        std::string url;
        std::string sha256;
    } expected[] = {
        {parakeet + "decoder.int8.onnx", "179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e"},
        {parakeet + "encoder.int8.onnx", "acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247"},
        {parakeet + "joiner.int8.onnx", "3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3"},
        {parakeet + "tokens.txt", "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d"},
        {"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/silero_vad.onnx",
         "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6"},
        {speakers + "plda_lda.npy", "e20c9b012bebd1aabda5a38a127e63a43cf35debdc502715fc143e2fb6bc3c4b"},
        {speakers + "plda_mean1.npy", "e424c0c352182aa8e0f555dec1f3b30e29a20b9ed6b25d339f112af92e51e36f"},
        {speakers + "plda_mean2.npy", "6f6fb708a2037197b5b84ffeaa8f140cb878088fbecd6ab042ad26a7691bd2cf"},
        {speakers + "plda_mu.npy", "d286d48acf99bbc1ed1502fed0a3e361ae5626ce1870c8be9f7397c5e47886c6"},
        {speakers + "plda_psi.npy", "d7128c9ed2f28a9781971805131129f077c04f948e2df12e52dcdb99f2b4e5f5"},
        {speakers + "plda_tr.npy", "e700b68cb319de3fafb5fa093eb9222c23c447084741f8d3a533640d425510ee"},
        {speakers + "segmentation-3.0.safetensors", "88e7883cf56f679170e162419efddf970f929915281ebce80e351c42b5a7115d"},
        {speakers + "wespeaker-multimask-tail.safetensors",
         "b97b090ceebcf10924732ad4552a2d867d76d38dcc1409a13687a6ba71ff1ef3"},
        {speakers + "wespeaker-voxceleb-resnet34.min_num_samples.txt",
         "e4df891c484d7abb985dadf539fa1883a646dab6337af5cae4159c587b7050cc"},
    };
    const auto& files = voice_model_catalogue().files;
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].url, expected[i].url) << files[i].ruta;
        EXPECT_EQ(files[i].sha256, expected[i].sha256) << files[i].ruta;
        // The file keeps its published name under its folder.
        const std::string_view ruta = files[i].ruta;
        EXPECT_EQ(ruta.substr(ruta.rfind('/') + 1), expected[i].url.substr(expected[i].url.rfind('/') + 1));
    }
    // The hosts the publishers redirect to are allowed, the address hosts need no listing.
    const auto& hosts = voice_model_catalogue().redirect_hosts;
    for (std::string_view host : {"release-assets.githubusercontent.com", "cas-bridge.xethub.hf.co", "cdn-lfs.hf.co"})
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), host), hosts.end()) << host;
}

TEST_F(VoiceModels, ARowWithoutItsPublishersDataFailsBeforeAnyRequestAndIsNotCalledDamaged) {
    const std::string digest(64, 'a');
    const std::array<ModelFile, 1> no_url = {{{"", "uno/a.onnx", digest, 5, 0}}};
    const std::array<ModelFile, 1> no_digest = {{{"https://localhost:1/a", "uno/a.onnx", "", 5, 0}}};
    for (const auto& row : {no_url, no_digest}) {
        EXPECT_EQ(download_voice_models(*juntas, me_, ModelCatalogue{row, {}}).error(),
                  "No se pudo descargar uno/a.onnx: el catálogo no trae su dirección https o su huella");
        EXPECT_FALSE(fs::exists(models));
        EXPECT_FALSE(juntas->downloading.load());
    }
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
        // A redirect off the catalogue's https hosts is refused before
        // anything is asked there.
        if (c.error == off_host) EXPECT_EQ(asked, 1) << c.name;
    }
    EXPECT_EQ(plain.request_count(), 0u) << "the plain http address was asked";
}

// Redirects among the catalogue's https hosts are followed, resumes included.
TEST_F(ModelDownload, ARedirectToACatalogueHostIsFollowed) {
    fs::create_directories(file(1).parent_path());
    std::ofstream(partial(1), std::ios::binary) << "conte";
    int asked = 0;
    server->set_handler([&, this](const RecordedRequest& request) {
        if (request.path == "/m/1" && asked++ == 0)
            return ScriptedReply{302, "", {{"Location", "/m/1?otra=vez"}}};
        return serve(request);
    });
    ASSERT_EQ(download()->dump(), "null");
    EXPECT_EQ(testing::slurp(file(1)), bodies[1]);
    EXPECT_EQ(asked, 2);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].query, "otra=vez");
    EXPECT_EQ(requests[2].header("Range"), "bytes=5-");
}

TEST_F(ModelDownload, APublishedRowInstallsFromAnAnswerOfItsSizeAndDigestAndRefusesAnyOther) {
    // The published "400\n", under the built-in row's digest and name.
    const auto& published = voice_model_catalogue().files.back();
    ASSERT_EQ(published.ruta, "hablantes/wespeaker-voxceleb-resnet34.min_num_samples.txt");
    const std::string url = "https://localhost:" + std::to_string(server->port()) + "/resolve/min_num_samples.txt";
    const std::array<ModelFile, 1> row = {{{url, published.ruta, published.sha256, published.bytes, published.grupo}}};
    const auto target = model_file_path(models, row[0]);
    const struct {
        const char* body;
        bool installed;
    } cases[] = {{"400\n", true}, {"401\n", false}, {"40\n", false}};
    for (const auto& c : cases) {
        fs::remove_all(models);
        server->reset();
        server->set_handler([&](const RecordedRequest&) { return ScriptedReply{200, c.body}; });
        auto done = download_voice_models(*juntas, me_, ModelCatalogue{row, {}});
        EXPECT_EQ(server->request_count(), 1u) << c.body;
        if (c.installed) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(testing::slurp(target), c.body);
        } else {
            EXPECT_EQ(done.error(),
                      "[JUNTAS_DOWNLOAD_CORRUPT] " + std::string(published.ruta) +
                          " llegó dañado (tamaño o huella distintos); vuelve a intentar\n\x1fparams={\"archivo\":\"" +
                          std::string(published.ruta) + "\"}")
                << c.body;
            EXPECT_FALSE(fs::exists(target)) << c.body;
            EXPECT_FALSE(fs::exists(target.string() + ".parcial")) << c.body;
        }
    }
}

TEST_F(ModelDownload, ARequestWithoutAnAnswerSaysTheFileCouldNotBeDownloaded) {
    server->set_handler([this](const RecordedRequest& request) {
        if (request.path != "/m/1") return serve(request);
        ScriptedReply none;
        none.hang_up = true;
        return none;
    });
    auto failed = download();
    ASSERT_FALSE(failed);
    const std::string text = failed.error().into_string();
    EXPECT_TRUE(text.starts_with("No se pudo descargar b.txt: ")) << text;
    EXPECT_EQ(text.find("llegó dañado"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(file(0)));
    EXPECT_FALSE(fs::exists(file(1)));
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
