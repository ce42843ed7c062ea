/*
 * Builds, renders and reads back the program's error text. Setters collect parameters through one
 * helper that keeps keys unique, into_string renders code, message and parameters, and
 * parse_error_text and error_message take that text apart again. Writer and readers share the
 * separator and the bracket layout, so a change to either must be made on both sides. The
 * remaining functions turn system errors, exit codes and HTTP statuses into the wording that the
 * setters store as parameter values.
 */
#include "base/error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace savrun::base {

namespace {

// Marks where the message ends and the JSON begins. Readers cut at its first occurrence, so a
// message must not contain this sequence.
constexpr std::string_view kSeparator = "\n\x1f" "params=";

// A linear search that keeps insertion order and replaces the value of a known key in place.
void set_param(Params& params, std::string_view key, std::string value) {
    for (auto& [k, v] : params) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    params.emplace_back(std::string(key), std::move(value));
}

// Returns views of string literals, which stay valid for the whole run. A status not listed, such
// as 306, gives an empty view that http_status_text replaces with its own wording.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// Decides whether bracketed text counts as an error code. Lower case fails, so a line like "[info]
// started" is treated as ordinary text. An AppError whose code breaks this rule still renders, but
// its text is not recognised when read back.
bool is_code(std::string_view code) {
    if (code.empty()) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes that need no escape go out in runs, found eight at a time.
    std::size_t run = 0;
    // Each round copies the run before the escape, then moves run past the escaped byte. For a"b
    // the escape is at 1: "a" goes out, then the escaped quote, run becomes 2, and the tail "b" is
    // added after the loop.
    for (std::size_t i = first_json_escape(value); i < value.size(); i = first_json_escape(value, i + 1)) {
        const auto c = static_cast<unsigned char>(value[i]);
        out.append(value.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(value.substr(run));
    out.push_back('"');
}

// For chains on a temporary. It returns a reference to the same object, not a new one, so the
// result must be moved into a value before the full expression ends.
AppError&& AppError::param(std::string_view key, std::string_view value) && {
    set_param(params_, key, std::string(value));
    return std::move(*this);
}

AppError& AppError::param(std::string_view key, std::string_view value) & {
    set_param(params_, key, std::string(value));
    return *this;
}

AppError&& AppError::param_display(std::string_view key, std::uint64_t value) && {
    set_param(params_, key, std::to_string(value));
    return std::move(*this);
}

AppError&& AppError::param_display(std::string_view key, const std::error_code& err) && {
    set_param(params_, key, io_error_text(err));
    return std::move(*this);
}

AppError&& AppError::param_display(std::string_view key, ExitStatus status) && {
    set_param(params_, key, exit_status_text(status));
    return std::move(*this);
}

// The key is fixed here, so a second call on the same error replaces the earlier status.
AppError&& AppError::param_http_status(int status) && {
    set_param(params_, "estado", http_status_text(status));
    return std::move(*this);
}

// Stores the system's message under the same key that StorageError::into_app_error uses for its
// own message, so whichever is set last wins.
AppError&& AppError::set_reason_from_io(const std::error_code& err) && {
    set_param(params_, "motivo", io_error_text(err));
    return std::move(*this);
}

AppError& AppError::set_reason_from_io(const std::error_code& err) & {
    set_param(params_, "motivo", io_error_text(err));
    return *this;
}

// Code "E_IO", message "failed" and the parameters b=2, a=1 give "[E_IO] failed", the separator
// and {"a":"1","b":"2"}. An error without a code yields its bare message, and its parameters are
// not written.
std::string AppError::into_string() const {
    if (code_.empty()) return message_;
    std::string out;
    out.reserve(code_.size() + message_.size() + 3);
    out += '[';
    out += code_;
    out += "] ";
    out += message_;
    if (params_.empty()) return out;

    // Stable sort by unsigned bytes; of equal keys the last one given wins.
    std::vector<const std::pair<std::string, std::string>*> sorted;
    // Pointers are sorted instead of the pairs, so params_ keeps its insertion order and this
    // method can stay const.
    sorted.reserve(params_.size());
    for (const auto& p : params_) sorted.push_back(&p);
    // The comparison uses unsigned bytes so that the order does not depend on whether char is
    // signed.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return std::lexicographical_compare(
            a->first.begin(), a->first.end(), b->first.begin(), b->first.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    out += kSeparator;
    out += '{';
    // Tracked apart from i, because entry 0 may be skipped as a duplicate and the first key
    // written must still have no comma before it.
    bool first = true;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // params_mut lets callers add a repeated key past set_param. Equal keys are neighbours
        // after the sort, so skipping each one that is followed by its equal leaves the last one
        // given.
        if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
        if (!first) out += ',';
        first = false;
        append_json_string(out, sorted[i]->first);
        out += ':';
        append_json_string(out, sorted[i]->second);
    }
    out += '}';
    return out;
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << error.into_string(); }

// The message is stored first as a parameter as well, then the details; a detail with the key
// "motivo" therefore replaces it.
AppError StorageError::into_app_error() const {
    AppError err(code, message);
    err.param("motivo", message);
    for (const auto& [k, v] : details) err.param(k, v);
    return err;
}

std::string StorageError::text() const { return "[" + code + "] " + message; }

// On Linux, 2 gives "No such file or directory (os error 2)".
std::string io_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string io_error_text(const std::error_code& err) {
    // Only in these two categories is the value treated as an errno number. Elsewhere the number
    // has another meaning, so the category's own message is used without the suffix.
    if (err.category() == std::system_category() || err.category() == std::generic_category())
        return io_error_text(err.value());
    return err.message();
}

std::string exit_status_text(ExitStatus status) {
    // With the top bit set the code is shown in hex, as in 0xc0000005, where decimal would read
    // 3221225477. The longest text takes 21 characters and the terminator, which fits the buffer.
    if (status.code & 0x80000000u) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "exit code: 0x%08x", status.code);
        return buf;
    }
    return "exit code: " + std::to_string(status.code);
}

