// A run's private folder: files given to an agent that must not land in the
// project (an agent team's SKILL.md texts, copies of cited results and of
// the account's skills, the prompt of a Muse Code run).
//
// It lives in the system's temporary folder as "savrun-privado-" followed by
// 32 random lower-case hexadecimal digits, made 0700 by this process (an
// existing folder of that name is never used, since the temporary folder is
// shared with other users); its files are created new, 0600, without
// following links. Every folder and file is reached through pinned folder
// descriptors, held open while the run lasts, and removed when the run ends:
// what the agent added there and left behind stays.
//
// Thread use: one workspace belongs to the one run that made it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/team_grant.h"
#include "base/error.h"
#include "core/pinned_dir.h"

namespace savrun::agents {

inline constexpr std::string_view kPrivateWorkspacePrefix = "savrun-privado-";
inline constexpr std::string_view kPrivatePromptPrefix = "savrun-muse-";
// Per SKILL.md written into the workspace.
inline constexpr std::size_t kWorkspaceSkillLimit = 1'048'576;
// Characters of team skills inlined into one agent's instructions.
inline constexpr std::size_t kInlineSkillsLimit = 20'000;
// What comes before a SKILL.md's inlined contents.
inline constexpr std::string_view kInlineSkillHeader =
    "\n  Contenido de su SKILL.md (los demás archivos que cite no están disponibles para ti):\n\n";

class PrivateWorkspace {
public:
    struct File {
        std::string relative;  // "/"-separated, below the workspace
        platform::UniqueFd handle;
    };
    struct Folder {
        std::string relative;
        core::PinnedDir dir;
    };

    PrivateWorkspace(std::string path, core::PinnedDir root) : path_(std::move(path)), root_(std::move(root)) {}
    PrivateWorkspace(PrivateWorkspace&& other) noexcept;
    PrivateWorkspace& operator=(PrivateWorkspace&&) = delete;
    PrivateWorkspace(const PrivateWorkspace&) = delete;
    PrivateWorkspace& operator=(const PrivateWorkspace&) = delete;
    // Releases what is still held (see release).
    ~PrivateWorkspace();

    const std::string& path() const { return path_; }
    const core::PinnedDir& root() const { return root_; }
    const std::vector<File>& files() const { return files_; }
    const std::vector<Folder>& folders() const { return folders_; }

    // The description of the contents for the agent; the copies that fill
    // the workspace add their sections, the preparation appends it to the
    // prompt.
    std::string& text() { return text_; }
    const std::string& text() const { return text_; }

    void add_file(std::string relative, platform::UniqueFd handle);
    void add_folder(std::string relative, core::PinnedDir dir);

    // Deletes the recorded files, then the recorded folders deepest first,
    // then the workspace folder, each only while empty; every failure is
    // ignored. Runs once; later calls do nothing.
    void release();

private:
    std::string path_;
    core::PinnedDir root_;
    std::vector<File> files_;
    std::vector<Folder> folders_;
    std::string text_;
    bool released_ = false;
};

// A new empty workspace beside nothing of the project's: a temporary folder
// inside the project (or equal to it, letter case aside) is refused with
// WORKSPACE_TEMP_INSIDE_PROJECT before anything is created.
Result<PrivateWorkspace> create_private_workspace(std::string_view project_dir);

// Writes each skill as "skill-<id>/SKILL.md" (new, read back and compared,
// at most kWorkspaceSkillLimit bytes) and answers one line per skill naming
// it and its file; with `inline_contents`, the lines also carry the
// contents, up to kInlineSkillsLimit characters in all.
Result<std::vector<std::string>> place_team_skills(PrivateWorkspace& workspace,
                                                   std::span<const TeamSkill> skills, bool inline_contents);

// Writes the text into a new file "savrun-muse-<32 hex>.txt" in the
// temporary folder and answers its path; the caller deletes it.
Result<std::string> write_private_prompt_file(std::string_view text);

}  // namespace savrun::agents
