// SHA-256 through OpenSSL's digest functions of its own (SHA256_Init and
// kin). They hash in place, with the same assembly as the EVP interface, but
// never fetch an algorithm: the EVP one first loads OpenSSL's configuration
// and providers, which at a start (the single-instance key, the page's
// policy) costs the window 2 MB of memory for one small digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/sha256.h"

#include <openssl/sha.h>

namespace savrun::platform {

Sha256 sha256_digest(std::string_view bytes) {
    Sha256 digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest.data(), &context);
    return digest;
}

struct Sha256Hasher::State {
    SHA256_CTX context;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) { SHA256_Init(&state_->context); }
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) { SHA256_Update(&state_->context, bytes.data(), bytes.size()); }

Sha256 Sha256Hasher::finish() {
    Sha256 digest{};
    SHA256_Final(digest.data(), &state_->context);
    return digest;
}

}  // namespace savrun::platform
