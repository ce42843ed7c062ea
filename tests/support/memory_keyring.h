// The in-memory credential store in place of the system's for one test.
#pragma once

#include <memory>

#include "platform/memory_keyring.h"

namespace savrun::testing {

class ScopedMemoryKeyring {
public:
    ScopedMemoryKeyring() { platform::set_keyring(store_); }
    ~ScopedMemoryKeyring() { platform::set_keyring(nullptr); }
    ScopedMemoryKeyring(const ScopedMemoryKeyring&) = delete;
    ScopedMemoryKeyring& operator=(const ScopedMemoryKeyring&) = delete;

    platform::MemoryKeyring& operator*() const { return *store_; }
    platform::MemoryKeyring* operator->() const { return store_.get(); }

private:
    std::shared_ptr<platform::MemoryKeyring> store_ = std::make_shared<platform::MemoryKeyring>();
};

}  // namespace savrun::testing
