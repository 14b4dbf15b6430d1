#pragma once
// Whether one of the user's page actions (获取, 下一页, 上一页, 跳转, the search) runs: set on the
// window thread, read by the follow checks before each of their requests so that they never
// fetch while the user's own fetch runs.

#include <atomic>

namespace tb::catalogue {

inline std::atomic<bool> pageActionRunning{false};

}  // namespace tb::catalogue
