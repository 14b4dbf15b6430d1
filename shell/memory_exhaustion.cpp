#include "shell/memory_exhaustion.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/runtime.h"
#include "text/charset.h"

namespace tb::shell {
namespace {

std::atomic<bool> stopOnExhaustion{false};

[[noreturn]] void stopForMemory(std::size_t bytes)
{
    platform::fatalRuntimeError(std::nullopt, text::utf8ToLocal("分配 " + std::to_string(bytes) + " 字节内存失败!"));
}

// Tries as the standard allocation function does: the installed new-handler may free memory
// and let the allocation be tried again.
void* allocate(std::size_t bytes)
{
    for (;;) {
        if (void* memory = std::malloc(bytes == 0 ? 1 : bytes))
            return memory;
        if (std::new_handler handler = std::get_new_handler())
            handler();
        else if (stopOnExhaustion.load(std::memory_order_relaxed))
            stopForMemory(bytes);
        else
            throw std::bad_alloc();
    }
}

}  // namespace

void setStopOnMemoryExhaustion(bool on) { stopOnExhaustion.store(on); }

}  // namespace tb::shell

// The plain forms only; the aligned ones keep the library's own, which pair with free too.
void* operator new(std::size_t bytes) { return tb::shell::allocate(bytes); }
void* operator new[](std::size_t bytes) { return tb::shell::allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
