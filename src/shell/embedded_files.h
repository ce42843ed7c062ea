// The front end's files, packed into the executable at build time (each one
// Brotli-compressed) and decoded on demand, and how a page's request for a
// path is answered from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
    explicit EmbeddedFiles(std::span<const EmbeddedEntry> entries) : entries_(entries) {}
    static const EmbeddedFiles& packed();

    const EmbeddedEntry* find(std::string_view path) const;
    // The decoded bytes of exactly that path; none when absent or when the
    // stored stream does not decode to its recorded length.
    std::optional<std::string> get(std::string_view path) const;
    std::span<const EmbeddedEntry> entries() const { return entries_; }

private:
    std::span<const EmbeddedEntry> entries_;
};

std::optional<std::string> brotli_decode(std::string_view data, std::size_t length);

struct ServedFile {
    std::string path;  // the entry served
    std::string content_type;
    std::string body;
    // Set for HTML answers.
    std::optional<std::string> content_security_policy;
};

// Answers a request path ("/", "/ajustes", "/assets/x.js?v=1"): the named
// file, else the path with ".html", else with "/index.html", else the page
// itself, since the front end has no routes. None only without a page.
std::optional<ServedFile> serve_front_end(const EmbeddedFiles& files, std::string_view request_path);

}  // namespace savrun::shell
