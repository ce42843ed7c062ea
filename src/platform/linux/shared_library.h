// Libraries the program loads when it first needs them rather than at its
// start (Linux only; used by the platform files that call them).
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>

namespace savrun::platform::linux_library {

// Opens the library by its soname for the process's life (the handle is
// never closed), or says why the loader could not.
inline std::expected<void*, std::string> open_for_life(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : std::string(soname));
}

// Points `function` at the library's `name`; false when it has none.
template <class Function>
bool find(void* handle, const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(::dlsym(handle, name));
    return function != nullptr;
}

}  // namespace savrun::platform::linux_library
