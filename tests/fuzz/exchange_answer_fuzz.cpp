// One page exchange (the request worker, then the page fetch's conversions) against a
// loopback server that answers with random bytes and closes: the header block kept, the
// cookies gathered and stored, and the body as the callers convert it.

#include "answering_server.h"
#include "fuzz_support.h"
#include "text/charset.h"
#include "web/http_exchange.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace tb::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AnsweringServer server;
    server.setAnswer(std::string(reinterpret_cast<const char*>(data), size));

    auto file = std::make_shared<RequestFile>();
    file->writeRecord(
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/up/?u=&page=1", "GET", "", "", "", "", "\xD5\xE6"});
    requestWorker(file);
    const auto record = file->readRecord();
    FUZZ_CHECK(record && record->size() == kRecordSlots);
    const std::string& headers = (*record)[5];
    FUZZ_CHECK(headers.empty() || headers.size() < 2048 || headers == std::string(2048, ' '));
    FUZZ_CHECK(storedCookieHeader("127.0.0.1").find_first_of("\r\n") == std::string::npos);
    tb::text::utf8ToLocal((*record)[0]);
    tb::text::big5ToLocalSimplified((*record)[0]);
    clearCookieStore();
    return 0;
}
