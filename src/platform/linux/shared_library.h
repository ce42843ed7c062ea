// Libraries the program loads when it first needs them rather than at its
// start (Linux only; used by the platform files that call them).
#pragma once

#include <dlfcn.h>

#include <expected>
#include <optional>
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

// A library being loaded: its handle once open, and why it cannot serve (the
// loader's reason, or the first function it lacks).
struct Loading {
    void* handle = nullptr;
    std::string soname;
    std::optional<std::string> missing;

    explicit Loading(const char* name) : soname(name) {
        auto opened = open_for_life(name);
        if (opened) handle = *opened;
        else missing = opened.error();
    }
};

}  // namespace savrun::platform::linux_library

// With an X-macro list of a library's functions: a pointer of the file's
// namespace named as each function (so that the calls read as the library's
// and reach the loaded one), and, inside a loader holding a `Loading` named
// `library`, the lookup of each, which names the first one missing.
#define SAVRUN_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
// The same pointers declared, for a list shared by several files: one of
// them defines them with SAVRUN_LIBRARY_POINTER.
#define SAVRUN_LIBRARY_DECLARATION(name) extern decltype(&::name) name;
#define SAVRUN_LIBRARY_LOOKUP(name) \
    if (!::savrun::platform::linux_library::find(library.handle, #name, name) && !library.missing) \
        library.missing = library.soname + ": falta " #name;
