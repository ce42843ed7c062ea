#include "platform/ct_compare.h"

#include <openssl/crypto.h>

namespace savrun::platform {

bool equal_in_constant_time(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace savrun::platform
