/*
 * Checks that urlEncode turns local text into UTF-8 and writes every byte, unreserved characters
 * included, as "%" and two upper-case hex digits, calling the event pump once per byte.
 */
#include "text/url_encode.h"

#include "platform/runtime.h"

#include <gtest/gtest.h>

namespace tb::text {
namespace {

TEST(UrlEncode, EveryUtf8ByteAsUpperCaseHex)
{
    struct Case {
        std::string local, encoded;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "%61%62%63"},
        {" ", "%20"},
        {"%", "%25"},
        {"\t", "%09"},
        {"-._~", "%2D%2E%5F%7E"},
        {"\xD6\xD0", "%E4%B8%AD"},  // GBK 中, U+4E2D
        {"%61", "%25%36%31"},       // not idempotent
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlEncode(c.local), c.encoded) << c.local;
}

TEST(UrlEncode, YieldsToEventsAfterEachByte)
{
    int pumped = 0;
    platform::setEventPump([&] { ++pumped; });
    urlEncode("a\xD6\xD0");  // four UTF-8 bytes
    // Clearing the pump stops later code calling a lambda bound to this test's counter.
    platform::setEventPump(nullptr);
    EXPECT_EQ(pumped, 4);
}

}  // namespace
}  // namespace tb::text
