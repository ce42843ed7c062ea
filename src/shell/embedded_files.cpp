#include "shell/embedded_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/encoding.h"
#include "platform/brotli.h"
#include "platform/sha256.h"
#include "shell/app_config.h"

namespace savrun::shell {

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedEntry> entries)
    : entries_(entries), kept_(std::make_unique<Kept[]>(entries.size())) {}

const EmbeddedFiles& EmbeddedFiles::packed() {
    static const EmbeddedFiles files(packed_front_end());
    return files;
}

const EmbeddedEntry* EmbeddedFiles::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const EmbeddedEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const {
    const auto* entry = find(path);
    if (!entry) return std::nullopt;
    const auto* bytes = decoded(*entry);
    if (!bytes) return std::nullopt;
    return *bytes;
}

const std::string* EmbeddedFiles::decoded(const EmbeddedEntry& entry) const {
    Kept& kept = kept_[static_cast<std::size_t>(&entry - entries_.data())];
    std::call_once(kept.decode_once, [&] { kept.bytes = platform::brotli_decode(entry.data, entry.length); });
    return kept.bytes ? &*kept.bytes : nullptr;
}

const std::string& EmbeddedFiles::etag(const EmbeddedEntry& entry) const {
    Kept& kept = kept_[static_cast<std::size_t>(&entry - entries_.data())];
    std::call_once(kept.tag_once, [&] {
        auto digest = platform::sha256_digest(entry.data);
        kept.tag = "\"" + base::to_hex(std::span(digest).first(16)) + "\"";
    });
    return kept.tag;
}

const std::string& EmbeddedFiles::policy(const EmbeddedEntry& entry) const {
    Kept& kept = kept_[static_cast<std::size_t>(&entry - entries_.data())];
    std::call_once(kept.policy_once, [&] {
        const std::string* page = decoded(entry);
        kept.policy = page ? csp_text(development_build(), inline_script_sources(*page)) : content_security_policy();
    });
    return kept.policy;
}

std::vector<std::string> inline_script_sources(std::string_view html) {
    std::vector<std::string> sources;
    for (std::size_t at = html.find("<script"); at != std::string_view::npos; at = html.find("<script", at)) {
        std::size_t tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos) break;
        std::string_view tag = html.substr(at, tag_end - at);
        std::size_t close = html.find("</script>", tag_end);
        if (close == std::string_view::npos) break;
        bool external = false;
        for (std::size_t src = tag.find("src="); src != std::string_view::npos && !external; src = tag.find("src=", src + 1))
            external = std::isspace(static_cast<unsigned char>(tag[src - 1])) != 0;
        if (!external) {
            auto digest = platform::sha256_digest(html.substr(tag_end + 1, close - tag_end - 1));
            std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
            sources.push_back("'sha256-" + base::base64_encode(bytes) + "'");
        }
        at = close;
    }
    return sources;
}

bool has_hashed_name(std::string_view path) {
    if (!path.starts_with("/assets/")) return false;
    auto name = path.substr(path.rfind('/') + 1);
    auto dot = name.find('.');
    auto stem = name.substr(0, dot);
    auto dash = stem.rfind('-');
    if (dot == std::string_view::npos || dash == std::string_view::npos) return false;
    auto digest = stem.substr(dash + 1);
    return digest.size() >= 8 && std::all_of(digest.begin(), digest.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-';
           });
}

const EmbeddedEntry* front_end_entry(const EmbeddedFiles& files, std::string_view request_path) {
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string path = base::percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const EmbeddedEntry* entry = nullptr;
    for (const auto& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        if ((entry = files.find(candidate))) break;
    }
    return entry;
}

std::optional<ServedFile> serve_front_end(const EmbeddedFiles& files, std::string_view request_path) {
    const EmbeddedEntry* entry = front_end_entry(files, request_path);
    if (!entry) return std::nullopt;
    const bool page = entry->path.ends_with(".html");
    // The window asks for each file once a load, and its engine keeps what
    // it needs: only the page, whose policy is read from it, stays decoded.
    std::optional<std::string> body;
    if (page) {
        if (const std::string* kept = files.decoded(*entry)) body = *kept;
    } else {
        body = platform::brotli_decode(entry->data, entry->length);
    }
    if (!body) return std::nullopt;

    ServedFile served{std::string(entry->path), std::string(entry->content_type), std::move(*body), std::nullopt};
    if (page) served.content_security_policy = files.policy(*entry);
    return served;
}

}  // namespace savrun::shell
