// Installing an agent from its downloaded build: the verified download, the
// unpacking into a staging folder beside the install folder, and the swap
// that brings the build and its ".completo" marker into place at once.
//
// What an install tells the window goes through an InstallSink: progress
// lines while it runs, then one outcome. The sink decides whether the
// account that asked is still the current one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/build_download.h"
#include "core/provider_spec.h"
#include "platform/http.h"

namespace savrun::setup {

namespace fs = std::filesystem;

class InstallSink {
public:
    virtual ~InstallSink() = default;
    // One "install-output" line.
    virtual void line(std::string_view text) = 0;
    // The one "install-done": "ok" or "error".
    virtual void done(bool ok) = 0;
};

// Progress calls (phase, done, total) as lines: at most one per phase and
// ten-per-cent step, so an install sends at most fourteen. Calls may come
// from any thread.
class InstallLines {
public:
    enum class Texts { acp_agent, muse };
    InstallLines(std::string display_name, Texts texts, InstallSink& sink)
        : name_(std::move(display_name)), texts_(texts), sink_(sink) {}

    void operator()(int phase, std::uint64_t done, std::uint64_t total);

private:
    std::string name_;
    Texts texts_;
    InstallSink& sink_;
    std::atomic<std::int64_t> last_key_{-1};
};

}  // namespace savrun::setup
