#include "skills/org_commands.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json_repeats.h"
#include "core/pinned_dir.h"
#include "core/account_hold.h"
#include "platform/pinned_fs.h"
#include "skills/org_files.h"
#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

using Json = nlohmann::json;

// Bounds on what the backend may answer: a list of versions, a skill whose
// files column holds at most 7,000,000 bytes.
constexpr std::size_t kListMaxBytes = 16 * 1024 * 1024;
constexpr std::size_t kDownloadMaxBytes = 8 * 1024 * 1024;

base::AppError list_invalid(std::string_view why) {
    return base::AppError("SKILLS_LIST_INVALID", fmt::format("Lista de skills inválida: {}", why)).param("motivo", why);
}
base::AppError identity_invalid() {
    return base::AppError("SKILLS_LIST_IDENTITY_INVALID", "Lista de skills con identidad o versión inválida");
}

bool slug_pattern(std::string_view slug) {
    if (slug.empty() || slug.size() > 64) return false;
    for (std::size_t i = 0; i < slug.size(); ++i) {
        const char c = slug[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || c != '-')) return false;
    }
    return true;
}

// Digits at [from, from + count) of the text, as a number; none otherwise.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// 2025-03-01T09:15:00[.ffffff](Z|±hh:mm), a real date and time.
bool is_timestamp(std::string_view text) {
    if (text.size() < 20 || text.size() > 64) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return false;
    if (*year == 0 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return false;
    if (*hour > 23 || *minute > 59 || *second > 59) return false;
    std::size_t pos = 19;
    if (text[pos] == '.') {
        std::size_t count = 0;
        while (pos + 1 + count < text.size() && text[pos + 1 + count] >= '0' && text[pos + 1 + count] <= '9') ++count;
        if (count < 1 || count > 6) return false;
        pos += 1 + count;
    }
    const std::string_view zone = text.substr(pos);
    if (zone == "Z") return true;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
    const auto zone_hours = digits(zone, 1, 2), zone_minutes = digits(zone, 4, 2);
    return zone_hours && zone_minutes && *zone_hours <= 23 && *zone_minutes <= 59;
}

// A row of the list: an object with the three string members, or the
// three strings in that order.
Result<OrgVersion> read_version(const Json& element, std::size_t index) {
    static constexpr std::array<const char*, 3> kKeys = {"org_id", "slug", "updated_at"};
    std::array<std::string, 3> values;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const Json* value = nullptr;
        if (element.is_object()) {
            const auto found = element.find(kKeys[i]);
            if (found == element.end())
                return std::unexpected(list_invalid(fmt::format("falta \"{}\" en la fila {}", kKeys[i], index + 1)));
            value = &*found;
        } else if (element.is_array() && element.size() == 3) {
            value = &element[i];
        } else {
            return std::unexpected(list_invalid(fmt::format("la fila {} no es un objeto", index + 1)));
        }
        if (!value->is_string())
            return std::unexpected(
                list_invalid(fmt::format("\"{}\" de la fila {} no es un texto", kKeys[i], index + 1)));
        values[i] = value->get<std::string>();
    }
    return OrgVersion{std::move(values[0]), std::move(values[1]), std::move(values[2])};
}

// A 2xx body read within the bounds (size, nesting, no repeated member), or
// none.
std::optional<Json> read_answer(std::string_view body, std::size_t max_bytes) {
    if (body.size() > max_bytes) return std::nullopt;
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json(nullptr);
    auto parsed = base::parse_json_noting_repeats(body);
    if (!parsed || !parsed->repeated.empty()) return std::nullopt;
    return std::move(parsed->value);
}

OrgRequest table_request(const core::Identity& identity, std::string method, std::string query,
                         std::optional<Json> body = std::nullopt) {
    return OrgRequest{identity, std::move(method), std::string(kOrgSkillsTable), std::move(query), std::move(body)};
}

// One listed skill downloaded, checked and committed.
Result<void> download_and_commit(const OrgBackend& backend, const core::Identity& identity, const OrgVersion& row) {
    const auto reply = TRY(backend(table_request(identity, "GET", org_download_query(row))));
    TRY(core::require_identity(identity));
    if (reply.body.size() > kDownloadMaxBytes)
        return std::unexpected(base::AppError("SKILLS_ORG_TOO_LARGE", "Skill de organización de más de 5 MB"));
    const auto answer = read_answer(reply.body, kDownloadMaxBytes);
    if (!answer || !answer->is_array() || answer->size() != 1)
        return std::unexpected(
            base::AppError("SKILLS_VERSION_CHANGED", "La versión de la skill cambió durante la descarga"));
    const Json& element = (*answer)[0];
    const auto same = [&](const char* key, const std::string& expected) {
        const auto found = element.find(key);
        return found != element.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
    };
    if (reply.status != 200 || !element.is_object() || !same("org_id", row.org_id) || !same("slug", row.slug) ||
        !same("updated_at", row.updated_at))
        return std::unexpected(
            base::AppError("SKILLS_VERSION_MISMATCH", "La versión de la skill no corresponde al contenido descargado"));
    const auto files_member = element.find("files");
    const auto files = TRY(validate_org_files(files_member == element.end() ? Json(nullptr) : *files_member));
    return commit_org_skill(identity, row, files);
}

