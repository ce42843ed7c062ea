// bcrypt password hashes, as the backend's accounts store them ("$2b$",
// a cost, 22 characters of salt and 31 of hash).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace savrun::platform {

// The hash of `password` with a fresh salt from the system's random source
// at `cost` (4 to 31); none when the system cannot make one. The password
// must hold no NUL byte (bcrypt reads at most 72 bytes of it).
std::optional<std::string> bcrypt_hash(std::string_view password, unsigned cost);

// Whether `password` matches a stored bcrypt hash.
bool bcrypt_matches(std::string_view password, std::string_view hash);

}  // namespace savrun::platform
