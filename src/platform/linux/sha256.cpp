#include "platform/sha256.h"

#include <openssl/sha.h>

namespace savrun::platform {

Sha256 sha256_digest(std::string_view bytes) {
    Sha256 digest;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace savrun::platform
