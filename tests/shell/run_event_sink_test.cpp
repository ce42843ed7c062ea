#include "shell/run_event_sink.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shell/events.h"
#include "support/accounts.h"

namespace savrun::shell {
namespace {

class Collect : public EventSink {
public:
    void emit(std::string_view name, const Json& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(name), payload);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> seen;
};

TEST(PageRunEvents, RunChunksReachThePages) {
    test::SignedInAccount account;
    auto hub = std::make_shared<EventHub>();
    auto pages = std::make_shared<Collect>();
    hub->add(pages);
    agents::RunContext run{page_run_events(hub), "r1", account.identity()};
    EXPECT_TRUE(agents::emit_run_chunk(run, "hola"));
    hub->remove(pages.get());
    ASSERT_EQ(pages->seen.size(), 1u);
    EXPECT_EQ(pages->seen[0].first, "agent-output");
    EXPECT_EQ(pages->seen[0].second["chunk"], "hola");
}

}  // namespace
}  // namespace savrun::shell
