#include "shell/embedded_files.h"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

#include "base/encoding.h"
#include "shell/app_config.h"

namespace savrun::shell {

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

std::optional<std::string> brotli_decode(std::string_view data, std::size_t length) {
    std::string out(length, '\0');
    std::size_t decoded = length;
    // An empty file is stored as a stream that decodes to nothing.
    std::uint8_t scratch = 0;
    auto* target = length ? reinterpret_cast<std::uint8_t*>(out.data()) : &scratch;
    auto result = BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &decoded,
                                          target);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != length) return std::nullopt;
    return out;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const {
    const auto* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->data, entry->length);
}

std::optional<ServedFile> serve_front_end(const EmbeddedFiles& files, std::string_view request_path) {
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string path = base::percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const EmbeddedEntry* entry = nullptr;
    for (const auto& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        if ((entry = files.find(candidate))) break;
    }
    if (!entry) return std::nullopt;
    auto body = brotli_decode(entry->data, entry->length);
    if (!body) return std::nullopt;

    ServedFile served{std::string(entry->path), std::string(entry->content_type), std::move(*body), std::nullopt};
    if (entry->path.ends_with(".html")) served.content_security_policy = content_security_policy();
    return served;
}

}  // namespace savrun::shell
