// Gathering cookies from a random response header block, and what later requests to that
// host are then sent.

#include "fuzz_support.h"
#include "web/http_exchange.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string host = input.ConsumeRandomLengthString(24);
    const std::string headerBlock = input.ConsumeRemainingBytesAsString();
    const std::string gathered = tb::web::gatherCookies(headerBlock, host);
    FUZZ_CHECK(gathered.empty() || gathered.back() == ';');
    const std::string sent = tb::web::storedCookieHeader(host);
    // The value goes out as one header line of later requests: a line break in it would
    // add lines of the server's choosing to them.
    FUZZ_CHECK(sent.find_first_of("\r\n") == std::string::npos);
    tb::web::clearCookieStore();
    return 0;
}
