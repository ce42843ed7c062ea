#include "agents/run_files.h"

#include <system_error>
#include <utility>

#include "core/child_env.h"
#include "platform/pinned_fs.h"
#include "platform/process_info.h"

namespace savrun::agents {

namespace {

std::string folder_name() { return "savrun-" + std::to_string(platform::own_user_id()); }

base::AppError io_error(const std::error_code& err) { return base::AppError::plain(base::io_error_text(err)); }

// The per-user folder, pinned: made 0700 when missing; an existing one must
// be a folder of this user with no access for anyone else.
Result<core::PinnedDir> open_run_files_dir() {
    auto dir = TRY(core::PinnedDir::open_root(core::system_temp_dir().string()));
    const auto* temp = TRY(dir.folder());
    const auto name = folder_name();
    if (auto made = platform::make_folder_at(*temp, name); !made && made.error() != std::errc::file_exists)
        return std::unexpected(io_error(made.error()));
    TRY(dir.enter(name, false));
    // Checked on the folder now held, so nothing can be swapped in after.
    const auto* held = TRY(dir.folder());
    auto info = TRY(platform::node_info(*held), io_error);
    if (info.kind != platform::NodeKind::folder || !info.own || (info.permissions & 077) != 0)
        return std::unexpected(io_error(std::make_error_code(std::errc::permission_denied)));
    return dir;
}

}  // namespace

std::string run_file_id(std::string_view run_id) {
    std::string kept;
    for (char c : run_id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') kept += c;
    return kept;
}

std::string run_files_dir_path() { return (core::system_temp_dir() / folder_name()).string(); }

RunFile::RunFile(RunFile&& other) noexcept
    : dir_(std::move(other.dir_)), name_(std::move(other.name_)), removed_(std::exchange(other.removed_, true)) {}

RunFile::~RunFile() {
    if (removed_) return;
    removed_ = true;
    if (auto folder = dir_.folder(); folder)
        ignore_failure(core::delete_by_name(**folder, name_), "the run is over either way");
}

Result<RunFile> write_run_file(std::string_view name, std::string_view bytes) {
    auto dir = TRY(open_run_files_dir());
    const auto* folder = TRY(dir.folder());
    const std::string file_name(name);
    if (auto removed = platform::remove_at(*folder, file_name); !removed && removed.error() != std::errc::no_such_file_or_directory)
        return std::unexpected(io_error(removed.error()));
    auto file = TRY(platform::create_exclusive_at(*folder, file_name), io_error);
    RunFile held(std::move(dir), file_name);
    TRY(platform::write_all(file, bytes), io_error);
    return held;
}

}  // namespace savrun::agents
