// The parts of the proposal and draft records (skills/records/records.h) that only the
// skills code and its tests use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "skills/records/records.h"

namespace savrun::skills::records {

// 1 to 40 characters, each an ASCII digit or a letter a-f or A-F.
bool valid_record_id(std::string_view id);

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

}  // namespace savrun::skills::records
