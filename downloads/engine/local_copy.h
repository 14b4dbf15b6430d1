#pragma once
// Whether a file already under a download's final name is the whole file at its address: a
// download that completed leaves no control record, and continuing it must not fetch it again.

#include <cstdint>
#include <string>

namespace tb::downloads {

enum class LocalCopyState {
    NoFile,     // no regular file under the final name
    Complete,   // the server's file is exactly as long as the local one
    Different,  // the server's file has another length
    Unknown,    // the server's answer did not tell (an error, no length, not reachable)
};

struct LocalCopy {
    LocalCopyState state = LocalCopyState::NoFile;
    std::string finalPath;  // local text: localPath, or for a folder the name the address gives
    std::int64_t localSize = 0;
    std::int64_t serverSize = -1;  // -1 when the server did not say
};

// Looks under the final name of a download of url to localPath (as a continuing task would)
// and, when a regular file is there, asks the server once, redirects followed, for the bytes
// from that file's length on. A 416 answer whose Content-Range gives that length as the total,
// or an answer that ignores the range with a Content-Length of that length, means the local
// file is complete; another total or length means the server's file is another one. The body
// of an answer is never read.
LocalCopy checkLocalCopy(const std::string& url, const std::string& localPath, int connectTimeoutMs, int receiveTimeoutMs);

}  // namespace tb::downloads
