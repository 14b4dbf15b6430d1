#pragma once
// Reading a response head: the status line, the header lines and the length and range
// fields. Plain functions over text a server controls, kept apart from the transfer and the
// task so that they can be tested and fuzzed without a server.

#include "downloads/engine/http_transfer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tb::downloads {

// The number after the first space of a status line; 0 when there is none or it has more
// than three digits.
int statusOfLine(const std::string& statusLine);

// One header line without its line end: a "name: value" field, or (starting with a blank)
// the continuation of the last field. A line without ":" is ignored.
void addFieldLine(ResponseHead& head, const std::string& line);

// Plain decimal digits, at most 18 of them; nothing for anything else.
std::optional<std::int64_t> decimalNumber(const std::string& digits);

std::optional<std::int64_t> contentLength(const ResponseHead& head);

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
};

// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> contentRange(const ResponseHead& head);

// The total of "bytes */total", the Content-Range of a 416 answer.
std::optional<std::int64_t> unsatisfiedRangeTotal(const ResponseHead& head);

// The longest a busy server's Retry-After is waited for.
inline constexpr std::int64_t kMaxServerWaitMs = 10 * 60 * 1000;

// The wait a Retry-After value asks for, in milliseconds: delay seconds, or an HTTP date
// (IMF-fixdate) less `nowSeconds` (seconds since the epoch), at least 0 and at most
// kMaxServerWaitMs; nothing for a value that is neither.
std::optional<std::int64_t> retryAfterMs(const std::string& value, std::int64_t nowSeconds);

}  // namespace tb::downloads
