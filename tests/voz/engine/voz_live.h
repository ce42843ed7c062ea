// What the live-recording tests share: the events of the engine's writer
// gathered as they come, a diarization engine answering scripted turns, and
// a recognizer answering a fixed text.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/thread.h"
#include "voz/engine/diarizer.h"
#include "voz/engine/protocol.h"
#include "voz/engine/recognition.h"

namespace savrun::voz::voz_test {

// An event writer whose lines are read back on a thread of their own.
class EventLog {
public:
    EventLog() {
        auto pipe = platform::make_pipe();
        if (!pipe) throw std::runtime_error("pipe");
        writer = std::make_shared<EventWriter>(std::move(pipe->second));
        reader_ = std::thread([this, in = std::move(pipe->first)] {
            std::string pending;
            char buffer[8192];
            for (;;) {
                const auto n = ::read(in.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                    pending.erase(0, end + 1);
                    std::lock_guard hold(lock_);
                    lines_.push_back(std::move(line));
                    changed_.notify_all();
                }
            }
        });
    }
    ~EventLog() { finish(); }

    // Every line, once each holder of `writer` has let it go.
    std::vector<nlohmann::json> finish() {
        writer.reset();
        if (reader_.joinable()) reader_.join();
        std::lock_guard hold(lock_);
        return lines_;
    }
    std::vector<nlohmann::json> so_far() const {
        std::lock_guard hold(lock_);
        return lines_;
    }
    bool wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return done(lines_); });
    }

    std::shared_ptr<EventWriter> writer;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> lines_;
    std::thread reader_;
};

inline std::size_t count_of(const std::vector<nlohmann::json>& lines, const std::string& evento,
                            const std::string& texto_prefix = {}) {
    std::size_t n = 0;
    for (const auto& line : lines)
        if (line.value("evento", "") == evento &&
            (texto_prefix.empty() || line.value("texto", "").starts_with(texto_prefix)))
            ++n;
    return n;
}

// Answers its scripted passes in order (the last one again when they run
// out) and notes how many samples each pass was given, and where on the
// recording's timeline they begin (none for a pass not over the recording).
class ScriptedDiarizer : public DiarizationEngine {
public:
    struct Shared {
        std::mutex lock;
        std::vector<std::vector<LabelTurn>> passes;
        std::vector<std::size_t> given;
        std::vector<std::optional<std::size_t>> firsts;
        bool forgotten = false;
        std::string failure;  // a pass fails with it when set
        // Per pass: the thread count it was given and its thread's nice value.
        std::vector<unsigned> threads;
        std::vector<int> niceness;
        unsigned current_threads = 0;
    };
    explicit ScriptedDiarizer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<std::vector<LabelTurn>, std::string> diarize(std::span<const float> samples) override {
        return pass(samples, std::nullopt);
    }
    std::expected<std::vector<LabelTurn>, std::string> diarize_recording(std::span<const float> samples,
                                                                         std::size_t first_sample) override {
        return pass(samples, first_sample);
    }
    void forget_recording() override {
        std::lock_guard hold(shared_->lock);
        shared_->forgotten = true;
    }
    void set_threads(unsigned threads) override {
        std::lock_guard hold(shared_->lock);
        shared_->current_threads = threads;
    }

private:
    std::expected<std::vector<LabelTurn>, std::string> pass(std::span<const float> samples,
                                                            std::optional<std::size_t> first) {
        std::lock_guard hold(shared_->lock);
        shared_->firsts.push_back(first);
        shared_->threads.push_back(shared_->current_threads);
        shared_->niceness.push_back(platform::current_thread_niceness());
        const auto index = shared_->given.size();
        shared_->given.push_back(samples.size());
        if (!shared_->failure.empty()) return std::unexpected(shared_->failure);
        if (shared_->passes.empty()) return std::vector<LabelTurn>{};
        return shared_->passes[std::min(index, shared_->passes.size() - 1)];
    }

    std::shared_ptr<Shared> shared_;
};

inline auto scripted_loader(std::shared_ptr<ScriptedDiarizer::Shared> shared) {
    return [shared](const std::filesystem::path&)
               -> std::expected<std::unique_ptr<DiarizationEngine>, std::string> {
        return std::make_unique<ScriptedDiarizer>(shared);
    };
}

// An engine that cannot be loaded, for the reason given.
inline auto failing_loader(std::string reason) {
    return [reason](const std::filesystem::path&) -> std::expected<std::unique_ptr<DiarizationEngine>, std::string> {
        return std::unexpected(reason);
    };
}

// "hola a todos" over every segment, one word per third.
inline SegmentRecognizer fixed_recognizer() {
    return [](std::span<const float> samples, double start) -> std::optional<RecognizedText> {
        const double length = static_cast<double>(samples.size()) / 16000.0;
        RecognizedText text{"hola a todos", {}};
        const char* words[] = {" hola", " a", " todos"};
        for (int i = 0; i < 3; ++i)
            text.words.push_back({words[i], start + length * i / 3, start + length * (i + 1) / 3});
        return text;
    };
}

}  // namespace savrun::voz::voz_test
