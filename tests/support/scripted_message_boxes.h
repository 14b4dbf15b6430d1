#pragma once
// A message-box handler for window tests: records every box asked for (from any thread),
// answers from a script, and can hold a box open until the test lets it close, the way a
// user who has not yet clicked keeps the engine's thread waiting.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tb::test_support {

struct ShownBox {
    std::string content;  // UTF-8
    int style = 0;
};

class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();   // installs itself as the program's message-box handler
    ~ScriptedMessageBoxes();  // releases held boxes and removes the handler

    // The answer for boxes whose content (UTF-8) starts with prefix; others answer 0 (OK).
    void answer(const std::string& prefix, int result);
    // Boxes whose content starts with prefix stay open until release().
    void holdOpen(const std::string& prefix);
    void release();

    std::vector<ShownBox> shown() const;
    // Spins the event loop until a box starting with prefix has been asked for.
    bool waitFor(const std::string& prefix, int timeoutMs = 10000) const;

private:
    int ask(const std::string& localContent, int style);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<ShownBox> m_shown;
    std::map<std::string, int> m_answers;
    std::vector<std::string> m_held;
    bool m_open = true;
};

}  // namespace tb::test_support
