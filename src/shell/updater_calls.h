// The page's "plugin:updater|…" calls: check answers the newer release with
// a handle ("rid"), download streams it with "update-download" events and
// checks its signature, install swaps the installed tree. The page restarts
// the program afterwards through "plugin:process|restart".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/updater.h"

namespace savrun::shell {

class UpdaterService {
public:
    using Json = nlohmann::ordered_json;
    using Emit = std::function<void(const Json& payload)>;

    // `packages` is a private folder for downloaded packages; `tree` the
    // installed folder, holding `executable_name`.
    UpdaterService(platform::UpdaterConfig config, std::filesystem::path packages, std::filesystem::path tree,
                   std::string executable_name);

    // The application's own: the build's updater settings, the shared HTTP
    // client, the data folder and the running executable.
    static std::shared_ptr<UpdaterService> for_application();

    // {rid, version, currentVersion, date, body}, or null when nothing is newer.
    Result<Json> check();
    // Null once the package is downloaded and its signature verified.
    Result<Json> download(const Json& rid, const Emit& emit);
    // Null once installed; needs a finished download of that rid.
    Result<Json> install(const Json& rid);

private:
    struct Offer {
        platform::UpdateRelease release;
        bool downloaded = false;
    };
    Result<Offer> offer_of(const Json& rid);
    std::filesystem::path package_of(std::uint64_t rid) const;

    platform::UpdaterConfig config_;
    std::filesystem::path packages_;
    std::filesystem::path tree_;
    std::string executable_name_;
    // Leaf lock over the offers; never held across a download or install.
    std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, Offer> offers_;
};

}  // namespace savrun::shell
