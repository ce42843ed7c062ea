#include "platform/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "platform/linux/shared_library.h"

namespace savrun::platform {

namespace {

// libcrypt's functions called here, each a pointer of this namespace named
// as the function: the library is loaded by the first hash, so that a start
// (which makes none) does not load it.
#define SAVRUN_CRYPT_CALLS(X) \
    X(crypt_gensalt_rn) \
    X(crypt_r)

// Set once, by the first load; read only after it (see `crypt_ready`).
SAVRUN_CRYPT_CALLS(SAVRUN_LIBRARY_POINTER)

constexpr const char* kCryptLibrary = "libcrypt.so.1";

bool crypt_ready() {
    static const bool ready = [] {
        linux_library::Loading library(kCryptLibrary);
        if (!library.handle) return false;
        SAVRUN_CRYPT_CALLS(SAVRUN_LIBRARY_LOOKUP)
        return !library.missing;
    }();
    return ready;
}

}  // namespace

std::optional<std::string> bcrypt_hash(std::string_view password, unsigned cost) {
    if (password.find('\0') != std::string_view::npos || !crypt_ready()) return std::nullopt;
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
    if (password.find('\0') != std::string_view::npos || !hash.starts_with("$2") || !crypt_ready()) return false;
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password), setting(hash);
    const char* hashed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    const bool same = hashed && hashed[0] != '*' && std::string_view(hashed) == hash;
    std::memset(data.get(), 0, sizeof *data);
    return same;
}

}  // namespace savrun::platform
