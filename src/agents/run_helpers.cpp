#include "agents/run_helpers.h"

#include <array>
#include <system_error>

namespace savrun::agents {

TempFileGuard::~TempFileGuard() { release(); }

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, std::nullopt);
    }
    return *this;
}

void TempFileGuard::release() noexcept {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
    path_.reset();
}

}  // namespace savrun::agents
