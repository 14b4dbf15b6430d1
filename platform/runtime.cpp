#include "runtime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tb::platform {
namespace {

// The hooks are installed once at start-up, before any other thread exists; the mutex
// only keeps a late re-installation (tests) from racing a reader.
std::mutex hookMutex;
FatalErrorPresenter fatalPresenter;
MessageBoxHandler messageBoxHandler;
EventPump eventPump;

template <typename Hook>
Hook copyOf(const Hook& hook)
{
    std::lock_guard lock(hookMutex);
    return hook;
}

}  // namespace

std::string fatalErrorText(std::optional<int> number, const std::string& message)
{
    // "运行时出错!" / "错误代码：" / "错误信息：" in GBK.
    std::string text = "\xD4\xCB\xD0\xD0\xCA\xB1\xB3\xF6\xB4\xED!\r\n\r\n";
    if (number)
        text += "\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB\xA3\xBA" + std::to_string(*number) + "\r\n\r\n";
    if (!message.empty())
        text += "\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA" + message + "\r\n";
    return text;
}

void fatalRuntimeError(std::optional<int> number, const std::string& message)
{
    const std::string text = fatalErrorText(number, message);
    if (auto presenter = copyOf(fatalPresenter))
        presenter(text);
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
    // The exit callback must not run after a fatal error: leave without atexit handlers.
    std::fflush(nullptr);
    std::_Exit(-1);
}

void setFatalErrorPresenter(FatalErrorPresenter presenter)
{
    std::lock_guard lock(hookMutex);
    fatalPresenter = std::move(presenter);
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(hookMutex);
    messageBoxHandler = std::move(handler);
}

void setEventPump(EventPump pump)
{
    std::lock_guard lock(hookMutex);
    eventPump = std::move(pump);
}

int showMessageBox(const std::string& content, int style, const std::string& caption)
{
    if (auto handler = copyOf(messageBoxHandler))
        return handler(content, style, caption);
    return 0;  // No window system: as if OK was pressed.
}

void pumpEvents()
{
    if (auto pump = copyOf(eventPump))
        pump();
}

}  // namespace tb::platform
