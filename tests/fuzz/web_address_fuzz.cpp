// The exchange's address and text routines and its header completion over random addresses,
// markers and caller texts.

#include "fuzz_support.h"
#include "web/http_exchange.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

using namespace tb::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string address = input.ConsumeRandomLengthString(128);
    const std::string startMarker = input.ConsumeRandomLengthString(16);
    const std::string endMarker = input.ConsumeRandomLengthString(16);
    const std::string verb = input.ConsumeBool() ? "GET" : (input.ConsumeBool() ? "POST" : input.ConsumeRandomLengthString(8));
    const std::string extraHeaders = input.ConsumeRandomLengthString(128);
    const std::string postData = input.ConsumeRandomLengthString(32);
    const std::string cookieText = input.ConsumeRandomLengthString(32);
    const int position = anyPosition(input);
    const bool flag = input.ConsumeBool();
    const std::string text = input.ConsumeRemainingBytesAsString();

    hostOfUrl(address);
    FUZZ_CHECK(!pathOfUrl(address).empty());
    portOfUrl(address);
    FUZZ_CHECK(textBetween(text, startMarker, endMarker, position, flag).size() <= text.size());
    FUZZ_CHECK(textLeftOf(text, startMarker, position, flag).size() <= text.size());

    // The plan's header text against the completion's rules, written out here: the caller's
    // lines first and unchanged, a language always named, the cookie last. Only for ASCII
    // callers' texts, where matching without case is plain.
    const ExchangePlan plan = planExchange(address, verb, extraHeaders, postData, cookieText, flag);
    const std::string caller = extraHeaders.c_str();  // the texts end at a zero byte
    const std::string cookie = cookieText.c_str();
    const auto isAscii = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    const auto has = [](std::string text, std::string sought) {
        for (std::string* s : {&text, &sought})
            std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
        return text.find(sought) != std::string::npos;
    };
    if (isAscii(caller) && !has(caller, "RefererNo")) {
        FUZZ_CHECK(plan.headerText.starts_with(caller));
        FUZZ_CHECK(has(plan.headerText, "Accept-Language"));
    }
    if ((verb == "GET" || verb == "POST") && !cookie.empty())
        FUZZ_CHECK(plan.headerText.ends_with("Cookie: " + cookie + "\r\n\r\n"));
    return 0;
}
