#include "core/burst.h"

#include <utility>
#include <vector>

namespace savrun::core {

namespace {

thread_local int open_bursts = 0;
thread_local std::vector<std::function<void()>> put_off;

}  // namespace

Burst::Burst() { ++open_bursts; }

Burst::~Burst() {
    if (--open_bursts > 0) return;
    // Work may put off more work only once no burst is open: it runs now.
    auto work = std::exchange(put_off, {});
    for (auto& item : work) item();
}

bool in_burst() { return open_bursts > 0; }

void after_burst(std::function<void()> work) {
    if (open_bursts > 0) put_off.push_back(std::move(work));
    else work();
}

}  // namespace savrun::core
