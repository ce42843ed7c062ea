// What the voice tests share: the engine run with given input, model files
// planted at their sizes, and a sink that records the meeting events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/pipe_io.h"
#include "platform/process.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "voz/engine/model_catalogue.h"
#include "voz/meeting_audio.h"
#include "voz/meetings.h"
#include "voz/models.h"
#include "voz/voz.h"

namespace savrun::voz::voz_test {

namespace fs = std::filesystem;

// Runs `program --motor-voz` with `input` on its standard input and `env`.
inline testing::RunResult run_engine_with(const fs::path& program, const std::string& input,
                                          const std::vector<std::string>& env,
                                          std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    platform::SpawnSpec spec;
    spec.program = program.string();
    spec.argv = {program.string(), "--motor-voz"};
    spec.envp = env;
    spec.stdin_mode = platform::StdioMode::Pipe;
    spec.stdout_mode = platform::StdioMode::Pipe;
    spec.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(spec);
    if (!child) return {std::nullopt, "", "spawn failed: " + child.error().message()};
    std::thread writer([fd = std::move(child->stdin_fd), input]() mutable {
        static_cast<void>(platform::write_all_blocking(fd.get(), input));
        fd.reset();
    });
    auto result = testing::collect(std::move(*child), deadline);
    writer.join();
    return result;
}

// The lines of an output, without their line feeds.
inline std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
    return lines;
}

// Every used model file as a sparse file of its size, `short_by` bytes less
// for the row named `short_one`.
inline void plant_models(const fs::path& dir, const ModelCatalogue& catalogue = voice_model_catalogue(),
                         std::string_view short_one = {}, std::uint64_t short_by = 0) {
    for (const auto& file : catalogue.files) {
        const auto path = model_file_path(dir, file);
        fs::create_directories(path.parent_path());
        { std::ofstream touch(path, std::ios::binary | std::ios::app); }
        fs::resize_file(path, file.ruta == short_one ? file.bytes - short_by : file.bytes);
    }
}

struct Recorded {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingSink : public MeetingEventSink {
public:
    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard hold(lock_);
        events_.push_back({std::string(name), payload});
        changed_.notify_all();
        return {};
    }

    std::vector<Recorded> events() const {
        std::lock_guard hold(lock_);
        return events_;
    }

    // Waits until `done` holds for the events so far; false at the limit.
    bool wait_until(const std::function<bool(const std::vector<Recorded>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return done(events_); });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Recorded> events_;
};

}  // namespace savrun::voz::voz_test
