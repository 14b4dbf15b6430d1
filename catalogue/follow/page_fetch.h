#pragma once
// One request of a follow check: the web exchange run synchronously on the calling thread (the
// check's own), with the exchange's fixed header lines, the page size limit and a deadline.
// Plain C++.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/follow/follow_check.h"

namespace tb::web {
class RequestFile;
}

namespace tb::catalogue::follow {

// The standard time limit of a page, as the user's own fetches have it.
inline constexpr std::chrono::milliseconds kPageTimeLimit{60000};

// GETs the address. `started` receives the request's file before the exchange begins, so that
// another thread can cancel it (RequestFile::cancel); the answer then counts as timed out.
PageAnswer fetchPage(const std::string& address, std::chrono::milliseconds timeLimit,
                     const std::function<void(std::shared_ptr<web::RequestFile>)>& started);

}  // namespace tb::catalogue::follow
