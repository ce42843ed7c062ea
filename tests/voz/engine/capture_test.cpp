// Capture against a private PulseAudio server started for each test, with
// null sinks as outputs and a pipe source as the microphone.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "voz/engine/audio_tools.h"
#include "voz/engine/capture.h"
#include "voz/engine/sound_server.h"
#include "voz/voz_audio.h"

namespace savrun::voz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for chunks for up to `limit`, until `enough` says so.
template <typename Enough>
std::vector<AudioChunk> gather(QueueReceiver<AudioChunk>& queue, std::chrono::milliseconds limit, Enough enough) {
    std::vector<AudioChunk> chunks;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !enough(chunks)) {
        if (auto chunk = queue.try_take()) chunks.push_back(std::move(*chunk));
        else std::this_thread::sleep_for(5ms);
    }
    return chunks;
}

TEST_F(SoundServer, OutputChunksAreTheMeanOfLeftAndRightAtTheSinksRate) {
    start(std::string(kSpeakers) + kHeadphones + "set-default-sink altavoces\n");
    auto [chunks, receiver] = make_queue<AudioChunk>();
    auto [notices, notice_receiver] = make_queue<CaptureNotice>();
    auto handle = open_capture(Canal::ellos, std::move(chunks), std::move(notices));
    ASSERT_TRUE(handle) << handle.error().into_string();
    EXPECT_EQ(handle->device_name, "Altavoces");
    EXPECT_EQ(handle->device_id, "altavoces");
    EXPECT_EQ(default_device_id(Canal::ellos), "altavoces");

    // Two seconds of left 0.5, right 0.1 played into the sink.
    const auto raw = dir_ / "dc.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < 96000; ++i) {
            const float frame[2] = {0.5f, 0.1f};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    int played = -1;
    std::thread player([&] {
        played = std::system(("pacat --playback --device=altavoces --format=float32le --rate=48000 "
                              "--channels=2 --raw '" + raw.string() + "' 2>/dev/null").c_str());
    });
    // The wait ends as soon as the mean shows; its limit covers starting
    // the player on a loaded machine as well as the two seconds it plays.
    const auto got = gather(receiver, 30s, [](const std::vector<AudioChunk>& so_far) {
        for (const auto& chunk : so_far)
            for (float x : chunk.samples)
                if (std::fabs(x - 0.3f) < 1e-4f) return true;
        return false;
    });
    player.join();
    ASSERT_EQ(played, 0) << "pacat did not play the file";
    ASSERT_FALSE(got.empty());
    bool mean_seen = false;
    for (const auto& chunk : got) {
        EXPECT_EQ(chunk.sample_rate, 48000u);
        for (float x : chunk.samples) mean_seen = mean_seen || std::fabs(x - 0.3f) < 1e-4f;
    }
    EXPECT_TRUE(mean_seen);
    EXPECT_FALSE(notice_receiver.try_take());

    pactl("set-default-sink audifonos");
    EXPECT_EQ(default_device_id(Canal::ellos), "audifonos");
}

TEST_F(SoundServer, UnloadingTheCapturedSinkGivesOneNotice) {
    start(std::string(kSpeakers) + kHeadphones + "set-default-sink altavoces\n");
    auto [chunks, receiver] = make_queue<AudioChunk>();
    auto [notices, notice_receiver] = make_queue<CaptureNotice>();
    auto handle = open_capture(Canal::ellos, std::move(chunks), std::move(notices));
    ASSERT_TRUE(handle) << handle.error().into_string();
    const auto module = module_of("altavoces");
    ASSERT_FALSE(module.empty());
    pactl("unload-module " + module);
    // The notice comes on the server's thread: waited for, not looked for
    // after a fixed pause a loaded machine may outlast.
    auto notice = notice_receiver.wait_for(15s).item;
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->first, Canal::ellos);
    ASSERT_TRUE(notice->second);
    EXPECT_TRUE(*notice->second == kDeviceGoneText || *notice->second == kRouteChangedText) << *notice->second;
    EXPECT_FALSE(notice_receiver.wait_for(1s).item);
    // Once the stream is gone, and with it its sender, the queue ends.
    handle->stream.reset();
    while (receiver.wait()) {
    }
}

