#include "skills/org_copies.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/encoding.h"
#include "base/json_repeats.h"
#include "base/text.h"
#include "core/account_hold.h"
#include "platform/folder_tree.h"
#include "platform/sha256.h"
#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

using core::PinnedDir;
using Json = nlohmann::json;

std::string state_name(std::string_view slug) { return std::string(slug) + ".json"; }

std::string sha256_hex(std::string_view bytes) {
    const auto digest = platform::sha256_digest(bytes);
    return base::to_hex(digest);
}

std::unexpected<base::AppError> io_failure(const std::error_code& err) {
    return std::unexpected(base::AppError::plain(base::io_error_text(err)));
}

// The account's organization root, pinned.
Result<PinnedDir> org_root(std::string_view user_id) { return PinnedDir::open_root(TRY(org_skills_dir(user_id))); }

struct StoredState {
    std::string updated_at;
    std::vector<std::pair<std::vector<std::string>, std::string>> files;
};

bool read_parts(const Json& value, std::vector<std::string>& parts) {
    if (!value.is_array()) return false;
    for (const auto& part : value) {
        if (!part.is_string()) return false;
        parts.push_back(part.get<std::string>());
    }
    return true;
}

// Exactly a state object (or the pair [updated_at, files]); none otherwise.
std::optional<StoredState> parse_state(std::string_view text) {
    const auto noted = base::parse_json_noting_repeats(text);
    if (!noted || !noted->repeated.empty()) return std::nullopt;
    const Json* parsed = &noted->value;
    const Json* updated_at = nullptr;
    const Json* files = nullptr;
    if (parsed->is_object()) {
        if (parsed->size() != 2 || !parsed->contains("updated_at") || !parsed->contains("files")) return std::nullopt;
        updated_at = &(*parsed)["updated_at"];
        files = &(*parsed)["files"];
    } else if (parsed->is_array() && parsed->size() == 2) {
        updated_at = &(*parsed)[0];
        files = &(*parsed)[1];
    } else {
        return std::nullopt;
    }
    if (!updated_at->is_string() || !files->is_array()) return std::nullopt;
    StoredState state{updated_at->get<std::string>(), {}};
    for (const auto& element : *files) {
        if (!element.is_array() || element.size() != 2 || !element[1].is_string()) return std::nullopt;
        std::vector<std::string> parts;
        if (!read_parts(element[0], parts)) return std::nullopt;
        state.files.emplace_back(std::move(parts), element[1].get<std::string>());
    }
    return state;
}

std::string joined(const std::vector<std::string>& parts) { return org_file_path(OrgFile{parts, {}}); }

bool copy_is_current(std::string_view user_id, const OrgVersion& row) {
    auto root = org_root(user_id);
    auto state_dir = org_state_dir(user_id, row.org_id);
    if (!root || !state_dir) return false;
    const auto text = state_dir->read_file(state_name(row.slug), kOrgStateMaxBytes);
    if (!text) return false;
    const auto state = parse_state(*text);
    if (!state || state->updated_at != row.updated_at) return false;
    if (state->files.empty() || state->files.size() > kSkillMaxFiles) return false;

    std::vector<std::string> paths;
    for (const auto& [parts, digest] : state->files) paths.push_back(joined(parts));
    std::ranges::sort(paths);
    if (std::ranges::adjacent_find(paths) != paths.end()) return false;
    if (!std::ranges::binary_search(paths, std::string(kManifestName))) return false;

    if (!root->enter(row.org_id, false) || !root->enter(row.slug, false)) return false;
    const auto listed = list_skill_files(*root);
    if (!listed || listed->size() != paths.size()) return false;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if ((*listed)[i].path != paths[i]) return false;

    for (const auto& [parts, digest] : state->files) {
        if (parts.empty() || parts.size() > kSkillMaxDepth) return false;
        const auto bytes = read_skill_file(*root, parts);
        if (!bytes || sha256_hex(*bytes) != digest) return false;
    }
    return true;
}

// Writes the state file, putting aside whatever non-file took its name
// (a FIFO, a link): the state folder is this sync's own.
Result<void> write_state(const PinnedDir& state_dir, std::string_view slug, std::string_view text) {
    const std::string name = state_name(slug);
    if (state_dir.write_file(name, text, kOrgStateMaxBytes)) return {};
    ignore_failure(state_dir.delete_file(name), "the second write's failure is the answer");
    return state_dir.write_file(name, text, kOrgStateMaxBytes);
}

