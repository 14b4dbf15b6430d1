#pragma once
// Fetches one web page on a worker thread while the calling (window) thread keeps
// dispatching its events, with a time limit.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tb::web {

// Returned (as GBK bytes, never converted) when the time limit passes.
const std::string& timeoutMessage();

inline constexpr int kNoConversion = 0;
inline constexpr int kConvertUtf8 = 1;            // utf8ToLocal
inline constexpr int kConvertBig5Simplified = 2;  // big5ToLocalSimplified

// How a fetch ended, for a caller that tells the user more than an empty body says.
enum class FetchEnd {
    Completed,  // the exchange ended within the limit (it may still have failed)
    TimedOut,   // the time limit passed: the result is timeoutMessage()
    TooLarge,   // the body passed kPageSizeLimit: the result is empty, as after a failed exchange
};

// method 1 is POST, anything else GET. timeLimitSeconds omitted means 60.
// responseHeaders and cookies are written only when given, and only on a completed exchange;
// `end`, when given, is always written.
std::string fetchWebPage(std::string_view address, int method = 0, std::string_view proxy = {},
                         std::string_view extraHeaders = {}, std::string_view postData = {}, std::string_view cookieText = {},
                         std::optional<int> timeLimitSeconds = std::nullopt, std::string* responseHeaders = nullptr,
                         int conversion = kNoConversion, std::string* cookies = nullptr, bool followRedirects = true,
                         FetchEnd* end = nullptr);

// Workers given up at a time-out are cancelled, and their transfer ends at the same deadline
// anyway; they are joined by the next fetch, at the end of the process at the latest. This waits up to `patience` for
// all of them and says whether none is left (for tests and an orderly shutdown).
bool joinAbandonedWorkers(std::chrono::milliseconds patience);

}  // namespace tb::web
