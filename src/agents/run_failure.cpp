#include "agents/run_failure.h"

#include <array>
#include <string>

#include "agents/run_text.h"

namespace savrun::agents {

namespace {

constexpr std::size_t kTailBytes = 4000;

constexpr std::array<std::string_view, 11> kLimitPhrases = {
    "usage limit",        "rate limit",       "rate_limit",     "limit reached",
    "hit your limit",     "quota",            "resource_exhausted", "too many requests",
    "out of credits",     "credit balance",   "try again later"};

constexpr std::array<std::string_view, 8> kAuthPhrases = {
    "not logged in", "/login", "please log in", "login required",
    "unauthorized",  "unauthenticated", "authentication", "auth method"};

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

template <std::size_t N>
bool mentions_any(const std::string& subject, const std::array<std::string_view, N>& phrases) {
    for (auto phrase : phrases)
        if (subject.find(phrase) != std::string::npos) return true;
    return false;
}

}  // namespace

std::optional<RunFailure> classify_run_failure(bool succeeded, std::string_view output, std::string_view message) {
    if (succeeded) return std::nullopt;
    std::string_view tail = output;
    if (output.size() > kTailBytes) {
        const auto cut = output.size() - kTailBytes;
        if (!is_continuation_byte(output[cut])) tail = output.substr(cut);
    }
    std::string subject(message);
    subject += '\n';
    subject += tail;
    subject = lower_case(subject);
    if (mentions_any(subject, kLimitPhrases)) return RunFailure::Limit;
    if (mentions_any(subject, kAuthPhrases)) return RunFailure::Auth;
    return RunFailure::Error;
}

}  // namespace savrun::agents
