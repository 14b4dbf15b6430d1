// The exchange's address and text routines and its header completion over random addresses,
// markers and caller texts.

#include "fuzz_support.h"
#include "web/http_exchange.h"

#include <fuzzer/FuzzedDataProvider.h>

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

    const std::string completed = completeHeaderText(extraHeaders, address, verb, postData, cookieText);
    const ExchangePlan plan = planExchange(address, verb, extraHeaders, postData, cookieText, flag);
    FUZZ_CHECK(plan.headerText == completed);
    return 0;
}
