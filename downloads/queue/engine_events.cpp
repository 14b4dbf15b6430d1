/*
 * Carries one queue task's engine callbacks, raised on engine threads, to its listener as queued
 * calls, through one mutex that guards the byte count, the progress time, the tag flag and the
 * listener pointers. Each handler reads or updates that state under the lock, then hands post() a
 * call that runs only if detach() has not cleared the shared flag. The file also builds the
 * numbered name the engine uses for a taken path and fills a task's engine record.
 */
#include "downloads/queue/engine_events.h"

#include <algorithm>

#include "downloads/queue/text_bounds.h"
#include "downloads/tagging/tag_writer.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

SongTags songTagsOf(const QueueTask& task)
{
    // Each field is cut by boundedText to its byte bound before it becomes std::string; the page
    // address has its own bound.
    const auto utf8 = [](const QString& text, std::size_t most) { return boundedText(text, most).toStdString(); };
    return songTags(utf8(task.songName, kMostFieldBytes), utf8(task.facts.uploader, kMostFieldBytes),
                    utf8(task.facts.published, kMostFieldBytes), utf8(task.facts.pageAddress, kMostAddressBytes));
}

}  // namespace

EngineEvents::EngineEvents(QObject* listenerObject, EngineListener* listener, qint64 taskId)
    : m_listenerObject(listenerObject), m_listener(listener), m_taskId(taskId)
{
}

void EngineEvents::detach()
{
    std::lock_guard lock(m_mutex);
    *m_attached = false;
    m_listenerObject = nullptr;
    m_listener = nullptr;
}

void EngineEvents::post(std::function<void(EngineListener&)> call)
{
    // Held while posting, so detach() cannot pass in between; a call already posted checks
    // the flag again when it runs.
    std::lock_guard lock(m_mutex);
    if (!m_listenerObject)
        return;
    // The call captures the listener pointer and the shared flag, not this, so it can run after
    // this object is gone; a call queued before detach() finds the flag false and does nothing.
    QMetaObject::invokeMethod(
        m_listenerObject,
        [listener = m_listener, attached = m_attached, call = std::move(call)] {
            if (*attached)
                call(*listener);
        },
        Qt::QueuedConnection);
}

void EngineEvents::sizeKnown(std::int64_t totalBytes, const std::string&)
{
    post([id = m_taskId, totalBytes](EngineListener& listener) { listener.sizeKnown(id, totalBytes); });
}

void EngineEvents::received(std::int64_t bytes)
{
    const auto now = std::chrono::steady_clock::now();
    qint64 done = 0;
    {
        std::lock_guard lock(m_mutex);
        m_doneBytes += bytes;
        // Bytes keep adding up while throttled, and the next report carries the whole sum. The
        // first call always reports, because m_lastProgress starts at the clock's epoch.
        if (now - m_lastProgress < kProgressInterval)
            return;
        m_lastProgress = now;
        done = m_doneBytes;
    }
    post([id = m_taskId, done](EngineListener& listener) { listener.progressed(id, done); });
}

void EngineEvents::partialChecked(std::int64_t keptBytes, std::int64_t, ContinueVerdict verdict, const std::string&)
{
    // Only the two started-over verdicts count as starting over; every other verdict reports the
    // bytes kept.
    const bool startedOver = verdict == kStartedOverChanged || verdict == kStartedOverUnusable;
    {
        std::lock_guard lock(m_mutex);
        m_doneBytes = keptBytes;  // the data events that follow count only new bytes
    }
    post([id = m_taskId, keptBytes, startedOver](EngineListener& listener) {
        listener.partialChecked(id, keptBytes, startedOver);
    });
}

void EngineEvents::noteTagsLeftOut()
{
    std::lock_guard lock(m_mutex);
    m_tagsLeftOut = true;
}

void EngineEvents::ended(int outcome, std::int64_t, const std::string& finalPath)
{
    qint64 done = 0;
    bool tagsLeftOut = false;
    {
        std::lock_guard lock(m_mutex);
        done = m_doneBytes;
        tagsLeftOut = m_tagsLeftOut;
    }
    post([id = m_taskId, outcome, finalPath = platform::qt::fromLocal(finalPath), done, tagsLeftOut](EngineListener& listener) {
        listener.ended(id, outcome, finalPath, done, tagsLeftOut);
    });
}

std::string queueNumberedPath(const std::string& localPath)
{
    constexpr int kLastCounter = 99;
    const std::size_t slash = localPath.rfind('/');
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = localPath.rfind('.');
    // A dot before the name's start (for example "a.b/song") is not an extension: the extension
    // becomes empty.
    if (dot == std::string::npos || dot <= nameBegin)
        dot = localPath.size();
    std::string stem = localPath.substr(0, dot);
    const std::string extension = localPath.substr(dot);
    // " (n)" is plain ASCII below 0x40, so no GBK trail byte can pose as part of it.
    int counter = 1;
    const std::size_t open = stem.rfind(" (");
    // The size test needs at least one character between " (" and ")".
    if (open != std::string::npos && open >= nameBegin && stem.ends_with(')') && stem.size() - open > 3) {
        const std::string digits = stem.substr(open + 2, stem.size() - open - 3);
        // Example: "name (2).m4a" gives digits "2", so counter is 2 and the stem becomes "name",
        // and the result is "name (3).m4a". A three-digit "(100)" stays in the stem.
        if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            counter = std::stoi(digits);
            stem.erase(open);
        }
    }
    // "name.m4a" goes from 1 to 2; "(99)" goes to 100 and gives the empty result.
    if (++counter > kLastCounter)
        return {};
    return stem + " (" + std::to_string(counter) + ")" + extension;
}

void fillTaskParam(TaskParam& settings, const QueueTask& task, const std::shared_ptr<EngineEvents>& events, bool writeTags)
{
    // The task's own fields are set after both presets, so neither preset replaces them.
    applyDownloadStartValues(settings);
    // A queue runs unattended: short retries that give up, bounded ranges, one connection for
    // a small song, where the download window keeps its long-suffering contract.
    applyBriskValues(settings);
    settings.url = platform::qt::toLocal(task.url);
    settings.localPath = platform::qt::toLocal(task.filePath());
    settings.eventCallback = callbackFor(events);
    settings.continuePartial = true;
    settings.numberedPath = queueNumberedPath;
    if (writeTags)
        settings.beforePlacing = [tags = songTagsOf(task), events](const std::string& partialPath) {
            if (writeSongTags(partialPath, tags) != TagResult::Written)
                events->noteTagsLeftOut();
        };
}

}  // namespace tb::downloads::queue
