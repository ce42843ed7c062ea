#include "base/guarded.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using savrun::base::Guarded;

TEST(Guarded, EveryChangeHappensUnderTheLock) {
    Guarded<std::vector<int>> numbers;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&numbers, t] {
            for (int i = 0; i < 1000; ++i) numbers.with_lock([&](auto& v) { v.push_back(t); });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(numbers.with_lock([](const auto& v) { return v.size(); }), 8000u);
}

TEST(Guarded, AnswersWhatTheCallAnswersAndStartsFromTheGivenValue) {
    const Guarded<std::string> name(std::in_place, "savrun");
    EXPECT_EQ(name.with_lock([](const std::string& s) { return s.size(); }), 6u);
}
