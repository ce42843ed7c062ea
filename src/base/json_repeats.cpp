#include "base/json_repeats.h"

#include <set>
#include <string>

#include "base/json_depth.h"

namespace savrun::base {

namespace {

using nlohmann::json;

// Walks the text once, keeping the path to the current member, and notes
// every key that its object has already seen.
class RepeatFinder : public nlohmann::json_sax<json> {
public:
    explicit RepeatFinder(std::vector<json::json_pointer>& out) : out_(out) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        value();
        frames_.push_back({true, {}, {}, 0});
        return true;
    }
    bool key(string_t& k) override {
        auto& top = frames_.back();
        top.member = k;
        if (!top.keys.insert(k).second) out_.push_back(pointer());
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        frames_.push_back({false, {}, {}, 0});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string member;  // key, or index inside an array
        std::size_t next_index;
    };

    bool value() {
        if (!frames_.empty() && !frames_.back().object) {
            auto& top = frames_.back();
            top.member = std::to_string(top.next_index++);
        }
        return true;
    }

    json::json_pointer pointer() const {
        json::json_pointer p;
        for (const auto& f : frames_) p /= f.member;
        return p;
    }

    std::vector<json::json_pointer>& out_;
    std::vector<Frame> frames_;
};

}  // namespace

bool NotedJson::repeats(const nlohmann::json::json_pointer& object, std::string_view key) const {
    auto member = object / std::string(key);
    for (const auto& p : repeated) {
        if (p == member) return true;
    }
    return false;
}

std::optional<NotedJson> parse_json_noting_repeats(std::string_view text) {
    // Both parses below recurse as deep as the text nests.
    if (!json_nesting_within(text, kStoredJsonMaxDepth) || json_text_holds_nul(text)) return std::nullopt;
    NotedJson out;
    out.value = json::parse(text.begin(), text.end(), nullptr, false);
    if (out.value.is_discarded()) return std::nullopt;
    RepeatFinder finder(out.repeated);
    if (!json::sax_parse(text.begin(), text.end(), &finder)) return std::nullopt;
    return out;
}

}  // namespace savrun::base
