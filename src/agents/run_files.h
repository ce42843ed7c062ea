// Files written for one run that the agent's program reads while it runs:
// the settings of a Claude team agent ("savrun-settings-<id>.json") and the
// MCP configuration of a Claude run ("savrun-mcp-<id>.json").
//
// Their names are guessable, so they never sit in the shared temporary
// folder itself, where another local user could plant a file of that name:
// they live in "savrun-<uid>" inside it, a folder of this user's own with
// mode 0700 (refused when it is anything else), each created new (0600,
// never through a link) and removed by name through the held folder when
// the run ends.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/pinned_dir.h"

namespace savrun::agents {

// The run id keeping only ASCII letters, digits and "-".
std::string run_file_id(std::string_view run_id);

// The per-user folder's path (not created).
std::string run_files_dir_path();

// A run's file on disk; removed when dropped (a failure is ignored).
class RunFile {
public:
    RunFile(core::PinnedDir dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
    RunFile(RunFile&& other) noexcept;
    RunFile& operator=(RunFile&&) = delete;
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;
    ~RunFile();

    // The full path, as the agent's command line names it.
    std::string path() const { return dir_.path() + "/" + name_; }

private:
    core::PinnedDir dir_;
    std::string name_;
    bool removed_ = false;
};

// Removes any file of that name in the per-user folder (made when missing),
// then creates it anew with `bytes`. Fails with the system's error text.
Result<RunFile> write_run_file(std::string_view name, std::string_view bytes);

}  // namespace savrun::agents
