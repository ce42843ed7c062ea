#include "shell/page_calls.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json_reason.h"
#include "base/json_record.h"
#include "base/text.h"
#include "shell/app_config.h"

namespace savrun::shell {

using base::AppError;

AppError not_allowed(std::string_view facility, std::string_view operation) {
    return AppError::plain(fmt::format("{}.{} not allowed", facility, operation));
}

AppError url_not_allowed(std::string_view url) { return AppError::plain(fmt::format("Not allowed to open url {}", url)); }

namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";
// The application as the page's "app" facility names it.
constexpr AppIdentity kIdentity;

CommandResult done(Result<void> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return Json(nullptr);
}

// How much of a chooser's options is kept from the page.
constexpr std::size_t kMaxFilters = 20;
constexpr std::size_t kMaxExtensions = 50;
constexpr std::size_t kMaxChoiceText = 1024;
constexpr std::size_t kMaxChosenPaths = 1000;

Result<std::string> choice_text(const Json& value) {
    auto text = TRY(base::read_json_text(value));
    return cut_text(text, kMaxChoiceText);
}

}  // namespace

Result<platform::FileChoice> read_file_choice(const Json& args) {
    platform::FileChoice choice;
    if (!args.is_object()) return choice;
    auto options = args.find("options");
    if (options == args.end() || options->is_null()) return choice;
    if (!options->is_object())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(*options, "struct OpenDialogOptions")));
    auto member = [&](const char* key) -> const Json* {
        auto it = options->find(key);
        return it == options->end() || it->is_null() ? nullptr : &*it;
    };
    if (auto* title = member("title")) choice.title = TRY(choice_text(*title));
    if (auto* multiple = member("multiple")) choice.multiple = TRY(base::read_json_bool(*multiple));
    if (auto* directory = member("directory")) choice.folders = TRY(base::read_json_bool(*directory));
    if (auto* start = member("defaultPath")) choice.start_folder = TRY(choice_text(*start));
    if (auto* filters = member("filters")) {
        if (!filters->is_array())
            return std::unexpected(base::AppError::plain(base::invalid_type_reason(*filters, "a sequence")));
        for (const auto& filter : *filters) {
            if (choice.filters.size() == kMaxFilters) break;
            if (!filter.is_object())
                return std::unexpected(base::AppError::plain(base::invalid_type_reason(filter, "struct DialogFilter")));
            platform::FileFilter kept;
            if (auto name = filter.find("name"); name != filter.end()) kept.name = TRY(choice_text(*name));
            if (auto extensions = filter.find("extensions"); extensions != filter.end()) {
                if (!extensions->is_array())
                    return std::unexpected(base::AppError::plain(base::invalid_type_reason(*extensions, "a sequence")));
                for (const auto& extension : *extensions) {
                    if (kept.extensions.size() == kMaxExtensions) break;
                    kept.extensions.push_back(TRY(choice_text(extension)));
                }
            }
            choice.filters.push_back(std::move(kept));
        }
    }
    return choice;
}

Json chosen_paths_answer(const std::vector<std::string>& paths, bool multiple) {
    Json kept = Json::array();
    for (const auto& path : paths)
        if (kept.size() < kMaxChosenPaths && base::is_valid_utf8(path)) kept.push_back(path);
    if (kept.empty()) return Json(nullptr);
    return multiple ? kept : kept.front();
}

void PageCalls::handle(Invocation invocation) const {
    std::string_view name = invocation.command;
    if (name.starts_with(kFacilityPrefix)) {
        auto rest = name.substr(kFacilityPrefix.size());
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            // Copies: the invocation (and its name) moves on.
            std::string facility(rest.substr(0, bar));
            std::string operation(rest.substr(bar + 1));
            handle_facility(facility, operation, std::move(invocation));
            return;
        }
    }
    dispatcher_.dispatch(std::move(invocation));
}

void PageCalls::handle_facility(std::string_view facility, std::string_view operation, Invocation inv) const {
    if (!page_may_call(facility, operation)) {
        inv.answer.finish(std::unexpected(not_allowed(facility, operation)));
        return;
    }
    auto text_arg = [&](std::string_view key) -> Result<std::string> {
        std::vector<ArgSpec> specs{text(key)};
        auto args = TRY(read_arguments(inv.command, specs, inv.args));
        return args.text(key);
    };

    CommandResult result = std::unexpected(command_not_found(inv.command));
    if (facility == "app") {
        if (operation == "version") result = Json(kIdentity.version);
        else if (operation == "name") result = Json(kIdentity.product_name);
        else if (operation == "identifier") result = Json(kIdentity.identifier);
    } else if (facility == "window") {
        const Json* args = std::get_if<Json>(&inv.args);
        result = host_.window_operation(operation, args ? *args : Json(nullptr));
    } else if (facility == "opener" && operation == "open_url") {
        auto url = text_arg("url");
        if (!url) result = std::unexpected(std::move(url.error()));
        else if (!opener_may_open(*url)) result = std::unexpected(url_not_allowed(*url));
        else result = done(host_.open_url(*url));
    } else if (facility == "opener" && operation == "reveal_item_in_dir") {
        auto path = text_arg("path");
        if (!path) result = std::unexpected(std::move(path.error()));
        else result = done(host_.reveal_in_file_manager(*path));
    } else if (facility == "dialog" && operation == "open") {
        const Json* args = std::get_if<Json>(&inv.args);
        auto choice = read_file_choice(args ? *args : Json(nullptr));
        if (!choice) {
            result = std::unexpected(invalid_args("options", inv.command, choice.error().into_string()));
        } else {
            const bool multiple = choice->multiple;
            auto answer = std::make_shared<Answer>(std::move(inv.answer));
            host_.choose_paths(std::move(*choice), [answer, multiple](std::vector<std::string> paths) {
                answer->finish(chosen_paths_answer(paths, multiple));
            });
            return;
        }
    } else if (facility == "process" && operation == "restart") {
        result = done(host_.restart());
    } else if (facility == "updater" && updater_ && operation != "download_and_install") {
        handle_updater(operation, std::move(inv));
        return;
    }
    inv.answer.finish(std::move(result));
}

void PageCalls::handle_updater(std::string_view operation, Invocation inv) const {
    const Json* args = std::get_if<Json>(&inv.args);
    Json rid = args && args->is_object() && args->contains("rid") ? (*args)["rid"] : Json(nullptr);
    auto work = [updater = updater_, events = events_, operation = std::string(operation), rid,
                 answer = std::move(inv.answer)]() mutable {
        CommandResult result;
        if (operation == "check") {
            result = updater->check();
        } else if (operation == "download") {
            result = updater->download(rid, [&](const Json& payload) {
                if (events) events->emit("update-download", payload);
            });
        } else {
            result = updater->install(rid);
        }
        answer.finish(std::move(result));
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the call is refused rather than run here.
    }
}

}  // namespace savrun::shell
