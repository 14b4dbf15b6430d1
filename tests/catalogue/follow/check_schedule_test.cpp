// When the follow checks run: the interval from the settings, the jitter, the back-off after
// failures and the site's Retry-After in both its forms; sums of times that cannot wrap round.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "catalogue/follow/check_schedule.h"
#include "catalogue/follow/saturating_time.h"

namespace tb::catalogue::follow {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(CheckSchedule, TheIntervalComesFromTheSettingsWithinItsBoundsOrIsTheDefault)
{
    struct Case {
        std::optional<long long> minutes;
        seconds expected;
    };
    const Case cases[] = {
        {std::nullopt, minutes(30)},  // not set or not a number: the default
        {45, minutes(45)},
        {10, minutes(10)},
        {10080, hours(7 * 24)},
        {9, minutes(30)},  // out of range: the default, never the nearest bound
        {10081, minutes(30)},
        {0, minutes(30)},
        {-5, minutes(30)},
        {std::numeric_limits<long long>::max(), minutes(30)},
        {std::numeric_limits<long long>::min(), minutes(30)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkInterval(c.minutes), c.expected) << c.minutes.value_or(-1000);
}

TEST(CheckSchedule, ChecksComeEveryIntervalWithinTwentyPercent)
{
    // However long the interval, the wait is a wait: never negative, never past the type.
    CheckSchedule longest(seconds::max(), [] { return 0.999999; });
    EXPECT_EQ(longest.afterSuccess(), seconds::max());
    for (const auto& [drawn, expected] :
         std::vector<std::pair<double, seconds>>{{0.0, seconds(1440)}, {0.5, seconds(1800)}, {0.999999, seconds(2160)}}) {
        CheckSchedule schedule(minutes(30), [drawn] { return drawn; });
        EXPECT_EQ(schedule.afterSuccess(), expected) << drawn;
    }
}

TEST(CheckSchedule, FailuresBackOffDoublingToSixHoursAndASuccessStartsOver)
{
    CheckSchedule schedule(minutes(30), [] { return 0.5; });
    const seconds expected[] = {hours(1), hours(2), hours(4), hours(6), hours(6)};
    for (const seconds wait : expected)
        EXPECT_EQ(schedule.afterFailure(std::nullopt), wait);
    EXPECT_EQ(schedule.afterSuccess(), minutes(30));
    EXPECT_EQ(schedule.afterFailure(std::nullopt), hours(1));
}

TEST(CheckSchedule, TheSitesRetryAfterIsWaitedForUpToTheLongestBackOff)
{
    struct Case {
        seconds interval;
        std::optional<seconds> retryAfter;
        seconds expected;
    };
    const Case cases[] = {
        {seconds(1), seconds(5), seconds(5)},  // longer than the back-off: the site's wait
        {minutes(30), seconds(5), hours(1)},   // shorter: the back-off
        {minutes(30), hours(30), hours(6)},    // a site cannot park the checks for longer
        {seconds(1), seconds(0), seconds(2)},     {seconds(0), std::nullopt, seconds(2)},  // an interval below a second counts as
                                                                                           // one
        {seconds::max(), std::nullopt, hours(6)}, {minutes(30), seconds::max(), hours(6)}, {minutes(30), seconds(-5), hours(1)},
    };
    for (const Case& c : cases) {
        CheckSchedule schedule(c.interval, [] { return 0.5; });
        EXPECT_EQ(schedule.afterFailure(c.retryAfter), c.expected) << c.interval.count();
    }
}

TEST(CheckSchedule, RetryAfterIsReadAsSecondsOrAnHttpDate)
{
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto now = std::chrono::system_clock::from_time_t(784111777);
    struct Case {
        const char* value;
        std::optional<seconds> expected;
    };
    const Case cases[] = {
        {"5", seconds(5)},
        {" 120 ", seconds(120)},
        {"0", seconds(0)},
        {"99999999999999999999", hours(6)},
        {"999999999", hours(6)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", hours(6)},  // its nanoseconds are past the clock's range
        {"Sun, 06 Nov 1994 08:50:37 GMT", seconds(60)},
        {"Sunday, 06-Nov-94 08:49:47 GMT", seconds(10)},
        {"Sun Nov  6 08:49:42 1994", seconds(5)},
        {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},  // in the past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"5 seconds", std::nullopt},
        {"Sun, 06 Nov 1994 08:50:37 GMT trailing", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRetryAfter(c.value, now), c.expected) << c.value;
}

TEST(SaturatingTime, SumsStopAtTheEndsOfTheirType)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::nanoseconds;
    constexpr long long kMost = std::numeric_limits<long long>::max();
    constexpr long long kLeast = std::numeric_limits<long long>::min();
    struct Sum {
        long long a, b, expected;
    };
    for (const Sum& c : {Sum{1, 2, 3}, Sum{kMost, 1, kMost}, Sum{kMost - 1, 1, kMost}, Sum{kLeast, -1, kLeast},
                         Sum{kMost, kLeast, -1}, Sum{-5, 3, -2}}) {
        EXPECT_EQ(saturatingSum(c.a, c.b), c.expected) << c.a << " + " << c.b;
    }
    for (const Sum& c : {Sum{3, 4, 12}, Sum{kMost / 2 + 1, 2, kMost}, Sum{kLeast, 2, kLeast}, Sum{kLeast, -1, kMost},
                         Sum{-3, kMost, kLeast}, Sum{0, kMost, 0}}) {
        EXPECT_EQ(saturatingProduct(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }

    // Seconds in nanoseconds: about 292 years fit.
    EXPECT_EQ(saturatingCast<nanoseconds>(seconds(2)), nanoseconds(2'000'000'000));
    EXPECT_EQ(saturatingCast<nanoseconds>(seconds(9'300'000'000)), nanoseconds::max());
    EXPECT_EQ(saturatingCast<nanoseconds>(seconds(-9'300'000'000)), nanoseconds::min());
    EXPECT_EQ(saturatingCast<nanoseconds>(hours(kMost)), nanoseconds::max());
    EXPECT_EQ(saturatingCast<seconds>(nanoseconds(2'500'000'000)), seconds(2));

    // A time on the steady clock: later is never earlier.
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(saturatingLater(now, seconds(5)), now + seconds(5));
    EXPECT_EQ(saturatingLater(now, seconds::max()), Clock::time_point::max());
    EXPECT_EQ(saturatingLater(now, hours(220'000'000)), Clock::time_point::max());
    EXPECT_EQ(saturatingLater(Clock::time_point::max() - seconds(1), seconds(2)), Clock::time_point::max());
    EXPECT_EQ(saturatingLater(Clock::time_point::min() + seconds(1), seconds(-2)), Clock::time_point::min());
    EXPECT_GT(saturatingLater(now, minutes(220'000'000)), now);
}

}  // namespace
}  // namespace tb::catalogue::follow
