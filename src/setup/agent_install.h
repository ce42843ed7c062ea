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

// The hosts a build's download may finally come from: its own, and for
// GitHub the hosts its release downloads are redirected to.
std::vector<std::string> allowed_download_hosts(std::string_view host);

// Installs `build` into `folder` (whose parent holds the working names
// "<version>.archivo.parte" and "<version>.nuevo") and answers the program's
// path; a complete install answers at once, with no progress and no
// request. `transport` is the download's client settings (a test seam for
// the trusted certificates and the address the host resolves to).
Result<fs::path> install_agent_build(std::string_view name, const fs::path& folder, std::string_view version,
                                     const core::AgentBuild& build, const core::DownloadProgress& progress,
                                     const platform::HttpClientSettings& transport = {});

// The install of an ACP adapter agent from its build for this system; its
// progress goes to `progress` (an InstallLines with the acp_agent texts).
Result<fs::path> install_acp_agent(const core::ProviderSpec& spec, const core::DownloadProgress& progress,
                                   const platform::HttpClientSettings& transport = {});

// Muse Code's build for this system; none is published for Linux.
const core::AgentBuild* muse_platform_build();

// Muse Code's install into its folder (progress: InstallLines with the muse
// texts); without a build for this system ACP_PLATFORM_UNSUPPORTED.
Result<fs::path> install_muse(const core::AgentBuild* build, const core::DownloadProgress& progress,
                              const platform::HttpClientSettings& transport = {});

// How an install ended, told to the window: a failure as one line (its
// message without code and params), then "ok" or "error".
void report_install_outcome(const Result<fs::path>& outcome, InstallSink& sink);

}  // namespace savrun::setup