TEST_F(SoundServer, MissingDevicesAndRefusedFormats) {
    // No sink at all, and only a monitor... of nothing: no source either.
    start("");
    auto [c1, r1] = make_queue<AudioChunk>();
    auto [n1, m1] = make_queue<CaptureNotice>();
    auto ellos = open_capture(Canal::ellos, std::move(c1), std::move(n1));
    ASSERT_FALSE(ellos);
    EXPECT_EQ(voz_test::shown(ellos.error()), "[VOZ_NO_OUTPUT] No hay salida de audio para escuchar la junta");
    // The sender was released with the failure.
    EXPECT_FALSE(r1.wait().has_value());
    EXPECT_EQ(default_device_id(Canal::ellos), std::nullopt);

    // A 24-bit sink whose monitor is the default source: no microphone, and
    // an output the engine cannot read.
    pactl("load-module module-null-sink sink_name=veinticuatro format=s24le rate=48000 channels=2");
    pactl("set-default-sink veinticuatro");
    pactl("set-default-source veinticuatro.monitor");
    auto [c2, r2] = make_queue<AudioChunk>();
    auto [n2, m2] = make_queue<CaptureNotice>();
    auto yo = open_capture(Canal::yo, std::move(c2), std::move(n2));
    ASSERT_FALSE(yo);
    EXPECT_EQ(voz_test::shown(yo.error()), "[VOZ_NO_MICROPHONE] No hay micrófono disponible");
    auto [c3, r3] = make_queue<AudioChunk>();
    auto [n3, m3] = make_queue<CaptureNotice>();
    auto wide = open_capture(Canal::ellos, std::move(c3), std::move(n3));
    ASSERT_FALSE(wide);
    EXPECT_EQ(voz_test::shown(wide.error()), "[VOZ_SAMPLE_FORMAT_UNSUPPORTED] Formato de audio no soportado: i24");
    EXPECT_EQ(voz_test::param_of(wide.error(), "formato"), "i24");
}

// The default device is asked of one connection kept between questions: a
// server that went away is never answered for, and one started again at the
// same place is asked anew.
TEST_F(SoundServer, TheDefaultDeviceFollowsAServerThatStopsAndStartsAgain) {
    start(std::string(kSpeakers) + kHeadphones + "set-default-sink altavoces\n");
    EXPECT_EQ(default_device_id(Canal::ellos), "altavoces");
    EXPECT_EQ(default_device_id(Canal::ellos), "altavoces");
    ASSERT_EQ(std::system("pulseaudio -k 2>/dev/null"), 0);
    started_ = false;
    EXPECT_EQ(default_device_id(Canal::ellos), std::nullopt);
    start(std::string(kSpeakers) + kHeadphones + "set-default-sink audifonos\n");
    EXPECT_EQ(default_device_id(Canal::ellos), "audifonos");
}

TEST_F(SoundServer, MicrophoneIsTheDefaultSourceByName) {
    const auto fifo = dir_ / "microfono";
    start(std::string(kSpeakers) + "load-module module-pipe-source source_name=microfono file=" + fifo.string() +
          " rate=16000 channels=1 format=s16le source_properties=device.description=Micro\n"
          "set-default-source microfono\n");
    auto [chunks, receiver] = make_queue<AudioChunk>();
    auto [notices, notice_receiver] = make_queue<CaptureNotice>();
    auto handle = open_capture(Canal::yo, std::move(chunks), std::move(notices));
    ASSERT_TRUE(handle) << handle.error().into_string();
    EXPECT_EQ(handle->device_id, "microfono");
    EXPECT_EQ(handle->device_name, "Micro");
    EXPECT_EQ(default_device_id(Canal::yo), "microfono");
    {
        std::ofstream pipe(fifo, std::ios::binary);
        const std::vector<std::int16_t> half(3200, 16384);
        pipe.write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size() * 2));
    }
    const auto got = gather(receiver, 5s, [](const std::vector<AudioChunk>& so_far) {
        for (const auto& chunk : so_far)
            for (float x : chunk.samples)
                if (x == 0.5f) return true;
        return false;
    });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().sample_rate, 16000u);
}

// The data callback's own work, without a server.
TEST(ChunkMaker, EveryBufferIsOneChunkEvenWhenShorterThanAFrame) {
    auto [sender, receiver] = make_queue<AudioChunk>();
    ChunkMaker maker(platform::SampleFormat::i16, 2, 48000, std::move(sender));
    const std::int16_t frames[] = {16384, 0, -32768, -32768, 100};
    maker.deliver(std::as_bytes(std::span(frames)));
    maker.deliver(std::as_bytes(std::span(frames).first(1)));
    maker.deliver({});
    auto first = receiver.try_take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples, (std::vector<float>{0.25f, -1.0f}));
    EXPECT_EQ(first->sample_rate, 48000u);
    auto second = receiver.try_take();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->samples.empty());
    EXPECT_TRUE(receiver.try_take());
    ChunkMaker many(platform::SampleFormat::f32, 32, 384000, QueueSender<AudioChunk>());
    const std::vector<float> wide(64, 0.5f);
    many.deliver(std::as_bytes(std::span(wide)));  // no receiver: dropped quietly
}

}  // namespace
}  // namespace savrun::voz
