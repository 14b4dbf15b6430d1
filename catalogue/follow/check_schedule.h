#pragma once
// When the follow checks run: every interval with ±20 % jitter, so that many programs do not
// ask the site at the same instant, and after a failure or a "come back later" answer (429,
// 503) a back-off that doubles up to 6 hours and never comes before the site's Retry-After.
// Plain C++.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace tb::catalogue::follow {

using Seconds = std::chrono::seconds;

// The interval the user can set (follow/intervalMinutes): from 10 minutes to 7 days.
inline constexpr std::chrono::minutes kDefaultInterval{30};
inline constexpr std::chrono::minutes kShortestInterval{10};
inline constexpr std::chrono::minutes kLongestInterval = std::chrono::days(7);
inline constexpr Seconds kLongestBackOff = std::chrono::hours(6);
// The jitter: each wait is the interval times a factor from 1 - kJitter to 1 + kJitter.
inline constexpr double kJitter = 0.2;

// The interval for follow/intervalMinutes as the settings file holds it: missing, unreadable
// or outside 10 minutes to 7 days, the default of 30 minutes.
Seconds checkInterval(std::optional<long long> minutes);

// A Retry-After value: a number of seconds or an HTTP date (IMF-fixdate, RFC 850 or asctime
// form), as the time from `now`; a date in the past gives 0, and no wait is longer than the
// longest back-off. Anything else: nullopt.
std::optional<Seconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now);

class CheckSchedule {
public:
    // uniform gives numbers in [0, 1): the jitter's source, fixed in tests. An interval below a
    // second counts as a second (the settings never give one; a test might).
    CheckSchedule(Seconds interval, std::function<double()> uniform);

    // The wait before the next check after one that went through; the back-off starts over.
    Seconds afterSuccess();
    // The wait after a check that failed or was told to come back later: the interval doubled
    // for each failure in a row (the first failure waits twice the interval), up to 6 hours,
    // and at least what the site asked for (itself held to 6 hours).
    Seconds afterFailure(std::optional<Seconds> retryAfter);

    int failuresInARow() const { return m_failures; }
    Seconds interval() const { return m_interval; }

private:
    Seconds m_interval;
    std::function<double()> m_uniform;
    int m_failures = 0;
};

}  // namespace tb::catalogue::follow
