/*
 * Records every message box asked for, answers each from a prefix map, and can block chosen boxes
 * until release. One mutex guards the shown list, the answers, the held prefixes and the open
 * flag. ask runs on whichever thread shows a box and waits on the condition variable while the
 * gate is closed. The constructor installs the handler, and the destructor frees waiting boxes
 * before removing it.
 */
#include "support/scripted_message_boxes.h"

#include <QTest>
#include <algorithm>

#include "platform/runtime.h"
#include "text/charset.h"

namespace tb::test_support {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

ScriptedMessageBoxes::ScriptedMessageBoxes()
{
    platform::setMessageBoxHandler(
        [this](const std::string& content, int style, const std::string&) { return ask(content, style); });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes()
{
    release();
    platform::setMessageBoxHandler({});
}

void ScriptedMessageBoxes::answer(const std::string& prefix, int result)
{
    std::lock_guard lock(m_mutex);
    m_answers[prefix] = result;
}

void ScriptedMessageBoxes::holdOpen(const std::string& prefix)
{
    std::lock_guard lock(m_mutex);
    m_held.push_back(prefix);
    // A single flag gates all held prefixes, so holding any prefix closes the gate for every held
    // box until release.
    m_open = false;
}

void ScriptedMessageBoxes::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_held.clear();
    }
    // Notifying after the lock is dropped lets the woken threads take the mutex at once.
    m_released.notify_all();
}

std::vector<ShownBox> ScriptedMessageBoxes::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

bool ScriptedMessageBoxes::waitFor(const std::string& prefix, int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            const auto boxes = shown();
            return std::any_of(boxes.begin(), boxes.end(), [&](const ShownBox& box) { return startsWith(box.content, prefix); });
        },
        timeoutMs);
}

int ScriptedMessageBoxes::ask(const std::string& localContent, int style)
{
    // The content is converted to UTF-8 before it is recorded and matched, since the prefixes are
    // given in UTF-8.
    const std::string content = text::localToUtf8(localContent);
    std::unique_lock lock(m_mutex);
    m_shown.push_back({content, style});
    const bool held =
        std::any_of(m_held.begin(), m_held.end(), [&](const std::string& prefix) { return startsWith(content, prefix); });
    if (held)
        m_released.wait(lock, [this] { return m_open; });
    // The map is ordered by prefix, so when several prefixes match, the first in order wins: "Del"
    // is chosen before "Delete".
    for (const auto& [prefix, result] : m_answers)
        if (startsWith(content, prefix))
            return result;
    return 0;
}

}  // namespace tb::test_support
