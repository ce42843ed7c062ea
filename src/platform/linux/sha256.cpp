// SHA-256 with two engines and one answer. The first mebibyte a process
// hashes in short inputs (a key, a page's policy, a file's tag: what a start
// hashes) goes through GLib's digest, loaded with the toolkit already, so
// that a start does not load libcrypto for it (1.5 MB of the program's
// memory). Everything after, a long input and every stream (a download) go
// through OpenSSL's assembly, six times as fast, loaded by its first use:
// hashing in bulk (a project's photo) pays GLib's pace for 5 ms at most.
// GLib's serves them too should libcrypto not load. OpenSSL's SHA256_Init
// and kin hash in place and never fetch an algorithm: the EVP interface
// first loads OpenSSL's configuration and providers.
#include "platform/sha256.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <variant>

#include "platform/linux/libcrypto.h"

namespace savrun::platform {

namespace {

// GLib's digest runs at about 220 MB/s: a mebibyte takes it 5 ms.
constexpr std::size_t kGlibShare = std::size_t{1} << 20;
// What the process has hashed through GLib so far.
std::atomic<std::size_t> g_glib_bytes{0};

// Whether `bytes` go through GLib: short, and within the process's share.
bool through_glib(std::string_view bytes) {
    // Once the share is spent, a read: bulk hashing then adds no write shared by its threads.
    if (bytes.size() > kGlibShare || g_glib_bytes.load(std::memory_order_relaxed) >= kGlibShare) return false;
    return g_glib_bytes.fetch_add(bytes.size(), std::memory_order_relaxed) + bytes.size() <= kGlibShare;
}

void glib_update(GChecksum* checksum, std::string_view bytes) {
    // GLib takes a signed length: a piece at a time.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t size = std::min(kPiece, bytes.size() - at);
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(size));
    }
}

Sha256 glib_finish(GChecksum* checksum) {
    Sha256 digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

}  // namespace

Sha256 sha256_digest(std::string_view bytes) {
    if (!through_glib(bytes) && libcrypto_ready()) {
        Sha256 digest{};
        SHA256_CTX context;
        SHA256_Init(&context);
        SHA256_Update(&context, bytes.data(), bytes.size());
        SHA256_Final(digest.data(), &context);
        return digest;
    }
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    glib_update(checksum, bytes);
    return glib_finish(checksum);
}

struct Sha256Hasher::State {
    std::variant<SHA256_CTX, GChecksum*> engine;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    if (libcrypto_ready()) {
        SHA256_CTX context;
        SHA256_Init(&context);
        state_->engine = context;
    } else {
        state_->engine = g_checksum_new(G_CHECKSUM_SHA256);
    }
}

Sha256Hasher::~Sha256Hasher() {
    if (auto* checksum = std::get_if<GChecksum*>(&state_->engine); checksum && *checksum) g_checksum_free(*checksum);
}

void Sha256Hasher::update(std::string_view bytes) {
    if (auto* context = std::get_if<SHA256_CTX>(&state_->engine)) SHA256_Update(context, bytes.data(), bytes.size());
    else glib_update(std::get<GChecksum*>(state_->engine), bytes);
}

Sha256 Sha256Hasher::finish() {
    if (auto* context = std::get_if<SHA256_CTX>(&state_->engine)) {
        Sha256 digest{};
        SHA256_Final(digest.data(), context);
        return digest;
    }
    GChecksum*& checksum = std::get<GChecksum*>(state_->engine);
    Sha256 digest = glib_finish(checksum);
    checksum = nullptr;
    return digest;
}

}  // namespace savrun::platform
