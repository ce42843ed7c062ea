/*
 * Defines the libcrypto function pointers and fills them in a single attempt, whose outcome,
 * failure included, is kept for the process.
 */
#include "platform/linux/libcrypto.h"

namespace savrun::platform {

SAVRUN_LIBCRYPTO_CALLS(SAVRUN_LIBRARY_POINTER)

bool libcrypto_ready() {
    static const bool ready = [] {
        linux_library::Loading library("libcrypto.so.3");
        if (!library.handle) return false;
        SAVRUN_LIBCRYPTO_CALLS(SAVRUN_LIBRARY_LOOKUP)
        return !library.missing;
    }();
    return ready;
}

}  // namespace savrun::platform