std::string exit_code_text(ExitStatus status) {
    if (status.code & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", status.code);
        return buf;
    }
    return std::to_string(status.code);
}

std::string http_status_text(int status) {
    auto phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Accepts or refuses the text as a whole: a valid code followed by damaged parameters gives
// nullopt, not a partial result. Text without the separator is valid and yields an empty map. The
// message is not part of the result; error_message extracts it.
std::optional<ParsedError> parse_error_text(std::string_view text) {
    std::string_view head = text;
    std::optional<std::string_view> params_part;
    // The parameters are cut off before the bracket search, so a "] " inside the JSON cannot be
    // taken for the end of the code.
    if (auto sep = text.find(kSeparator); sep != std::string_view::npos) {
        head = text.substr(0, sep);
        params_part = text.substr(sep + kSeparator.size());
    }
    if (head.empty() || head.front() != '[') return std::nullopt;
    // In "[E_IO] failed" the bracket closes at 5, so the code is the 4 characters from 1. The
    // message may hold further "] " pairs, since the first one ends the code.
    auto close = head.find("] ", 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto code = head.substr(1, close - 1);
    if (!is_code(code)) return std::nullopt;

    ParsedError parsed{std::string(code), {}};
    if (params_part) {
        // The last argument turns exceptions off: malformed JSON, an empty tail included, comes
        // back as a discarded value that the next line tests.
        auto json = nlohmann::json::parse(params_part->begin(), params_part->end(), nullptr, false);
        if (json.is_discarded() || !json.is_object()) return std::nullopt;
        for (auto& [k, v] : json.items()) {
            if (!v.is_string()) return std::nullopt;
            parsed.params[k] = v.get<std::string>();
        }
    }
    return parsed;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view error_message(std::string_view text) {
    if (!parse_error_text(text)) return text;
    // The parse has succeeded, so "] " is known to exist and this search finds the same bracket.
    // For "[E_IO] failed" start is 7 and, with no separator, end is 13, which leaves "failed".
    auto start = text.find("] ") + 2;
    auto end = text.find(kSeparator);
    if (end == std::string_view::npos) end = text.size();
    return text.substr(start, end - start);
}

}  // namespace savrun::base
