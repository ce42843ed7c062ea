#include "agents/run_skills.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "skills/skills.h"

namespace savrun::agents {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The id as the refusals show it: without control characters, at most 64
// characters.
std::string shown_id(std::string_view id) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < id.size() && count < 64;) {
        const auto cp = base::utf8_next(id, pos);
        if (!cp) {
            ++pos;
            base::append_utf8(out, 0xFFFD);
            ++count;
            continue;
        }
        if (is_control(*cp)) continue;
        base::append_utf8(out, *cp);
        ++count;
    }
    return out;
}

bool is_team_skill_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || !(id.front() >= 'a' && id.front() <= 'z')) return false;
    bool part_empty = true;
    for (char c : id) {
        if (c == '-') {
            if (part_empty) return false;
            part_empty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            part_empty = false;
        } else {
            return false;
        }
    }
    return !part_empty;
}

Result<void> refuse(std::string text) { return std::unexpected(base::AppError::plain(std::move(text))); }

}  // namespace

Result<void> validate_team_skills(const TeamGrant& grant) {
    if (grant.skills.size() > kMaxTeamSkills) return refuse("Un agente de equipo recibe como máximo 100 skills.");
    std::set<std::string_view> seen;
    std::uint64_t total = 0;
    for (const auto& skill : grant.skills) {
        const auto shown = shown_id(skill.id);
        if (!is_team_skill_id(skill.id))
            return refuse(fmt::format(
                "La skill «{}» no tiene un id válido (minúsculas, números y guiones, hasta 64 caracteres).", shown));
        if (!seen.insert(skill.id).second) return refuse(fmt::format("La skill «{}» viene repetida.", shown));
        if (skill.content.size() > kTeamSkillMaxBytes)
            return refuse(fmt::format("La skill «{}» pesa más de 1048576 bytes.", shown));
        total += skill.content.size();
    }
    if (total > kTeamSkillsMaxBytes) return refuse("Las skills del agente pesan más de 20000000 bytes en total.");
    return {};
}

Result<std::vector<ResolvedSkill>> resolve_private_skills(std::span<const std::string> entries,
                                                          core::AgentKind agent, const core::Identity& identity) {
    std::shared_lock account(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());

    const std::string_view agent_id = core::agent_name(agent);
    std::vector<ResolvedSkill> resolved;
    std::set<std::string> accepted;
    for (const auto& entry : entries.first(std::min(entries.size(), kMaxPrivateSkills))) {
        if (entry.size() <= 2) continue;
        std::string root;
        std::string name;
        if (entry.starts_with("me:")) {
            auto dir = skills::account_skills_dir(identity.user_id);
            if (!dir) continue;
            root = std::move(*dir);
            name = entry.substr(3);
        } else if (entry.starts_with("org:")) {
            const auto colon = entry.find(':', 4);
            if (colon == std::string::npos) continue;
            const std::string_view org = std::string_view(entry).substr(4, colon - 4);
            if (!core::is_uuid_text(org)) continue;
            auto dir = skills::org_skills_dir(identity.user_id);
            if (!dir) continue;
            root = *dir + "/" + std::string(org);
            name = entry.substr(colon + 1);
        } else {
            continue;
        }
        if (name.empty() || skills::skill_slug(name) != name) continue;
        if (accepted.contains(name)) continue;
        const std::string folder = root + "/" + name;
        auto skill = skills::load_skill_entry(folder, "me", "savrun-skill:");
        if (!skill) continue;
        if (std::ranges::find(skill->agents, agent_id) == skill->agents.end()) continue;
        accepted.insert(name);
        resolved.push_back({name, skill->name, skill->description, folder});
    }
    return resolved;
}

}  // namespace savrun::agents
