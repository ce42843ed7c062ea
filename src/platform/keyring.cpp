#include "platform/keyring.h"

#include <mutex>

#include "base/utf8.h"

namespace savrun::platform {

KeyringResult<void> Keyring::write(const KeyringItem& item, std::string_view label, std::string_view secret) {
    const auto units = base::utf16_length(secret);
    if (!units) return std::unexpected(KeyringError{KeyringFailure::Failed, "El valor no es texto UTF-8 válido"});
    if (*units * 2 > kKeyringMaxSecretUtf16Bytes) {
        return std::unexpected(KeyringError{
            KeyringFailure::Failed, "El valor excede los 2560 bytes que admite una entrada del almacén de credenciales"});
    }
    return store(item, label, secret);
}

namespace {

// Guards the replacement below; the store itself is called without it.
std::mutex& keyring_slot_lock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Keyring>& keyring_slot() {
    static std::shared_ptr<Keyring> slot;
    return slot;
}

}  // namespace

std::shared_ptr<Keyring> keyring() {
    std::lock_guard lock(keyring_slot_lock());
    auto& slot = keyring_slot();
    if (!slot) slot = make_secret_service_keyring();
    return slot;
}

void set_keyring(std::shared_ptr<Keyring> replacement) {
    std::lock_guard lock(keyring_slot_lock());
    keyring_slot() = std::move(replacement);
}

}  // namespace savrun::platform
