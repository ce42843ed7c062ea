#include "platform/unique_fd.h"

#include <unistd.h>

namespace savrun::platform {

void UniqueFd::reset(int fd) {
    // A close error cannot be acted on; on Linux the descriptor is gone anyway.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace savrun::platform
