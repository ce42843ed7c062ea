// What removing an agent would touch: what Savrun keeps for it in the
// account, and the steps that uninstall its program, derived from where the
// program was found. The plan shown to the user and the removal carried out
// come from this one rule set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::setup {

namespace fs = std::filesystem;

// One uninstall step, in the order the removal runs them.
struct RemovalAction {
    enum class Kind { Winget, Npm, File, Dir, Kill };
    Kind kind;
    // Winget: the package id; npm: the package name; kill: the program name.
    std::string name;
    // File and dir: the path; npm: the prefix the package was installed into.
    fs::path path;

    friend bool operator==(const RemovalAction&, const RemovalAction&) = default;

    // {"kind", "path"} as plans show it; none for a kill step.
    std::optional<nlohmann::ordered_json> to_plan_item() const;
};

// {"kind": "key" | "profile" | "session", "path": text or null}.
struct RemovalPlanItem {
    std::string kind;
    std::optional<std::string> path;

    nlohmann::ordered_json to_json() const;
};

struct RemovalPlan {
    std::vector<RemovalAction> actions;
    // The program, when it lives where nothing here uninstalls it.
    std::optional<fs::path> manual;
    std::vector<RemovalPlanItem> savrun_items;
};

// Where the native installers put programs. The user's folder is
// USERPROFILE, else the home folder; the local application data is
// LOCALAPPDATA, else XDG_DATA_HOME, else <home>/.local/share. Of the
// variables only absolute paths in valid UTF-8 count; anything else is
// absent.
struct RemovalEnv {
    std::optional<fs::path> user_profile;
    std::optional<fs::path> local_app_data;

    static RemovalEnv from_process();
};

// The programs an Ollama uninstall stops first, in order.
inline constexpr std::string_view kOllamaPrograms[] = {"ollama app", "ollama"};

// <local app data>/Programs/Ollama.
fs::path ollama_install_dir(const fs::path& local_app_data);

// The name of the agent's profile folder; none for Antigravity and Ollama.
std::optional<std::string_view> removal_profile_name(core::AgentKind agent);

// A path as the user reads it (names that are not UTF-8 made readable).
std::string display_path(const fs::path& path);

// Never fails: a lookup that fails or finds nothing leaves its item out.
RemovalPlan build_removal_plan(core::AgentKind agent, const core::Identity& identity, const RemovalEnv& env);

// {"savrun", "uninstall", "manual", "installed"} for the signed-in account;
// the identity guard's error, checked before and after, otherwise.
Result<nlohmann::ordered_json> agent_remove_plan(core::AgentKind agent, const std::optional<core::Identity>& identity);

}  // namespace savrun::setup
