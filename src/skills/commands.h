// The skill commands of the front end: list, read, save, patch and remove
// the account's and the open project's skills. Each checks the identity,
// then holds the current account for its file work, so that an account
// change waits for it and files of an account no longer current are never
// touched. Organization copies are listed, never written here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command_row.h"
#include "core/identity.h"

namespace savrun::skills {

// The account's skills, then the project's (`dir`; none when null or
// empty), then the organization copies: [{id, name, description, agents,
// scope, org (organization copies only), agentPath, files: [[path, size]]}].
Result<nlohmann::ordered_json> skills_list(const std::optional<std::string>& dir,
                                           const std::optional<core::Identity>& identity);

// The instructions (SKILL.md after its front matter) of "me:<slug>",
// "team:<slug>" or, read only, an organization copy "org:<org id>:<slug>".
Result<nlohmann::ordered_json> skill_read(const std::optional<std::string>& dir, const std::string& id,
                                          const std::optional<core::Identity>& identity);

// null. A new skill in a new folder named by the name's slug; an existing
// folder of that name is never written into.
Result<nlohmann::ordered_json> skill_save(const std::optional<std::string>& dir, const std::string& scope,
                                          const std::string& name, const std::string& description,
                                          const std::string& body, const std::vector<std::string>& agents,
                                          const std::optional<core::Identity>& identity);

// null. New description and instructions, the stored name and agents kept;
// SKILL.md is replaced in one step and is never missing.
Result<nlohmann::ordered_json> skill_patch(const std::optional<std::string>& dir, const std::string& id,
                                           const std::string& description, const std::string& body,
                                           const std::optional<core::Identity>& identity);

// null. The skill's folder and everything in it; a skill over the limits or
// holding a link is refused before anything is deleted.
Result<nlohmann::ordered_json> skill_remove(const std::optional<std::string>& dir, const std::string& id,
                                            const std::optional<core::Identity>& identity);

// {name, description, files: [[path, size]]} of the folder's SKILL.md (the folder's own name when
// the manifest has none; description null when missing). Nothing is written.
// Savrun's own data folder is refused, except the account's own skills.
Result<nlohmann::ordered_json> skill_import_preview(const std::string& source,
                                                    const std::optional<core::Identity>& identity);

// null. A copy of the source folder as a new skill of the scope, named by
// the name's slug; its SKILL.md gets the given name, description and agents
// over the source's instructions, every other file is copied as it is. The
// whole copy is read and checked before anything is written, and a failed
// write leaves no partial skill behind.
Result<nlohmann::ordered_json> skill_import(const std::optional<std::string>& dir, const std::string& scope,
                                            const std::string& source, const std::string& name,
                                            const std::string& description, const std::vector<std::string>& agents,
                                            const std::optional<core::Identity>& identity);

// null once the identity checks; organization skills have a sync of their own.
Result<nlohmann::ordered_json> skills_sync(const std::string& dir, const std::optional<core::Identity>& identity);

// The host's folder chooser as the Dornell picks reach it, which the shell
// registers: the one folder chosen, none when cancelled.
struct FolderChooser {
    std::function<std::optional<std::string>()> choose;
};

// fn's answer; an exception leaving it becomes `failure`.
template <class Fn>
Result<nlohmann::ordered_json> on_abnormal_end(const base::AppError& failure, Fn&& fn) {
    try {
        return Result<nlohmann::ordered_json>(std::forward<Fn>(fn)());
    } catch (...) {
        return std::unexpected(failure);
    }
}

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::skills
