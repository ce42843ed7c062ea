#include "agents/parsed_output.h"

#include <limits>

#include "base/json_depth.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

using nlohmann::json;

void join_non_empty(std::string& out, std::string piece) {
    if (piece.empty()) return;
    if (!out.empty()) out += '\n';
    out += piece;
}

}  // namespace

void GrowingText::append(std::string_view text) {
    const std::size_t kept = head_.size() + spilled_;
    if (kept >= limit_) return;
    text = text.substr(0, limit_ - kept);
    // Pieces of text are small: the file is written in large pieces.
    if (!file_ && head_.size() + text.size() > in_memory_) base::open_temp_file(file_, 128 * 1024);
    if (!file_) {
        head_ += text;
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size()) {
        spilled_ += text.size();
        return;
    }
    // A file that takes no more: what it holds comes back into memory and
    // the text goes on there.
    auto all = whole();
    file_.reset();
    spilled_ = 0;
    head_ = std::move(all);
    head_ += text;
}

std::string GrowingText::whole() const {
    std::string all = head_;
    if (!file_ || spilled_ == 0) return all;
    all.resize(head_.size() + spilled_);
    std::FILE* file = file_.get();
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(all.data() + head_.size(), 1, spilled_, file) != spilled_)
        all.resize(head_.size());
    std::fseek(file, 0, SEEK_END);
    return all;
}

std::optional<json> read_json_line(std::string_view line) {
    return base::parse_json_within_depth<json>(base::trim_unicode_whitespace(line), kAgentJsonDepth);
}

void for_each_output_object(std::string_view output, const std::function<void(const json&)>& fn) {
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        auto line = output.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto value = read_json_line(line);
        if (value && value->is_object()) fn(*value);
    }
}

ParsedOutput read_whole_output(OutputReader& reader, std::string_view output) {
    for_each_output_object(output, [&](const json& value) { reader.line(value); });
    return reader.result();
}

std::string content_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    if (value.is_array()) {
        for (const auto& element : value) join_non_empty(out, content_text(element));
    } else if (value.is_object()) {
        if (auto text = value.find("text"); text != value.end()) return content_text(*text);
        if (auto content = value.find("content"); content != value.end()) return content_text(*content);
        // nlohmann::json keeps members in byte order of their names.
        for (const auto& [_, member] : value.items()) join_non_empty(out, content_text(member));
    }
    return out;
}

std::uint64_t token_count(const json& object, std::string_view key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

std::uint64_t add_tokens(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

const std::string* string_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace savrun::agents
