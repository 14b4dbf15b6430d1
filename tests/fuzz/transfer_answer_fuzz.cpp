// One download connection's transfer against a loopback server that answers with random
// bytes and closes: the HTTP client's parsing, the engine's head accumulation (interim
// answers, the head size limit, header lines) and the body steps handed to the sink.

#include "answering_server.h"
#include "downloads/engine/http_transfer.h"
#include "fuzz_support.h"

#include <atomic>
#include <cstdint>
#include <string>

using namespace tb::downloads;

namespace {

constexpr int kReceiveBlock = 1024;

class CheckingSink final : public TransferSink {
public:
    Verdict onHead(const ResponseHead& head) override
    {
        ++m_heads;
        FUZZ_CHECK(head.status < 100 || head.status >= 200);  // interim answers are not handed over
        return head.status == 200 || head.status == 206 ? Verdict::Continue : Verdict::Fail;
    }

    Verdict onBody(const char*, std::size_t size, bool) override
    {
        FUZZ_CHECK(m_heads == 1 && size > 0 && size <= kReceiveBlock);
        return Verdict::Continue;
    }

    int heads() const { return m_heads; }

private:
    int m_heads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AnsweringServer server;
    initialiseHttpClient();
    server.setAnswer(std::string(reinterpret_cast<const char*>(data), size));

    TransferRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/2016/a.m4a";
    request.hostPort = "127.0.0.1:" + std::to_string(server.port());
    request.rangeFrom = 0;
    request.connectTimeoutMs = 2000;
    request.receiveTimeoutMs = 2000;
    request.receiveBlock = kReceiveBlock;
    CheckingSink sink;
    const std::atomic<bool> stopping{false};
    const TransferEnd end = runTransfer(request, sink, stopping);
    FUZZ_CHECK(sink.heads() <= 1);
    FUZZ_CHECK(end != TransferEnd::Stopped);
    return 0;
}
