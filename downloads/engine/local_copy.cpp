/*
 * Checks whether a file already under a download's final name is complete by asking the server for
 * the bytes past its length and reading only the answer's head. checkLocalCopy stats the file,
 * then sends each address through runTransfer with a HeadOnly sink. It follows 301 and 302 answers
 * through their Location and hands the first other head to judgeAnswer, which compares the
 * server's total with the local length.
 */
#include "downloads/engine/local_copy.h"

#include "downloads/engine/address.h"
#include "downloads/engine/continuing.h"
#include "downloads/engine/http_transfer.h"
#include "downloads/engine/local_file.h"
#include "downloads/engine/response_head.h"

#include <sys/stat.h>
#include <atomic>

namespace tb::downloads {
namespace {

// The loop runs for redirects 0 through 20, so at most 21 requests go out; a longer chain ends
// with the state Unknown.
constexpr int kMaxRedirects = 20;

// Keeps the head and ends the transfer before any of the body is read.
class HeadOnly final : public TransferSink {
public:
    // Failing the head keeps the body from being read and makes runTransfer end Rejected, which
    // checkLocalCopy takes as the sign that a head arrived.
    Verdict onHead(const ResponseHead& head) override
    {
        m_head = head;
        return Verdict::Fail;
    }
    Verdict onBody(const char*, std::size_t, bool) override { return Verdict::Finish; }
    const ResponseHead& head() const { return m_head; }

private:
    ResponseHead m_head;
};

// Example: the local file has 1000 bytes and is asked for from byte 1000. A 416 giving a total of
// 1000 is Complete; a 206 of bytes 1000-1499/1500 is Different. Any other status, or no total, is
// Unknown and leaves serverSize at -1.
LocalCopyState judgeAnswer(const ResponseHead& head, std::int64_t localSize, std::int64_t& serverSize)
{
    std::optional<std::int64_t> total;
    if (head.status == 416) {
        total = unsatisfiedRangeTotal(head);
    } else if (head.status == 206) {
        if (const auto range = contentRange(head))
            total = range->total;
    } else if (head.status == 200) {
        total = contentLength(head);
    }
    if (!total)
        return LocalCopyState::Unknown;
    serverSize = *total;
    return *total == localSize ? LocalCopyState::Complete : LocalCopyState::Different;
}

}  // namespace

LocalCopy checkLocalCopy(const std::string& url, const std::string& localPath, int connectTimeoutMs, int receiveTimeoutMs)
{
    LocalCopy copy;
    copy.finalPath = continuingFinalPath(url, localPath);
    struct stat info {};
    if (copy.finalPath.empty() || copy.finalPath.back() == '/' || ::stat(fileSystemPath(copy.finalPath).c_str(), &info) != 0
        || !S_ISREG(info.st_mode))
        return copy;
    copy.localSize = static_cast<std::int64_t>(info.st_size);
    // From here on, every early return reports Unknown.
    copy.state = LocalCopyState::Unknown;
    initialiseHttpClient();
    const std::atomic<bool> stopping{false};
    std::string current = url;
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        const auto address = parseAddress(current);
        if (!address || !address->isHttp())
            return copy;
        TransferRequest request;
        request.url = wireUrl(*address);
        request.hostPort = address->hostPort;
        request.referer = defaultReferer(current);
        request.rangeFrom = copy.localSize;
        request.connectTimeoutMs = connectTimeoutMs;
        request.receiveTimeoutMs = receiveTimeoutMs;
        HeadOnly sink;
        if (runTransfer(request, sink, stopping) != TransferEnd::Rejected)
            return copy;  // no head came
        const ResponseHead& head = sink.head();
        if (head.status == 301 || head.status == 302) {
            const auto location = head.field("Location");
            if (!location)
                return copy;
            current = resolveLocation(request.url, *location);
            continue;
        }
        copy.state = judgeAnswer(head, copy.localSize, copy.serverSize);
        return copy;
    }
    return copy;
}

}  // namespace tb::downloads
