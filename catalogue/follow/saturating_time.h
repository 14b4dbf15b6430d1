#pragma once
// Sums of times that stop at the ends of their type instead of wrapping round. A wait read from
// the settings file or a server, added to the steady clock's now, must never become a time in
// the past (a check at once, and then another) or a negative wait: past the end, a time is as
// far away as the type can say. Plain C++, for integer counts.

#include <chrono>
#include <concepts>
#include <limits>
#include <ratio>

namespace tb::catalogue::follow {

// a + b, held to the count's range.
template <std::integral Count>
constexpr Count saturatingSum(Count a, Count b)
{
    Count sum{};
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<Count>::max() : std::numeric_limits<Count>::min();
}

// a × b, held to the count's range.
template <std::integral Count>
constexpr Count saturatingProduct(Count a, Count b)
{
    Count product{};
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) != (b < 0) ? std::numeric_limits<Count>::min() : std::numeric_limits<Count>::max();
}

// A duration in another unit; a finer unit that cannot hold it gives its longest (or most
// negative) duration. A coarser unit truncates toward zero, as duration_cast does.
template <typename To, typename Count, typename Period>
constexpr To saturatingCast(std::chrono::duration<Count, Period> from)
{
    using Ratio = std::ratio_divide<Period, typename To::period>;
    using ToCount = typename To::rep;
    static_assert(std::integral<Count> && std::integral<ToCount>);
    if constexpr (Ratio::den == 1) {
        const auto count = static_cast<long long>(from.count());
        const long long scaled = saturatingProduct<long long>(count, Ratio::num);
        if (scaled > static_cast<long long>(std::numeric_limits<ToCount>::max()))
            return To::max();
        if (scaled < static_cast<long long>(std::numeric_limits<ToCount>::min()))
            return To::min();
        return To(static_cast<ToCount>(scaled));
    } else {
        return std::chrono::duration_cast<To>(from);
    }
}

// a + b for durations of one type.
template <typename Count, typename Period>
constexpr std::chrono::duration<Count, Period> saturatingSum(std::chrono::duration<Count, Period> a,
                                                             std::chrono::duration<Count, Period> b)
{
    return std::chrono::duration<Count, Period>(saturatingSum(a.count(), b.count()));
}

// d × factor.
template <typename Count, typename Period>
constexpr std::chrono::duration<Count, Period> saturatingProduct(std::chrono::duration<Count, Period> d, Count factor)
{
    return std::chrono::duration<Count, Period>(saturatingProduct(d.count(), factor));
}

// A time point `wait` later (or earlier): the clock's first or last time point at the ends.
template <typename Clock, typename Duration, typename Count, typename Period>
constexpr std::chrono::time_point<Clock, Duration> saturatingLater(std::chrono::time_point<Clock, Duration> from,
                                                                   std::chrono::duration<Count, Period> wait)
{
    const Duration step = saturatingCast<Duration>(wait);
    return std::chrono::time_point<Clock, Duration>(saturatingSum(from.time_since_epoch(), step));
}

}  // namespace tb::catalogue::follow
