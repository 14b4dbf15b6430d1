#pragma once
// A test suite base that shares one fixture site among its tests and gives every test a
// clean log, no faults and an empty cookie store.

#include "support/fixture_site.h"
#include "web/http_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace tb::web {

using Clock = std::chrono::steady_clock;

inline std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The longest pause between two recorded moments (events dispatched, timer ticks).
inline std::chrono::milliseconds longestGap(const std::vector<Clock::time_point>& moments)
{
    std::chrono::milliseconds longest{0};
    for (size_t i = 1; i < moments.size(); ++i)
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(moments[i] - moments[i - 1]));
    return longest;
}

class SiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_site = std::make_unique<test_support::FixtureSite>(); }
    static void TearDownTestSuite() { s_site.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(site().started());
        site().clearLog();
        site().clearFaults();
        clearCookieStore();
    }

    static const test_support::FixtureSite& site() { return *s_site; }
    static std::string url(const std::string& target) { return site().baseUrl() + target; }

private:
    static inline std::unique_ptr<test_support::FixtureSite> s_site;
};

}  // namespace tb::web
