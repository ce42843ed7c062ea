#include "base/json_limits.h"

#include <string>

#include "base/json_depth.h"

namespace savrun::base {

namespace {

using Json = nlohmann::ordered_json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// The DOM builder, with a count of open arrays and objects. Values deeper
// than `keep_depth` are skipped (left as null in their parent) when
// `refuse_deeper` is false; otherwise reading stops past `keep_depth`.
class BoundedSax {
public:
    BoundedSax(Json& out, std::size_t keep_depth, bool refuse_deeper)
        : dom_(out, false), keep_depth_(keep_depth), refuse_deeper_(refuse_deeper) {}

    bool too_deep() const { return too_deep_; }

    bool null() { return skipping() ? true : dom_.null(); }
    bool boolean(bool v) { return skipping() ? true : dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return skipping() ? true : dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return skipping() ? true : dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return skipping() ? true : dom_.number_float(v, s);
    }
    bool string(std::string& v) { return skipping() ? true : dom_.string(v); }
    bool binary(Json::binary_t& v) { return skipping() ? true : dom_.binary(v); }
    bool key(std::string& v) { return skipping() ? true : dom_.key(v); }

    bool start_object(std::size_t n) { return open([&] { return dom_.start_object(n); }); }
    bool start_array(std::size_t n) { return open([&] { return dom_.start_array(n); }); }
    bool end_object() { return close([&] { return dom_.end_object(); }); }
    bool end_array() { return close([&] { return dom_.end_array(); }); }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }
    bool is_errored() const { return dom_.is_errored(); }

private:
    bool skipping() const { return depth_ > keep_depth_; }

    template <class Start>
    bool open(Start start) {
        ++depth_;
        if (depth_ <= keep_depth_) return start();
        if (refuse_deeper_) {
            too_deep_ = true;
            return false;
        }
        // The skipped value stands as null in its parent.
        if (depth_ == keep_depth_ + 1) return dom_.null();
        return true;
    }

    template <class End>
    bool close(End end) {
        const bool kept = depth_ <= keep_depth_;
        --depth_;
        return kept ? end() : true;
    }

    DomParser dom_;
    std::size_t depth_ = 0;
    std::size_t keep_depth_;
    bool refuse_deeper_;
    bool too_deep_ = false;
};

std::expected<Json, JsonRefusal> parse_with(std::string_view text, std::size_t keep_depth, bool refuse_deeper) {
    if (json_text_holds_nul(text)) return std::unexpected(JsonRefusal::Invalid);
    Json out;
    BoundedSax sax(out, keep_depth, refuse_deeper);
    const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
    if (sax.too_deep()) return std::unexpected(JsonRefusal::TooDeep);
    if (!ok || sax.is_errored()) return std::unexpected(JsonRefusal::Invalid);
    return out;
}

}  // namespace

std::expected<Json, JsonRefusal> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    return parse_with(text, max_depth, true);
}

std::expected<Json, JsonRefusal> parse_json_envelope(std::string_view text) {
    auto value = parse_with(text, 1, false);
    if (value && !value->is_object()) return std::unexpected(JsonRefusal::Invalid);
    return value;
}

}  // namespace savrun::base
