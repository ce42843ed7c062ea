#include "workspace/commands.h"

#include <algorithm>

#include "core/data_dir.h"
#include "core/task_runtime.h"
#include "workspace/git_info.h"
#include "workspace/git_photo.h"

namespace savrun::workspace {

namespace {

// The account check before and after a blocking job; the second check's
// failure replaces whatever the job answered.
template <class Job>
Result<nlohmann::ordered_json> for_account(const std::optional<core::Identity>& identity, Job job) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    Result<nlohmann::ordered_json> outcome = core::TaskRuntime::shared().spawn_blocking(std::move(job)).get();
    SAVRUN_TRY_VOID(core::require_identity(account));
    return outcome;
}

}  // namespace

TextResult<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    const auto& user = account.user_id;
    const bool plain = std::all_of(user.begin(), user.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return std::unexpected(base::AppError::from_text("WORKSPACE_ACCOUNT_INVALID", "Cuenta no válida"));
    auto anchor = core::env_file_path();
    if (!anchor || anchor->parent_path().empty())
        return std::unexpected(base::AppError::from_text("WORKSPACE_DATA_DIR_MISSING",
                                                         "No se encontró la carpeta de datos de Savrun"));
    const auto folder = anchor->parent_path() / "chats" / user;
    if (auto ec = core::create_private_dir(folder))
        return std::unexpected("No se pudo preparar la carpeta de chats: " + base::io_error_text(ec));
    return nlohmann::ordered_json(folder.string());
}

Result<nlohmann::ordered_json> git_info(const std::string& dir, const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir] { return read_repo_info(dir); });
}

Result<nlohmann::ordered_json> git_switch(const std::string& dir, const std::string& name,
                                          const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir, name]() -> Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(SAVRUN_TRY(switch_branch(dir, name)));
    });
}

Result<nlohmann::ordered_json> git_snapshot(const std::string& dir, const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir]() -> Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(photo_text(SAVRUN_TRY(take_project_photo(dir))));
    });
}

Result<nlohmann::ordered_json> git_changes(const std::string& dir, const std::string& tree,
                                           const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir, tree]() -> Result<nlohmann::ordered_json> {
        const auto before = SAVRUN_TRY(read_photo_text(tree));
        const auto after = SAVRUN_TRY(take_project_photo(dir));
        return nlohmann::ordered_json(photo_changes(before, after));
    });
}

Result<nlohmann::ordered_json> git_commit(const std::string& dir, const std::string& message,
                                          const std::optional<std::vector<std::string>>& files,
                                          const std::optional<core::Identity>& identity, const CommitSeam& seam) {
    return for_account(identity, [dir, message, files, seam]() -> Result<nlohmann::ordered_json> {
        const auto hash = SAVRUN_TRY(commit_files(dir, message, files, seam));
        return hash ? nlohmann::ordered_json(*hash) : nlohmann::ordered_json(nullptr);
    });
}

}  // namespace savrun::workspace
