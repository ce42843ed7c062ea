#include "platform/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace savrun::platform {

std::optional<std::string> bcrypt_hash(std::string_view password, unsigned cost) {
    if (password.find('\0') != std::string_view::npos) return std::nullopt;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null entropy source: the library reads the system's random source.
    if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting)) return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const char* hashed = crypt_r(phrase.c_str(), setting, data.get());
    if (!hashed || hashed[0] == '*') return std::nullopt;
    std::string out(hashed);
    std::memset(data.get(), 0, sizeof *data);
    return out;
}

bool bcrypt_matches(std::string_view password, std::string_view hash) {
    if (password.find('\0') != std::string_view::npos || !hash.starts_with("$2")) return false;
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password), setting(hash);
    const char* hashed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    const bool same = hashed && hashed[0] != '*' && std::string_view(hashed) == hash;
    std::memset(data.get(), 0, sizeof *data);
    return same;
}

}  // namespace savrun::platform
