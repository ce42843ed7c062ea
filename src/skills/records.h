// Record folders: small JSON objects of the account kept one per file,
// "<id>.json", in a folder of the data folder ("propuestas/<user id>" for
// proposals, "skills-borradores/<user id>" for skill drafts). The native side
// reads only a record's id (its file name) and its createdAt (the order of
// the listing); the rest belongs to the front end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/pinned_dir.h"

namespace savrun::skills {

// 1 to 40 characters, each an ASCII digit or a letter a-f or A-F.
bool valid_record_id(std::string_view id);

// The ids one kind of record is made with: the Unix time in milliseconds in
// lower-case hexadecimal, then the low 16 bits of a counter as four hex
// digits. One per kind of record, shared by the whole process.
class RecordIds {
public:
    std::string next(std::uint64_t unix_ms);

private:
    std::atomic<std::uint32_t> counter_{0};
};

// The two counters, registered once by the shell.
struct RecordCounters {
    RecordIds proposals;
    RecordIds drafts;
};

// What differs between the kinds of record folder.
struct RecordKind {
    std::string_view folder;     // below the data folder
    std::uint64_t max_bytes;     // one record as compact JSON
    std::size_t max_records;     // ".json" entries in the folder
    // The codes of a value that is not an object, a record too long and a
    // full folder.
    std::string_view invalid_code, invalid_text;
    std::string_view too_long_code, too_long_text;
    std::string_view full_code, full_text;
    std::string_view missing_code;  // no data folder
};

// The record as the folder keeps it: compact, members of every object in
// ascending byte order of their keys.
std::string compact_record(const nlohmann::ordered_json& record);

// <data folder>/<kind.folder>/<user id>, both levels made when missing.
Result<core::PinnedDir> record_folder(const RecordKind& kind, std::string_view user_id);

// Every readable object of the folder with its id set, newest createdAt
// first; entries that cannot be read (too large, not a regular file, not a
// JSON object, a name outside the id rule) are left out.
Result<nlohmann::ordered_json> list_records(const RecordKind& kind, std::string_view user_id);

// The new record's id. The object check comes before the size check, the
// size check before the folder is touched, the count before the write. The
// file is created exclusively and read back: an existing record is never
// replaced.
Result<std::string> add_record(const RecordKind& kind, RecordIds& ids, const nlohmann::ordered_json& record,
                               std::string_view user_id);

// Removes "<id>.json"; a missing file counts as removed. The id is checked
// by the caller.
Result<void> remove_record(const RecordKind& kind, std::string_view id, std::string_view user_id);

// Stable ordering by createdAt, newest first: a createdAt that is not a
// JSON integer from 0 to 2^64-1 counts as 0.
void sort_by_created_at(nlohmann::ordered_json& records);

}  // namespace savrun::skills
