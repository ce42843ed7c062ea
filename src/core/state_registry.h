// The shared state objects that command rows work on, one per type, reached
// by type; start-up fills it (the shell owns it).
#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace savrun::core::rows {

// Filled on the main thread during start-up and only read afterwards, so it
// needs no lock; each object guards its own contents.
class StateRegistry {
public:
    // Registers the one object of its type; false when one is already there.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    template <class T>
    T* get() const {
        return shared<T>().get();
    }
    // A reference that keeps the object alive, for threads that may outlive
    // the shell.
    template <class T>
    std::shared_ptr<T> shared() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace savrun::core::rows