// A payload that names one path twice, or a file where another needs a
// folder, could only fail half-way through its writing: it is refused
// before anything is touched, so the old copy stays.
Result<void> check_paths_apart(const std::vector<OrgFile>& files) {
    std::set<std::string> paths;
    std::set<std::string> folders;
    for (const auto& file : files) {
        std::string folder;
        for (std::size_t i = 0; i + 1 < file.parts.size(); ++i) {
            folder += (i ? "/" : "") + file.parts[i];
            folders.insert(folder);
        }
        std::string path = org_file_path(file);
        if (!paths.insert(path).second)
            return std::unexpected(base::AppError::plain("Ruta repetida en la skill: " + path));
    }
    for (const auto& path : paths)
        if (folders.contains(path)) return std::unexpected(base::AppError::plain("Ruta repetida en la skill: " + path));
    return {};
}

Result<std::vector<std::string>> folder_names(const PinnedDir& dir) {
    const auto* fd = TRY(dir.folder());
    auto entries = platform::list_folder(*fd);
    if (!entries) return io_failure(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace

Result<void> write_org_files(PinnedDir& copy, const std::vector<OrgFile>& files) {
    for (const auto& file : files) {
        std::size_t entered = 0;
        const auto written = [&]() -> Result<void> {
            for (std::size_t i = 0; i + 1 < file.parts.size(); ++i) {
                TRY(copy.enter(file.parts[i], true));
                ++entered;
            }
            TRY(copy.write_new_verified(file.parts.back(), file.bytes, kSkillMaxBytes));
            return {};
        }();
        for (; entered > 0; --entered) copy.leave();
        TRY(written);
    }
    return {};
}

Result<PinnedDir> org_state_dir(std::string_view user_id, std::string_view org_id) {
    auto dir = TRY(PinnedDir::open_root(TRY(skills_data_dir())));
    TRY(dir.enter("skills-org-state-v1", true));
    TRY(dir.enter(user_id, true));
    TRY(dir.enter(org_id, true));
    return dir;
}

std::string org_state_text(std::string_view updated_at, const std::vector<OrgFile>& files) {
    Json entries = Json::array();
    for (const auto& file : files) entries.push_back(Json::array({file.parts, sha256_hex(file.bytes)}));
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["updated_at"] = updated_at;
    state["files"] = std::move(entries);
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<bool> org_copy_is_current(const core::Identity& identity, const OrgVersion& row) {
    const auto hold = TRY(core::AccountHold::acquire(identity));
    return copy_is_current(identity.user_id, row);
}

Result<void> commit_org_skill(const core::Identity& identity, const OrgVersion& row, const std::vector<OrgFile>& files) {
    const auto hold = TRY(core::AccountHold::acquire(identity));
    const std::string state = org_state_text(row.updated_at, files);
    if (state.size() > kOrgStateMaxBytes)
        return std::unexpected(base::AppError("SKILLS_STATE_TOO_LARGE", "Estado de skill demasiado grande"));
    TRY(check_paths_apart(files));
    const auto state_dir = TRY(org_state_dir(identity.user_id, row.org_id));
    TRY(write_state(state_dir, row.slug, "{}"));

    auto copy = TRY(org_root(identity.user_id));
    TRY(copy.enter(row.org_id, true));
    const auto* org_fd = TRY(copy.folder());
    if (platform::node_info_at(*org_fd, row.slug)) TRY(remove_pinned_tree(copy, row.slug));
    TRY(copy.enter(row.slug, true));
    TRY(write_org_files(copy, files));
    return write_state(state_dir, row.slug, state);
}

Result<void> prune_org_skills(const core::Identity& identity, const std::vector<OrgVersion>& keep) {
    const auto hold = TRY(core::AccountHold::acquire(identity));
    std::set<std::pair<std::string_view, std::string_view>> kept;
    for (const auto& row : keep) kept.emplace(row.org_id, row.slug);

    auto root = TRY(org_root(identity.user_id));
    for (const auto& org : TRY(folder_names(root))) {
        if (!core::is_uuid_text(org)) continue;
        TRY(root.enter(org, false));
        const auto children = folder_names(root);
        if (!children) {
            root.leave();
            return std::unexpected(children.error());
        }
        for (const auto& child : *children) {
            if (kept.contains({org, child})) continue;
            if (auto removed = remove_pinned_tree(root, child); !removed) {
                root.leave();
                return std::unexpected(removed.error());
            }
        }
        root.leave();
        const auto* fd = TRY(root.folder());
        ignore_failure(platform::remove_empty_folder_at(*fd, org), "a folder that still holds copies stays");
    }
    return {};
}

}  // namespace savrun::skills