base::AppError org_invalid() { return base::AppError("SKILLS_ORG_INVALID", "Organización no válida"); }
base::AppError id_invalid() { return base::AppError("SKILLS_ID_INVALID", "Skill no válida"); }

bool is_own_slug(std::string_view slug) { return !slug.empty() && skill_slug(slug) == slug; }

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(const std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size(); ++pos) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, pos);
}

// The row a publish sends: the skill's manifest fields and every file.
Result<Json> publish_payload(const core::Identity& account, const std::string& org, const std::string& scope,
                             const std::string& slug, const std::optional<std::string>& dir) {
    const auto hold = TRY(core::AccountHold::acquire(account));
    auto skill = TRY(skill_scope_root(scope, dir, account.user_id));
    TRY(skill.enter(slug, false));
    const auto manifest = parse_skill_manifest(TRY(read_skill_md(skill)));
    Json files = Json::array();
    for (const auto& file : TRY(list_skill_files(skill))) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto slash = file.path.find('/', start);
            parts.push_back(file.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        const auto bytes = TRY(read_skill_file(skill, parts));
        files.push_back({{"path", file.path}, {"b64", base::base64_encode(bytes)}});
    }
    Json payload = Json::object();
    payload["org_id"] = org;
    payload["slug"] = slug;
    payload["updated_by"] = account.user_id;
    payload["name"] = manifest.name.value_or(slug);
    payload["description"] = first_scalars(manifest.description.value_or(""), 1000);
    payload["agents"] = manifest.agents.value_or(default_skill_agents());
    payload["files"] = std::move(files);
    return payload;
}

}  // namespace

std::shared_ptr<void> OrgSkillSyncs::enter(const std::string& user_id) {
    {
        std::lock_guard lock(running_->mutex);
        if (!running_->users.insert(user_id).second) return nullptr;
    }
    struct Registration {
        std::shared_ptr<Running> running;
        std::string user_id;
        ~Registration() {
            std::lock_guard lock(running->mutex);
            running->users.erase(user_id);
        }
    };
    return std::shared_ptr<Registration>(new Registration{running_, user_id});
}

Result<OrgList> validate_org_list(std::uint16_t status, std::string_view body,
                                  const std::optional<std::string>& content_range) {
    if (body.size() > kListMaxBytes) return std::unexpected(list_invalid("respuesta de más de 16 MiB"));
    const auto answer = read_answer(body, kListMaxBytes);
    if (!answer) return std::unexpected(list_invalid("JSON no válido, demasiado anidado o con miembros repetidos"));
    if (!answer->is_array()) return std::unexpected(list_invalid("no es una lista"));

    std::vector<OrgVersion> read;
    read.reserve(answer->size());
    for (std::size_t i = 0; i < answer->size(); ++i) read.push_back(TRY(read_version((*answer)[i], i)));

    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& row : read) {
        if (!core::is_lower_uuid_text(row.org_id)) return std::unexpected(identity_invalid());
        if (row.slug.empty() || row.slug.size() > 160) return std::unexpected(identity_invalid());
        if (skill_slug(row.slug) != row.slug && !slug_pattern(row.slug)) return std::unexpected(identity_invalid());
        if (!is_timestamp(row.updated_at)) return std::unexpected(identity_invalid());
        if (!seen.emplace(row.org_id, row.slug).second)
            return std::unexpected(base::AppError("SKILLS_LIST_DUPLICATES", "Lista de skills con duplicados"));
    }

    const std::string proof =
        read.empty() ? std::string("*/0") : fmt::format("0-{}/{}", read.size() - 1, read.size());
    OrgList list;
    list.complete = status == 200 && content_range && *content_range == proof;
    for (auto& row : read)
        if (skill_slug(row.slug) == row.slug && core::validate_path_component(row.slug))
            list.rows.push_back(std::move(row));
    return list;
}

std::string org_download_query(const OrgVersion& row) {
    return fmt::format("select={}&org_id={}&slug={}&updated_at={}", base::percent_encode("org_id,slug,updated_at,files"),
                       base::percent_encode("eq." + row.org_id), base::percent_encode("eq." + row.slug),
                       base::percent_encode("eq." + row.updated_at));
}

