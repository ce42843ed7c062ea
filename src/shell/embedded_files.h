// The front end's files, packed into the executable at build time (each one
// Brotli-compressed) and decoded at most once each, and how a page's request
// for a path is answered from them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::shell {

struct EmbeddedEntry {
    std::string_view path;  // "/index.html", "/assets/…"
    std::string_view content_type;
    std::size_t length;      // decoded bytes
    std::string_view data;   // one complete Brotli stream
};

// The files of this build, sorted by path (generated at build time).
std::span<const EmbeddedEntry> packed_front_end();

class EmbeddedFiles {
public:
    // Entries sorted by path.
    explicit EmbeddedFiles(std::span<const EmbeddedEntry> entries);
    static const EmbeddedFiles& packed();

    const EmbeddedEntry* find(std::string_view path) const;
    // The decoded bytes of exactly that path; none when absent or when the
    // stored stream does not decode to its recorded length.
    std::optional<std::string> get(std::string_view path) const;
    // The decoded bytes of one of these entries, decoded on first use and
    // kept; null when its stream does not decode to its recorded length.
    const std::string* decoded(const EmbeddedEntry& entry) const;
    // A strong validator of the entry's bytes: a quoted hex digest.
    const std::string& etag(const EmbeddedEntry& entry) const;
    // The policy an HTML entry is answered with: this build's, with the
    // hashes of the file's own inline scripts added to script-src.
    const std::string& policy(const EmbeddedEntry& entry) const;
    std::span<const EmbeddedEntry> entries() const { return entries_; }

private:
    struct Kept {
        std::once_flag decode_once;
        std::optional<std::string> bytes;
        std::once_flag tag_once;
        std::string tag;
        std::once_flag policy_once;
        std::string policy;
    };
    std::span<const EmbeddedEntry> entries_;
    // One per entry, filled on first use from any thread.
    std::unique_ptr<Kept[]> kept_;
};

struct ServedFile {
    std::string path;  // the entry served
    std::string content_type;
    std::string body;
    // Set for HTML answers.
    std::optional<std::string> content_security_policy;
};

// The entry that answers a request path ("/", "/ajustes", "/assets/x.js?v=1"):
// the named file, else the path with ".html", else with "/index.html", else
// the page itself, since the front end has no routes. Null only without a
// page.
const EmbeddedEntry* front_end_entry(const EmbeddedFiles& files, std::string_view request_path);

// The answer to a request path, as `front_end_entry` finds it, decoded for
// this answer (only an HTML page stays decoded, for its policy). None
// without a page or when its stream is broken.
std::optional<ServedFile> serve_front_end(const EmbeddedFiles& files, std::string_view request_path);

// The policy's hash sources ("'sha256-…'") of the inline scripts of an HTML
// text, in their order; scripts with a "src" attribute have none.
std::vector<std::string> inline_script_sources(std::string_view html);

// A file whose name carries a digest of its content, as the front end's
// build names its assets ("/assets/index-4f9aB2c1.js"): its bytes never
// change under that name.
bool has_hashed_name(std::string_view path);

}  // namespace savrun::shell
