// The set-up's one-at-a-time acceptance under its flags, and the
// "local-sb" event as the pages receive it.
#include <gtest/gtest.h>

#include "local_supabase/setup_events.h"

namespace savrun::local_supabase {
namespace {

struct RecordingSink : LocalSbEventSink {
    std::vector<std::pair<std::string, std::string>> seen;
    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        seen.emplace_back(std::string(name), payload.dump());
        return {};
    }
};

TEST(LocalSbEvent, OnlyTheDownloadCarriesAPercentage) {
    auto sink = std::make_shared<RecordingSink>();
    const auto report = local_sb_reporter(sink);
    report("supabase", "running", "Descargando la CLI de Supabase (3 de 40 MB)", 7u);
    report("all", "error", "[LOCAL_SB_X] Falló\nparams={\"a\":\"b\"}", std::nullopt);
    emit_local_sb(nullptr, "all", "finished", "");
    ASSERT_EQ(sink->seen.size(), 2u);
    EXPECT_EQ(sink->seen[0].first, "local-sb");
    EXPECT_EQ(sink->seen[0].second,
              R"j({"step":"supabase","status":"running","detail":"Descargando la CLI de Supabase (3 de 40 MB)","pct":7})j");
    EXPECT_EQ(sink->seen[1].second,
              R"({"step":"all","status":"error","detail":"[LOCAL_SB_X] Falló\nparams={\"a\":\"b\"}","pct":null})");
    EXPECT_EQ(local_sb_cancelled().into_string(), "[LOCAL_SB_CANCELLED] Cancelado");
}

TEST(SetupRun, OneAtATimeAndNoneWhileClosing) {
    SetupFlags flags;
    flags.cancel.store(true);
    {
        auto first = SetupRun::begin(flags);
        ASSERT_TRUE(first);
        EXPECT_TRUE(flags.running.load());
        EXPECT_FALSE(flags.cancel.load());
        // A second one leaves the running set-up's cancel request alone.
        flags.cancel.store(true);
        auto second = SetupRun::begin(flags);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().into_string(), "[LOCAL_SB_SETUP_BUSY] Ya hay una preparación en curso");
        EXPECT_TRUE(flags.cancel.load());
        EXPECT_TRUE(flags.running.load());
    }
    EXPECT_FALSE(flags.running.load());
    flags.closed.store(true);
    auto closing = SetupRun::begin(flags);
    ASSERT_FALSE(closing);
    EXPECT_EQ(closing.error().into_string(), "Savrun se está cerrando");
    EXPECT_FALSE(flags.running.load());
}

}  // namespace
}  // namespace savrun::local_supabase
