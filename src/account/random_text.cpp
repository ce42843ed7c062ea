#include "account/random_text.h"

#include <random>
#include <vector>

#include "base/encoding.h"
#include "platform/random.h"

namespace savrun::account {

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (platform::fill_random(bytes)) {
        // The system call failed (a kernel without getrandom): the standard
        // library's device reads the same kernel source another way.
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    return bytes;
}

}  // namespace

std::string random_hex_id() { return base::to_hex(random_bytes(16)); }

std::string random_base64url(std::size_t count) { return base::base64url(random_bytes(count)); }

}  // namespace savrun::account
