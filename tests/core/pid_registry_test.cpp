// The registry's starts run side by side, and a take still finds every start
// that began before it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/pid_registry.h"

using savrun::core::PidRegistry;
using namespace std::chrono_literals;

namespace {

// A start whose creation waits until `release` is set, giving `pid`.
std::future<savrun::Result<std::uint32_t>> held_start(PidRegistry& registry, std::shared_future<void> release,
                                                      std::promise<void>& creating, std::uint32_t pid) {
    return std::async(std::launch::async, [&registry, release, &creating, pid] {
        return registry.start([&]() -> savrun::Result<std::uint32_t> {
            creating.set_value();
            release.wait();
            return pid;
        });
    });
}

}  // namespace

TEST(PidRegistry, AStartDoesNotWaitForAnotherStillCreating) {
    PidRegistry registry;
    std::promise<void> release;
    std::promise<void> creating;
    auto slow = held_start(registry, release.get_future().share(), creating, 101);
    creating.get_future().wait();

    auto quick = std::async(std::launch::async, [&] { return registry.start([] { return savrun::Result<std::uint32_t>(202); }); });
    ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(quick.get().value(), 202u);
    EXPECT_TRUE(registry.contains(202));
    EXPECT_FALSE(registry.contains(101));

    release.set_value();
    EXPECT_EQ(slow.get().value(), 101u);
    EXPECT_TRUE(registry.contains(101));
}

TEST(PidRegistry, ATakeWaitsForTheStartsUnderWayAndTheClosingMarkRefusesLaterOnes) {
    PidRegistry registry;
    std::promise<void> release;
    std::promise<void> creating;
    auto slow = held_start(registry, release.get_future().share(), creating, 303);
    creating.get_future().wait();

    auto closed = std::async(std::launch::async, [&] { return registry.close(); });
    // Still waiting for the start under way.
    EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(closed.get(), std::vector<std::uint32_t>{303});
    EXPECT_EQ(slow.get().value(), 303u);

    bool created = false;
    auto later = registry.start([&]() -> savrun::Result<std::uint32_t> {
        created = true;
        return 404;
    });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().into_string(), "Savrun se está cerrando");
    EXPECT_FALSE(created);
}

TEST(PidRegistry, AFailedCreationRegistersNothingAndLetsATakeGoOn) {
    PidRegistry registry;
    auto failed = registry.start([]() -> savrun::Result<std::uint32_t> {
        return std::unexpected(savrun::base::AppError::plain("no"));
    });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(registry.take(false).empty());
    EXPECT_FALSE(registry.closing());
}
