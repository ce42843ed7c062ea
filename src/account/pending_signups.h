// Sign-ups waiting for their e-mail confirmation: the password chosen at
// sign-up, kept in memory for up to 30 minutes so that the code
// verification that confirms the account can set it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::account {

inline constexpr std::chrono::seconds kPendingSignUpLife{1800};
inline constexpr std::size_t kMaxPendingSignUps = 8;

struct PendingSignUp {
    std::string password;      // as typed
    std::string registration;  // 32 lower-case hex digits, handed to the front end
    std::chrono::steady_clock::time_point created_at;
};

// The key of an e-mail: trimmed of Unicode white space, then lower-cased.
std::string normalize_email(std::string_view email);

class PendingSignUps {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps the record under the e-mail's key (replacing an older one).
    // Entries 30 minutes old or older are swept first; a map still full of 8
    // other e-mails is emptied. Nothing happens for an empty registration.
    void store(std::string_view email, std::string password, std::string registration);

    // Removes and answers the record of a key, whatever its age.
    std::optional<PendingSignUp> take(const std::string& key);
    // The same, only when the record carries exactly this registration id.
    std::optional<PendingSignUp> take_for(const std::string& key, std::string_view registration);

    // Whole seconds since the record was stored (0 for a clock that went back).
    std::int64_t age_seconds(const PendingSignUp& record);

    // Test seam: the monotonic clock the records are stamped and aged with.
    void set_clock(std::function<Clock::time_point()> clock);
    // Forgets every record.
    void clear();

private:
    std::mutex mutex_;  // held only for one map operation, never across a call to the backend
    std::map<std::string, PendingSignUp> by_email_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};

// "YYYY-MM-DDTHH:MM:SS[.digits](Z|z|+HH:MM|-HH:MM)" as Unix seconds; none
// for anything else.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace savrun::account
