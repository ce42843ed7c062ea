#include <cstring>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "platform/minisign.h"

#include "platform/linux/libcrypto.h"

namespace savrun::platform {

using base::AppError;

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A text that is itself base64 of a minisign file is unwrapped once.
std::string unwrapped(std::string_view text) {
    auto trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.remove_suffix(1);
    if (trimmed.find("untrusted comment:") == std::string_view::npos) {
        if (auto decoded = base::base64_decode(trimmed); decoded && decoded->starts_with("untrusted comment:"))
            return *decoded;
    }
    return std::string(text);
}

std::optional<std::string> decode_line(std::string_view line) { return base::base64_decode(line); }

bool verify_ed25519(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    const std::uint8_t* message, std::size_t length) {
    if (!libcrypto_ready()) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature, 64, message, length) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

AppError invalid(std::string_view what) { return AppError::plain(std::string(what)); }

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::string whole = unwrapped(text);
    std::string_view line;
    for (auto candidate : lines_of(whole)) {
        if (candidate.empty() || candidate.starts_with("untrusted comment:")) continue;
        line = candidate;
        break;
    }
    auto bytes = decode_line(line);
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
        return std::unexpected(invalid("La clave pública de las actualizaciones no es válida"));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    std::string whole = unwrapped(text);
    auto lines = lines_of(whole);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return std::unexpected(invalid("La firma de la actualización no es válida"));
    auto signature = decode_line(lines[1]);
    auto global = decode_line(lines[3]);
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return std::unexpected(invalid("La firma de la actualización no es válida"));
    MinisignSignature parsed;
    auto algorithm = signature->substr(0, 2);
    // Only prehashed signatures: the legacy kind would need the whole
    // package in memory.
    if (algorithm != "ED") return std::unexpected(invalid("La firma de la actualización usa un algoritmo desconocido"));
    std::memcpy(parsed.key_id.data(), signature->data() + 2, 8);
    std::memcpy(parsed.signature.data(), signature->data() + 10, 64);
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(parsed.global_signature.data(), global->data(), 64);
    return parsed;
}

struct MinisignCheck::Impl {
    MinisignPublicKey key;
    MinisignSignature signature;
    EVP_MD_CTX* hash = nullptr;
};

MinisignCheck::MinisignCheck(MinisignPublicKey key, MinisignSignature signature)
    : impl_(std::make_unique<Impl>(Impl{key, std::move(signature)})) {
    // Without libcrypto there is no digest: the check then fails at its end.
    if (!libcrypto_ready()) return;
    impl_->hash = EVP_MD_CTX_new();
    if (impl_->hash && EVP_DigestInit_ex(impl_->hash, EVP_blake2b512(), nullptr) != 1) {
        EVP_MD_CTX_free(impl_->hash);
        impl_->hash = nullptr;
    }
}

MinisignCheck::~MinisignCheck() {
    if (impl_->hash) EVP_MD_CTX_free(impl_->hash);
}

void MinisignCheck::update(std::string_view piece) {
    if (impl_->hash) EVP_DigestUpdate(impl_->hash, piece.data(), piece.size());
}

Result<void> MinisignCheck::finish() {
    const auto& sig = impl_->signature;
    if (sig.key_id != impl_->key.key_id)
        return std::unexpected(invalid("La actualización está firmada con otra clave"));
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    bool ok = impl_->hash && EVP_DigestFinal_ex(impl_->hash, digest.data(), &length) == 1 && length == 64 &&
              verify_ed25519(impl_->key.key, sig.signature.data(), digest.data(), digest.size());
    if (!ok) return std::unexpected(invalid("La firma de la actualización no coincide con el paquete"));
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!verify_ed25519(impl_->key.key, sig.global_signature.data(), global.data(), global.size()))
        return std::unexpected(invalid("La firma del comentario de la actualización no es válida"));
    return {};
}

}  // namespace savrun::platform
