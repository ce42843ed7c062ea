// The backend schema ("db/schema.sql") as the program carries it: the whole
// script, byte for byte, and the version label derived from its digest.
#pragma once

#include <string>
#include <string_view>

#include "platform/sha256.h"
#include "base/encoding.h"

namespace savrun::account {

struct BackendSchema {
    std::string_view text;  // the script exactly as in the repository (CRLF line ends)
    platform::Sha256 digest;    // SHA-256 of text
};

// The schema built into the program; its digest is computed once.
const BackendSchema& backend_schema();

// The first 6 bytes of the digest as 12 lower-case hexadecimal digits; the
// local backend stores it when it applies the schema and compares it later.
std::string schema_version();

}  // namespace savrun::account
