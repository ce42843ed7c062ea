// Random texts of the account code: ids, PKCE verifiers and passwords, all
// from the operating system's cryptographic generator.
#pragma once

#include <cstddef>
#include <string>

namespace savrun::account {

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string random_hex_id();

// `count` random bytes in unpadded base64url.
std::string random_base64url(std::size_t count);

}  // namespace savrun::account
