// The error value shared by every module and its one text form.
//
// Text form: "[CODE] message", optionally followed by "\n\x1f" "params=" and a
// compact JSON object of string values with sorted, unique keys.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace savrun::base {

using Params = std::vector<std::pair<std::string, std::string>>;

// A process exit status as the error text shows it ("exit code: 3").
struct ExitStatus {
    std::uint32_t code;
};

class AppError {
public:
    AppError(std::string code, std::string message)
        : code_(std::move(code)), message_(std::move(message)) {}
    // A failure without a code ("Command x not found", a system message):
    // its wire text is the bare text.
    static AppError plain(std::string text) { return AppError(std::string(), std::move(text)); }
    bool is_plain() const { return code_.empty(); }

    // The wire text, for test messages and logs.
    friend std::ostream& operator<<(std::ostream& out, const AppError& error);

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    const Params& params() const { return params_; }
    Params& params_mut() { return params_; }

    // Setters: a key already present keeps its place and gets the new value.
    AppError&& param(std::string_view key, std::string_view value) &&;
    AppError& param(std::string_view key, std::string_view value) &;
    AppError&& param_display(std::string_view key, std::uint64_t value) &&;
    AppError&& param_display(std::string_view key, const std::error_code& err) &&;
    AppError&& param_display(std::string_view key, ExitStatus status) &&;
    AppError&& param_http_status(int status) &&;
    AppError&& set_reason_from_io(const std::error_code& err) &&;
    AppError& set_reason_from_io(const std::error_code& err) &;

    std::string into_string() const;

    friend bool operator==(const AppError&, const AppError&) = default;

private:
    std::string code_;
    std::string message_;
    Params params_;
};

// The error of the profile store and of the files written by write_atomic.
struct StorageError {
    std::string code;
    std::string message;
    Params details;

    AppError into_app_error() const;
    // "[CODE] message", without the details: for one line on standard error.
    std::string text() const;
};

// The system's message for an OS error, then " (os error N)".
std::string io_error_text(const std::error_code& err);
std::string io_error_text(int errno_value);
// The text of an application-made I/O error is just its message.
inline const std::string& io_error_text(const std::string& own_message) { return own_message; }

// "exit code: N", or "exit code: 0x%08x" when the top bit is set.
std::string exit_status_text(ExitStatus status);
// The code alone, for a text that already says "código": "N", or "0x%08x"
// when the top bit is set.
std::string exit_code_text(ExitStatus status);
// "404 Not Found"; "599 <unknown status code>".
std::string http_status_text(int status);

struct ParsedError {
    std::string code;
    std::map<std::string, std::string> params;
};

// None unless the text is an error text; see the file comment.
std::optional<ParsedError> parse_error_text(std::string_view text);
// The human message of an error text; any other text comes back whole.
std::string_view error_message(std::string_view text);

// JSON string with the escaping rules of the error text (shared by callers
// that need the same byte layout).
void append_json_string(std::string& out, std::string_view value);

}  // namespace savrun::base

namespace savrun {

// The outcome of a fallible operation: its value or the AppError. Dropping
// one unread is a compiler warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, base::AppError> {
    using Base = std::expected<T, base::AppError>;

public:
    using Base::Base;
    Result(Base other) : Base(std::move(other)) {}
};

// Says at the call that a failure is deliberately let go, and why.
template <class R>
void ignore_failure(R&& result, std::string_view why) {
    static_cast<void>(result);
    static_cast<void>(why);
}

namespace detail {

// The value TRY yields: nothing for a void outcome, else the value itself.
template <class R>
auto try_take(R&& result) {
    using Value = typename std::remove_cvref_t<R>::value_type;
    if constexpr (std::is_void_v<Value>) return;
    else return Value(std::forward<R>(result).value());
}

// The failure TRY returns: the error as it came, or what `map` makes of it.
template <class E>
E&& try_map(E&& error) {
    return std::forward<E>(error);
}
template <class E, class Map>
decltype(auto) try_map(E&& error, Map&& map) {
    return std::forward<Map>(map)(std::forward<E>(error));
}

}  // namespace detail

}  // namespace savrun

// Propagates the failure of an expected-returning expression (a Result or
// another std::expected); yields its value, or nothing for a void one.
// TRY(expr, map) returns map(error) instead: a function or a lambda that
// turns the error into the caller's, as Chromium's RETURN_IF_ERROR(expr, fn).
#define TRY(expr, ...)                                                                          \
    ({                                                                                          \
        auto&& savrun_try_result_ = (expr);                                                     \
        if (!savrun_try_result_)                                                                \
            return std::unexpected(::savrun::detail::try_map(                                   \
                std::move(savrun_try_result_).error() __VA_OPT__(, ) __VA_ARGS__));             \
        ::savrun::detail::try_take(std::move(savrun_try_result_));                              \
    })
