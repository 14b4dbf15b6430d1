#pragma once
// The program's stop on exhausted memory. The global allocation functions are replaced: while
// the stop is on (the program turns it on at start-up), an allocation that cannot be served
// ends the program through the fatal run-time error "分配 N 字节内存失败!" with the byte count;
// while it is off (tools and tests that link the shell) allocation fails as usual, with
// std::bad_alloc.

namespace tb::shell {

void setStopOnMemoryExhaustion(bool on);

}  // namespace tb::shell