Result<nlohmann::ordered_json> org_skills_sync(OrgSkillSyncs& syncs, const OrgBackend& backend,
                             const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    const auto token = syncs.enter(account.user_id);
    if (!token)
        return std::unexpected(
            base::AppError("SKILLS_SYNC_RUNNING", "Ya hay una sincronización de skills de esta cuenta en curso"));
    TRY(core::require_identity(account));

    auto request = table_request(account, "GET", "select=org_id,slug,updated_at&order=org_id.asc,slug.asc");
    request.count = true;
    const auto reply = TRY(backend(request));
    TRY(core::require_identity(account));
    const auto list = TRY(validate_org_list(reply.status, reply.body, reply.content_range));

    std::vector<std::string> failures;
    for (const auto& row : list.rows) {
        if (TRY(org_copy_is_current(account, row))) continue;
        const auto done = download_and_commit(backend, account, row);
        if (done) continue;
        const std::string text = done.error().into_string();
        if (text.find("SKILLS_PATH_DENIED") != std::string::npos)
            fmt::print(stderr, "Skill de organización omitida ({}): {}\n", row.slug, text);
        else
            failures.push_back(fmt::format("{}: {}", row.slug, text));
    }
    TRY(core::require_identity(account));

    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
        return std::unexpected(
            base::AppError::plain(fmt::format("Algunas skills de organización no se pudieron bajar: {}", joined)));
    }
    if (!list.complete)
        return std::unexpected(base::AppError::plain(
            "Lista de skills incompleta o sin prueba de integridad; se conservan las copias locales"));
    TRY(prune_org_skills(account, list.rows));
    return nlohmann::ordered_json(list.rows.size());
}

}  // namespace savrun::skills

namespace savrun::skills {

Result<nlohmann::ordered_json> org_skill_publish(const OrgBackend& backend, const std::string& org,
                                                 const std::string& id, const std::optional<std::string>& dir,
                                                 const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (!core::is_uuid_text(org)) return std::unexpected(org_invalid());
    const auto colon = id.find(':');
    if (colon == std::string::npos) return std::unexpected(id_invalid());
    const std::string scope = id.substr(0, colon);
    const std::string slug = id.substr(colon + 1);
    if ((scope != "me" && scope != "team") || !is_own_slug(slug)) return std::unexpected(id_invalid());
    auto payload = TRY(publish_payload(account, org, scope, slug, dir));

    const auto found = TRY(backend(table_request(account, "GET", fmt::format("select=id&org_id=eq.{}&slug=eq.{}", org, slug))));
    const auto rows = read_answer(found.body, kDownloadMaxBytes);
    std::optional<std::string> row_id;
    if (rows && rows->is_array() && !rows->empty() && (*rows)[0].is_object()) {
        const auto member = (*rows)[0].find("id");
        if (member != (*rows)[0].end() && member->is_string()) row_id = member->get<std::string>();
    }
    // The backend's id goes into the filter as one value, whatever it holds.
    const auto written = TRY(row_id ? backend(table_request(account, "PATCH", "id=eq." + base::percent_encode(*row_id),
                                                            std::move(payload)))
                                    : backend(table_request(account, "POST", "", std::move(payload))));
    const auto answer = read_answer(written.body, kDownloadMaxBytes);
    if (answer && answer->is_array() && answer->empty())
        return std::unexpected(base::AppError::plain("Solo un administrador de la organización puede publicar skills"));
    return nullptr;
}

Result<nlohmann::ordered_json> org_skill_keep(const OrgBackend& backend, const std::string& org,
                                              const std::string& slug, const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (!core::is_uuid_text(org)) return std::unexpected(org_invalid());
    if (!is_own_slug(slug)) return std::unexpected(id_invalid());
    const auto reply =
        TRY(backend(table_request(account, "GET", fmt::format("select=files&org_id=eq.{}&slug=eq.{}", org, slug))));
    const auto rows = read_answer(reply.body, kDownloadMaxBytes);
    if (!rows || !rows->is_array() || rows->empty())
        return std::unexpected(base::AppError("SKILLS_ORG_GONE", "Esa skill ya no está en la organización"));
    const Json& first = (*rows)[0];
    const auto member = first.is_object() ? first.find("files") : first.end();
    const auto files = TRY(validate_org_files(member == first.end() ? Json(nullptr) : *member));

    const auto hold = TRY(core::AccountHold::acquire(account));
    auto root = TRY(skill_scope_root("me", std::nullopt, account.user_id));
    const auto* root_fd = TRY(root.folder());
    if (platform::node_info_at(*root_fd, slug)) return nlohmann::ordered_json(false);
    // A new folder of its own: one made meanwhile by anyone else is not ours.
    if (auto made = platform::make_folder_at(*root_fd, slug); !made) {
        if (made.error() == std::errc::file_exists) return nlohmann::ordered_json(false);
        return std::unexpected(base::AppError::plain(base::io_error_text(made.error())));
    }
    const auto written = [&]() -> Result<void> {
        TRY(root.enter(slug, false));
        const auto done = write_org_files(root, files);
        root.leave();
        return done;
    }();
    if (written) return nlohmann::ordered_json(true);
    // Half a skill would block the name for good: what was made goes.
    ignore_failure(root.remove_tree(slug, kSkillMaxDepth), "the write's failure is the answer");
    return std::unexpected(written.error());
}

}  // namespace savrun::skills
