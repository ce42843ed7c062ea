/*
 * Keeps JSON objects one per file in an account's folder, and lists them by reading the files
 * back. The calls that work on files open the folder afresh through record_folder and act relative
 * to it, so no folder stays open between them; the id counter belongs to the caller. The file name
 * decides a record's id: listing writes it over any "id" stored inside the object. Adding checks
 * the value, its size and the folder's count before it looks for a free name.
 */
#include "skills/records/records.h"
#include "skills/records/records_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/json_limits.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills::records {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSuffix = ".json";
// Fresh ids tried when the one made names a file that is already there (a
// clock set back, another process): a record is never replaced.
constexpr int kIdAttempts = 8;

base::AppError coded(std::string_view code, std::string_view text) {
    return base::AppError(std::string(code), std::string(text));
}

Result<platform::FolderReader> read_folder(const core::PinnedDir& dir) {
    const auto* folder = TRY(dir.folder());
    auto reader = TRY(platform::FolderReader::open(*folder), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    return std::move(reader);
}

// The id of an entry named "<valid id>.json", else none.
std::optional<std::string_view> entry_id(std::string_view name) {
    if (!name.ends_with(kSuffix)) return std::nullopt;
    // "ab12.json" gives "ab12", while ".json" gives an empty id and is refused. The result is a
    // view into the entry's name and must not outlive it.
    const auto id = name.substr(0, name.size() - kSuffix.size());
    if (!valid_record_id(id)) return std::nullopt;
    return id;
}

std::uint64_t created_key(const Json& record) {
    const auto it = record.find("createdAt");
    // A fraction or a numeric string counts as 0 and so sorts last.
    if (it == record.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    // Cast directly, -1 would become the largest key and put the record first.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The allowed characters leave out dots and slashes, so an accepted id followed by ".json" is
// always a single file name.
bool valid_record_id(std::string_view id) {
    if (id.empty() || id.size() > 40) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string RecordIds::next(std::uint64_t unix_ms) {
    // Relaxed order is enough: callers need distinct values, and no other memory depends on the
    // counter.
    const std::uint32_t count = counter_.fetch_add(1, std::memory_order_relaxed);
    char text[32];
    // Time 255 with count 1 gives "ff0001". At most 16 + 4 digits are written, which fits both the
    // buffer and the 40-character id rule. The count repeats after 65,536 ids, and the time then
    // tells them apart.
    const int written = std::snprintf(text, sizeof text, "%llx%04x", static_cast<unsigned long long>(unix_ms),
                                      static_cast<unsigned>(count & 0xFFFFu));
    return std::string(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

// {"b":1,"a":2} is kept as {"a":2,"b":1}, whatever order the members arrived in. Strings must be
// valid UTF-8, or dump throws.
std::string compact_record(const Json& record) {
    // The map-ordered value sorts every object's members by their key bytes.
    return nlohmann::json(record).dump();
}

Result<core::PinnedDir> record_folder(const RecordKind& kind, std::string_view user_id) {
    // The data folder itself, under either backend.
    auto data = TRY(skills_data_dir(), [&](auto&& e) { return coded(kind.missing_code, e.message()); });
    auto dir = TRY(core::PinnedDir::open_root(data));
    TRY(dir.enter(kind.folder, true));
    TRY(dir.enter(user_id, true));
    return dir;
}

void sort_by_created_at(Json& records) {
    std::vector<std::pair<std::uint64_t, Json>> keyed;
    keyed.reserve(records.size());
    // The key is computed before the record's content moves: std::move is only a cast, and the
    // move itself happens inside emplace_back.
    for (auto& record : records) keyed.emplace_back(created_key(record), std::move(record));
    // Equal keys keep the order they came in: 5, 0, 9, 0 becomes 9, 5, 0, 0 with the two zeros
    // unswapped.
    std::ranges::stable_sort(keyed, std::greater<>(), &std::pair<std::uint64_t, Json>::first);
    records = Json::array();
    for (auto& [_, record] : keyed) records.push_back(std::move(record));
}

Result<Json> list_records(const RecordKind& kind, std::string_view user_id) {
    // Opening creates the folder, so an account without records gets an empty array, not an error.
    const auto dir = TRY(record_folder(kind, user_id));
    auto reader = TRY(read_folder(dir));
    Json out = Json::array();
    while (true) {
        // A failure of the listing itself ends the call, unlike a single unreadable file, which is
        // skipped below.
        auto next = TRY(reader.next(), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
        if (!next) break;
        const auto& entry = *next;
        const auto id = entry_id(entry.name);
        if (!id || entry.kind != platform::NodeKind::regular_file) continue;
        const auto bytes = dir.read_file(entry.name, kind.max_bytes);
        if (!bytes) continue;
        auto record = base::parse_json_bounded(*bytes);
        if (!record || !record->is_object()) continue;
        (*record)["id"] = std::string(*id);
        out.push_back(std::move(*record));
    }
    sort_by_created_at(out);
    return out;
}

Result<std::string> add_record(const RecordKind& kind, RecordIds& ids, const Json& record, std::string_view user_id) {
    if (!record.is_object()) return std::unexpected(coded(kind.invalid.code, kind.invalid.text));
    const std::string text = compact_record(record);
    // Measures the very text that is written, against the limit list_records reads with, so a
    // record accepted here is not too large to list.
    if (text.size() > kind.max_bytes) return std::unexpected(coded(kind.too_long.code, kind.too_long.text));

    const auto dir = TRY(record_folder(kind, user_id));
    {
        // Counted one entry at a time: a crowded folder is refused at the
        // limit, without its whole listing.
        auto reader = TRY(read_folder(dir));
        std::size_t count = 0;
        while (true) {
            auto next = TRY(reader.next(), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
            if (!next) break;
            // With a limit of 40, the 40th entry refuses the add, and 39 leave room for one more.
            // The suffix alone counts, so files that the listing leaves out take up room too.
            if ((next)->name.ends_with(kSuffix) && ++count >= kind.max_records)
                return std::unexpected(coded(kind.full.code, kind.full.text));
        }
    }

    const auto* folder = TRY(dir.folder());
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        // The time and the counter are both taken anew on each attempt.
        std::string id = ids.next(now_unix_ms());
        const std::string name = id + std::string(kSuffix);
        // A name already taken (a clock set back, another process) is
        // passed over for the next counter value: no record is replaced.
        const auto taken = platform::node_info_at(*folder, name);
        if (taken) continue;
        // Only "not found" shows the name to be free; after any other error that is unknown, so
        // the add stops.
        if (taken.error() != std::errc::no_such_file_or_directory)
            return std::unexpected(base::AppError::plain(base::io_error_text(taken.error())));
        // Created exclusively, read back, removed again on any failure.
        TRY(dir.write_new_verified(name, text, kind.max_bytes));
        return id;
    }
    // Reached only when every attempt met a taken name; a failed write has already returned its
    // own error.
    return std::unexpected(base::AppError::plain(base::io_error_text(std::make_error_code(std::errc::file_exists))));
}

Result<void> remove_record(const RecordKind& kind, std::string_view id, std::string_view user_id) {
    const auto dir = TRY(record_folder(kind, user_id));
    const std::string name = std::string(id) + std::string(kSuffix);
    const auto* folder = TRY(dir.folder());
    if (auto gone = platform::remove_at(*folder, name); !gone) {
        if (gone.error() == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(base::AppError::plain(base::io_error_text(gone.error())));
    }
    return {};
}

}  // namespace savrun::skills::records
