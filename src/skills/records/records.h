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

namespace savrun::skills::records {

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
    // The refusals of a value that is not an object, a record too long and
    // a full folder.
    struct Refusal {
        std::string_view code, text;
    };
    Refusal invalid, too_long, full;
    std::string_view missing_code;  // no data folder
};

}  // namespace savrun::skills::records
