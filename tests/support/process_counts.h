#pragma once
// What this process holds right now, read from /proc: threads, open descriptors and memory.
// For tests that check a fetch gives back everything it took.

#include <chrono>
#include <cstddef>
#include <functional>

namespace tb::test_support {

int threadCount();
int openDescriptorCount();
// The highest resident set size of the process since it started or since the last
// resetPeakResident(), in bytes.
std::size_t peakResidentBytes();
// Starts the peak over from the present resident size.
void resetPeakResident();

// Polls check every 20 ms until it holds or patience runs out; says whether it held.
bool becomesTrue(const std::function<bool()>& check, std::chrono::milliseconds patience);

}  // namespace tb::test_support
