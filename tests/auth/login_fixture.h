// What the sign-in tests share: a recorder of the login events a sign-in
// sends, and a signed-in fixture with fake sign-in programs on the PATH.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "auth/login_text.h"
#include "auth/logins.h"
#include "auth/login_events.h"
#include "core/agent_kind.h"
#include "core/refreshed_path.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::auth {

struct Seen {
    std::string name;
    nlohmann::json payload;
    std::string text() const { return payload.value("text", ""); }
};

// Records the events, and whether the agent's sign-in state was cached
// when "login-done" arrived.
class Recorder : public LoginEventSink {
public:
    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        if (name == kLoginDoneEvent) {
            const auto identity = core::Identity::deserialize(payload["identity"]);
            const auto agent = core::agent_from_name(payload["agent"].get<std::string>());
            cached_at_done_ = identity && agent && auth_status_cache().get(*identity, *agent).has_value();
        }
        seen_.push_back({std::string(name), nlohmann::json::parse(payload.dump())});
        changed_.notify_all();
        return {};
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_for(const std::function<bool(const std::vector<Seen>&)>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(seen_); });
    }
    bool wait_for_event(std::string_view name, std::string_view text) {
        return wait_for([&](const auto& seen) {
            return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.name == name && s.text() == text; });
        });
    }
    bool cached_at_done() const {
        std::lock_guard lock(mutex_);
        return cached_at_done_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool cached_at_done_ = false;
};

inline std::vector<std::pair<std::string, std::string>> names_and_texts(const std::vector<Seen>& seen) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : seen) out.emplace_back(s.name, s.text());
    return out;
}

// Signed in, with a folder of fake sign-in programs first on the refreshed
// PATH and a registry whose events are recorded.
class LoginProgramsTest : public savrun::testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        // The system folders give the fakes `stty` and `sh`.
        core::store_refreshed_path(path_value());
        logins_->events = events_;
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    std::string path_value() const { return bin_.path().string() + ":/usr/bin:/bin"; }

    // The fake sign-in program under `name`, following `script`.
    std::filesystem::path install(const std::string& name, const nlohmann::json& script, const std::string& fake = "login") {
        const auto target = bin_ / name;
        std::filesystem::copy_file(savrun::testing::fake_binary(fake), target, std::filesystem::copy_options::overwrite_existing);
        savrun::testing::write_file(bin_ / (name + ".login.json"), script.dump());
        return target;
    }
    std::vector<nlohmann::json> records(const std::string& name) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(bin_ / (name + ".log"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    LoginContext context(core::AgentKind agent, std::string login_id = "intento-1") const {
        return LoginContext{logins_, me_, std::move(login_id), agent};
    }
    std::shared_ptr<LoginInput> input_of(core::AgentKind agent) {
        std::lock_guard lock(logins_->lock);
        auto it = logins_->table.find(agent);
        return it == logins_->table.end() ? nullptr : it->second.input;
    }
    bool registered(core::AgentKind agent) {
        std::lock_guard lock(logins_->lock);
        return logins_->table.contains(agent);
    }
    bool wait_until_unregistered(core::AgentKind agent) {
        for (int i = 0; i < 500 && registered(agent); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !registered(agent);
    }

    savrun::testing::TempDir bin_;
    std::optional<std::string> saved_path_;
    std::shared_ptr<Logins> logins_ = std::make_shared<Logins>();
    std::shared_ptr<Recorder> events_ = std::make_shared<Recorder>();
};

}  // namespace savrun::auth
