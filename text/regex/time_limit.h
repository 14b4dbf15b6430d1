#pragma once
// When a search gives up, and the clock that says so.

#include <chrono>
#include <functional>

namespace tb::text {

// A reading of the clock a time limit is measured on.
using ClockReading = std::function<std::chrono::steady_clock::time_point()>;

struct TimeLimit {
    std::chrono::steady_clock::time_point deadline;
    ClockReading clock;  // empty: the steady clock

    std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
    bool passed() const { return now() >= deadline; }
};

}  // namespace tb::text
