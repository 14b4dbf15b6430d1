// When the follow checks run: the interval from the settings, the jitter, the back-off after
// failures and the site's Retry-After in both its forms.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "catalogue/follow/check_schedule.h"

namespace tb::catalogue::follow {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(CheckSchedule, TheIntervalComesFromTheSettingsWithinItsBounds)
{
    struct Case {
        std::optional<int> minutes;
        std::optional<int> testSeconds;
        seconds expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, minutes(30)},  // not set: the default
        {45, std::nullopt, minutes(45)},
        {10, std::nullopt, minutes(10)},
        {3, std::nullopt, minutes(10)},  // below the shortest
        {-5, std::nullopt, minutes(10)},
        {45, 2, seconds(2)},             // a test's interval wins
        {std::nullopt, 0, minutes(30)},  // a test value of 0 is no test value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes.value_or(-1000));
        EXPECT_EQ(checkInterval(c.minutes, c.testSeconds), c.expected);
    }
}

TEST(CheckSchedule, ChecksComeEveryIntervalWithinTwentyPercent)
{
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
        {seconds(1), seconds(0), seconds(2)},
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

}  // namespace
}  // namespace tb::catalogue::follow
