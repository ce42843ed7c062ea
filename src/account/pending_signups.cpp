#include "account/pending_signups.h"

#include "base/text.h"

namespace savrun::account {

namespace {

using Clock = PendingSignUps::Clock;

std::int64_t age_seconds_between(Clock::time_point now, Clock::time_point created) {
    if (now < created) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - created).count();
}

// The value of `count` decimal digits at text[pos]; none when one is not a digit.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string normalize_email(std::string_view email) { return base::unicode_lower(base::trim_unicode_whitespace(email)); }

void PendingSignUps::store(std::string_view email, std::string password, std::string registration) {
    if (registration.empty()) return;
    std::string key = normalize_email(email);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::erase_if(by_email_, [&](const auto& entry) {
        return age_seconds_between(now, entry.second.created_at) >= kPendingSignUpLife.count();
    });
    if (by_email_.size() >= kMaxPendingSignUps && !by_email_.contains(key)) by_email_.clear();
    by_email_.insert_or_assign(std::move(key), PendingSignUp{std::move(password), std::move(registration), now});
}

std::optional<PendingSignUp> PendingSignUps::take(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto node = by_email_.extract(key);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
}

std::optional<PendingSignUp> PendingSignUps::take_for(const std::string& key, std::string_view registration) {
    std::lock_guard lock(mutex_);
    auto it = by_email_.find(key);
    if (it == by_email_.end() || it->second.registration != registration) return std::nullopt;
    auto node = by_email_.extract(it);
    return std::move(node.mapped());
}

std::int64_t PendingSignUps::age_seconds(const PendingSignUp& record) {
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    return age_seconds_between(clock(), record.created_at);
}

void PendingSignUps::set_clock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void PendingSignUps::clear() {
    std::lock_guard lock(mutex_);
    by_email_.clear();
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t pos = 19;
    if (text[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        if (pos + 1 != text.size()) return std::nullopt;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (pos + 6 != text.size() || text[pos + 3] != ':') return std::nullopt;
        auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = (*oh * 3600 + *om * 60) * (text[pos] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace savrun::account
