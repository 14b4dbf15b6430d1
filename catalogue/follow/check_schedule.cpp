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

Seconds checkInterval(std::optional<int> minutes, std::optional<int> testSeconds)
{
    if (testSeconds && *testSeconds > 0)
        return Seconds(*testSeconds);
    const int chosen = minutes.value_or(kDefaultIntervalMinutes);
    return std::chrono::minutes(std::max(chosen, kShortestIntervalMinutes));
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
            return std::chrono::duration_cast<Seconds>(kLongestBackOff);
        return Seconds(std::stoll(std::string(value)));
    }
    const std::optional<std::time_t> date = parseHttpDate(std::string(value));
    if (!date)
        return std::nullopt;
    const auto left = std::chrono::system_clock::from_time_t(*date) - now;
    return std::max(Seconds(0), std::chrono::ceil<Seconds>(left));
}

CheckSchedule::CheckSchedule(Seconds interval, std::function<double()> uniform)
    : m_interval(interval), m_uniform(std::move(uniform))
{
}

Seconds CheckSchedule::afterSuccess()
{
    m_failures = 0;
    const double factor = 1.0 - kJitter + 2.0 * kJitter * std::clamp(m_uniform(), 0.0, 1.0);
    return Seconds(std::llround(static_cast<double>(m_interval.count()) * factor));
}

Seconds CheckSchedule::afterFailure(std::optional<Seconds> retryAfter)
{
    m_failures = std::min(m_failures + 1, 30);  // 2^30 intervals are past the ceiling anyway
    const Seconds ceiling = std::chrono::duration_cast<Seconds>(kLongestBackOff);
    Seconds wait = m_interval;
    for (int n = 0; n < m_failures && wait < ceiling; ++n)
        wait *= 2;
    wait = std::min(wait, ceiling);
    if (retryAfter)
        wait = std::max(wait, std::min(*retryAfter, ceiling));
    return wait;
}

}  // namespace tb::catalogue::follow
