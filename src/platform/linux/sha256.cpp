#include "platform/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace savrun::platform {

Sha256 sha256_digest(std::string_view bytes) {
    Sha256 digest;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

struct Sha256Hasher::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

// Allocation failures of OpenSSL's context are fatal in practice; a null
// context makes every call a no-op and the digest all zeros, which never
// matches an expected one.
Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    if (state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->context);
        state_->context = nullptr;
    }
}
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
    if (state_->context) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

Sha256 Sha256Hasher::finish() {
    Sha256 digest{};
    unsigned length = 0;
    if (state_->context) EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

}  // namespace savrun::platform
