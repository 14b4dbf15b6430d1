#pragma once
// What the fuzz targets share: a contract check that stops the run with a report, so that a
// broken promise is found like a crash, and the positions and counts they draw.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)

// A text position or count: mostly near the lengths of short texts, sometimes any int at all.
inline int anyPosition(FuzzedDataProvider& input)
{
    return input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange<int>(-3, 70);
}
