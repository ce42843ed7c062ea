#include "shell/run_event_sink.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "agents/run_events_internal.h"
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
    testing::SignedInAccount account;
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

TEST(PageInstallEvents, InstallLinesReachThePagesInTheirKeyOrder) {
    auto hub = std::make_shared<EventHub>();
    auto pages = std::make_shared<Collect>();
    hub->add(pages);
    const core::Identity who{"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b", 3};
    auto sink = page_install_events(hub);
    EXPECT_TRUE(core::emit_install_event(*sink, core::kInstallDoneEvent, {who, core::AgentKind::Claude, "ok"}));
    hub->remove(pages.get());
    ASSERT_EQ(pages->seen.size(), 1u);
    EXPECT_EQ(pages->seen[0].first, "install-done");
    EXPECT_EQ(pages->seen[0].second.dump(),
              R"({"identity":{"userId":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b","generation":3},"agent":"claude","text":"ok"})");
}

}  // namespace
}  // namespace savrun::shell
