// A bridge inside the test's own process, over a command table the test
// gives, for tests that call it over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/task_runtime.h"
#include "shell/bridge.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/http_client.h"

namespace savrun::shell::test_support {

struct InProcessBridge {
    savrun::core::TaskRuntime runtime;
    EventHub events;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Bridge> bridge;

    InProcessBridge(CommandTable table, const EmbeddedFiles& files, BridgeOptions options = {}) {
        dispatcher = std::make_unique<Dispatcher>(std::move(table), runtime);
        auto started = Bridge::start(0, *dispatcher, files, events, std::move(options));
        EXPECT_TRUE(started) << started.error().into_string();
        bridge = std::move(*started);
    }
    explicit InProcessBridge(CommandTable table, BridgeOptions options = {})
        : InProcessBridge(std::move(table), EmbeddedFiles::packed(), std::move(options)) {}

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(bridge->port()) + path;
    }
    HttpRequest call(const std::string& name, const std::string& body) const {
        return {"POST", url("/ipc/" + name), {"Authorization: Bearer " + bridge->token()}, body, 10000, {}};
    }
};

}  // namespace savrun::shell::test_support
