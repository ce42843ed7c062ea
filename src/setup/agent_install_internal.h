// The parts of setup/agent_install.h that only the setup code and its tests
// use.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "setup/agent_install.h"

namespace savrun::setup {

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
