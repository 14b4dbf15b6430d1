#include "catalogue/follow/check_schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include "catalogue/follow/saturating_time.h"

namespace tb::catalogue::follow {
namespace {

// The HTTP date forms, tried in order (RFC 9110, 5.6.7).
constexpr std::array<const char*, 3> kDateForms = {
    "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    "%a %b %e %H:%M:%S %Y",       // asctime: Sun Nov  6 08:49:37 1994
};

std::optional<std::time_t> parseHttpDate(const std::string& text)
{
    for (const char* form : kDateForms) {
        std::tm parts{};
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> std::get_time(&parts, form);
        if (in.fail())
            continue;
        in >> std::ws;
        if (!in.eof())
            continue;
        return timegm(&parts);
    }
    return std::nullopt;
}

}  // namespace

Seconds checkInterval(std::optional<long long> minutes)
{
    if (!minutes || *minutes < kShortestInterval.count() || *minutes > kLongestInterval.count())
        return kDefaultInterval;
    return std::chrono::minutes(*minutes);
}

std::optional<Seconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now)
{
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any wait worth keeping: as long as the longest back-off.
        if (value.size() > 9)
            return kLongestBackOff;
        return std::min(Seconds(std::stoll(std::string(value))), kLongestBackOff);
    }
    const std::optional<std::time_t> date = parseHttpDate(std::string(value));
    if (!date)
        return std::nullopt;
    // In whole seconds: a date far in the future does not fit the clock's finer unit. A date
    // is whole seconds, so the time to it from the second `now` falls in is the time rounded up.
    const long long from = std::chrono::system_clock::to_time_t(now);
    if (*date <= from)
        return Seconds(0);
    return std::min(Seconds(saturatingSum<long long>(*date, -from)), kLongestBackOff);
}

CheckSchedule::CheckSchedule(Seconds interval, std::function<double()> uniform)
    : m_interval(std::max(interval, Seconds(1))), m_uniform(std::move(uniform))
{
}

Seconds CheckSchedule::afterSuccess()
{
    m_failures = 0;
    const double factor = 1.0 - kJitter + 2.0 * kJitter * std::clamp(m_uniform(), 0.0, 1.0);
    const double wait = static_cast<double>(m_interval.count()) * factor;
    // Past what a count of seconds holds (only an interval no setting gives): the longest wait.
    if (!(wait < static_cast<double>(Seconds::max().count())))
        return Seconds::max();
    return Seconds(std::llround(wait));
}

Seconds CheckSchedule::afterFailure(std::optional<Seconds> retryAfter)
{
    m_failures = std::min(m_failures + 1, 30);  // 2^30 intervals are past the ceiling anyway
    Seconds wait = m_interval;
    for (int n = 0; n < m_failures && wait < kLongestBackOff; ++n)
        wait = saturatingProduct(wait, Seconds::rep{2});
    wait = std::min(wait, kLongestBackOff);
    if (retryAfter)
        wait = std::max(wait, std::clamp(*retryAfter, Seconds(0), kLongestBackOff));
    return wait;
}

}  // namespace tb::catalogue::follow
