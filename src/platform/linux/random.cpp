#include "platform/random.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

namespace savrun::platform {

std::error_code fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (fill_random(bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    return bytes;
}

}  // namespace savrun::platform
