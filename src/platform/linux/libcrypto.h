// OpenSSL's libcrypto, loaded by its first use (a long digest, an update's
// signature check) rather than with the program: a start, whose few digests
// are short and go through GLib's (sha256.cpp), then maps none of it.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/linux/shared_library.h"

// libcrypto's functions called by the platform files, each a pointer of
// savrun::platform named as the function (set by `libcrypto_ready`).
#define SAVRUN_LIBCRYPTO_CALLS(X) \
    X(SHA256_Init) \
    X(SHA256_Update) \
    X(SHA256_Final) \
    X(EVP_MD_CTX_new) \
    X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) \
    X(EVP_DigestUpdate) \
    X(EVP_DigestFinal_ex) \
    X(EVP_blake2b512) \
    X(EVP_PKEY_new_raw_public_key) \
    X(EVP_PKEY_free) \
    X(EVP_DigestVerifyInit) \
    X(EVP_DigestVerify)

namespace savrun::platform {

SAVRUN_LIBCRYPTO_CALLS(SAVRUN_LIBRARY_DECLARATION)

// Whether libcrypto is loaded with every function above; the first call
// loads it, once for the process. The pointers are read only after a true.
bool libcrypto_ready();

}  // namespace savrun::platform
