// What a sign-in program prints, turned into what the window is shown: the
// byte stream cut into chunks, terminal controls removed, and the sign-in
// address and device code picked out of each line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::auth {

// Output without a line break that may still grow into an escape sequence
// or an address is held back at most this long, then handed on as it is.
inline constexpr std::size_t kLoginPendingCap = 64 * 1024;

// The terminal's question for the cursor position, and the answer the
// console reader gives it (row 1, column 1).
inline constexpr std::string_view kCursorQuery = "\x1b[6n";
inline constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

// Cuts a byte stream into chunks as they are read: a chunk ends at the
// last line break seen; an unfinished line goes out at once unless it may
// be an incomplete escape sequence or address.
class LoginOutputCutter {
public:
    struct Cut {
        std::vector<std::string> chunks;
        std::size_t cursor_queries = 0;  // removed from the stream, to be answered
    };

    // `answer_queries`: the stream is a terminal's, whose cursor queries are
    // taken out (also when split across reads) instead of shown.
    explicit LoginOutputCutter(bool answer_queries) : answer_queries_(answer_queries) {}

    Cut feed(std::string_view bytes);
    // What is left once the stream has ended.
    std::optional<std::string> finish();

private:
    bool answer_queries_;
    std::string pending_;
};

// The chunk decoded (invalid UTF-8 as U+FFFD) with terminal controls
// removed; a cursor-positioning sequence becomes a line break.
std::string strip_terminal_controls(std::string_view bytes);

// The first "https://" address of the line (an "http://" one only when
// there is none), without trailing ")", "," or "."; none in a line that
// reports a failure ("error", "failed" or "failure" before the address, in
// any case).
std::optional<std::string> find_sign_in_url(std::string_view line);

// The first word shaped like a device code: 4 to 6 capitals or digits, a
// dash, 4 to 6 more, once stripped of surrounding punctuation and quotes.
std::optional<std::string> find_device_code(std::string_view line);

// One event a chunk gives: its name and its text.
struct LoginLineEvent {
    std::string_view name;
    std::string text;
    friend bool operator==(const LoginLineEvent&, const LoginLineEvent&) = default;
};

inline constexpr std::string_view kLoginOutputEvent = "login-output";
inline constexpr std::string_view kLoginUrlEvent = "login-url";
inline constexpr std::string_view kLoginCodeEvent = "login-code";
inline constexpr std::string_view kLoginProgressEvent = "login-progress";
inline constexpr std::string_view kLoginDoneEvent = "login-done";

// Per non-empty cleaned line, in order: its address, its code, the line.
std::vector<LoginLineEvent> scan_login_chunk(std::string_view bytes);

}  // namespace savrun::auth
