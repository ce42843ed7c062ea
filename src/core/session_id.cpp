#include "core/session_id.h"

namespace savrun::core {

bool is_valid_session_id(std::string_view id) {
    if (id.size() > 128 || id.starts_with('-')) return false;
    for (char c : id) {
        const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!fine) return false;
    }
    return true;
}

}  // namespace savrun::core
