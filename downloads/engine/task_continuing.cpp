// The task's side of continuing from a control record (TaskParam::continuePartial): finding
// the record before the first request, judging the first answer against it, and keeping
// the record while the data arrives.

#include "downloads/engine/task.h"

#include "downloads/engine/http_transfer.h"

#include <unistd.h>
#include <numeric>

namespace tb::downloads {
namespace {

// Parts of a continued download are never cut smaller than this.
constexpr std::int64_t kMinimumContinuedPart = 20480;

std::int64_t keptBytes(const Continuation& continuation)
{
    return std::accumulate(continuation.parts.begin(), continuation.parts.end(), continuation.record.total,
                           [](std::int64_t kept, const ByteRange& part) { return kept - part.size(); });
}

}  // namespace

bool Task::lookForPartial()
{
    if (!keepsRecord())
        return true;
    FoundRecord found = lookForRecord(m_settings.url, m_settings.localPath);
    if (found.summary.state == PartialState::None)
        return true;
    m_earlierRecord = true;
    if (found.summary.state != PartialState::Continuable) {
        m_abandoned = {found.summary.recordPath, found.abandonedPartial,
                       found.abandonedPartialUnknown ? fileSystemPath(found.finalPath) : std::string()};
        queueEvent(kEventPartialChecked, 0, 0, kStartedOverUnusable, startedOverText(found));
        return true;
    }
    const std::string partial = siblingPath(found.summary.recordPath, found.record.partialName);
    const std::string recordPath = found.summary.recordPath;
    bool inUse = false;
    m_continuation = openContinuation(std::move(found), m_settings.connections, kMinimumContinuedPart, inUse);
    if (inUse) {
        if (m_settings.messageCallback)
            m_settings.messageCallback("the partial file " + partial + " is in use by another download", 3);
        noteFailure(kOutcomeFileError);
        return false;
    }
    if (!m_continuation) {
        m_abandoned = {recordPath, partial, {}};  // nothing is written through it; its name goes
        queueEvent(kEventPartialChecked, 0, 0, kStartedOverUnusable,
                   "the partial file " + partial + " could not be opened: starting over from byte 0");
        return true;
    }
    m_validators = m_continuation->record.validators;
    return true;
}

std::optional<std::int64_t> Task::continuingFrom() const
{
    if (!m_continuation)
        return std::nullopt;
    return m_continuation->parts.front().begin;
}

ContinueJudgement::Kind Task::judgeContinued(const ResponseHead& head, std::int64_t requestedFrom)
{
    const std::int64_t kept = keptBytes(*m_continuation);
    const ContinueJudgement judgement = judgeContinuedAnswer(m_continuation->record, head, requestedFrom, kept);
    switch (judgement.kind) {
    case ContinueJudgement::Fits:
        queueEvent(kEventPartialChecked, kept, judgement.total, judgement.verdict, judgement.text);
        break;
    case ContinueJudgement::WholeNewFile:
    case ContinueJudgement::AskAfresh:
        queueEvent(kEventPartialChecked, 0, judgement.total, judgement.verdict, judgement.text);
        dropContinuation();
        break;
    case ContinueJudgement::Refused:
    case ContinueJudgement::ErrorStatus: break;
    }
    return judgement.kind;
}

// The kept file changed on the server: its bytes are of no use any more.
void Task::dropContinuation()
{
    ::unlink(m_continuation->recordPath.c_str());
    m_continuation->file.fd.reset();
    ::unlink(m_continuation->file.path.c_str());
    m_continuation.reset();
    m_validators = {};
}

bool Task::prepareContinuedFile(int firstConnection)
{
    Continuation& continuation = *m_continuation;
    setTotal(continuation.record.total);
    const auto finalPath = freeFinalPath(continuation.finalPath, continuation.record.total);
    if (!finalPath)
        return false;  // the partial file and its record stay for another try
    auto keeper = std::make_unique<RecordKeeper>(continuation.recordPath, continuation.record, continuation.file.fd.get());
    keeper->sweepTemporariesOnRemoval();
    keeper->start();
    m_doneCount = keptBytes(continuation);
    const std::vector<ByteRange> parts = std::move(continuation.parts);
    {
        std::lock_guard lock(m_mutex);
        m_file = std::move(continuation.file);
        m_finalPath = *finalPath;
        m_keeper = std::move(keeper);
    }
    m_continuation.reset();
    startParts(parts, firstConnection);
    return true;
}

// A new download's record: the version of its first answer, nothing complete yet. It replaces
// whatever record lay beside the path before.
std::unique_ptr<RecordKeeper> Task::startRecord(const PartialFile& file, const std::string& finalPath, const ResponseHead& head,
                                                std::int64_t total)
{
    m_validators = validatorsOf(head);
    ControlRecord record{m_settings.url, pathFileName(file.path), total, m_validators, {}};
    const std::string recordPath = recordPathFor(fileSystemPath(finalPath));
    auto keeper = std::make_unique<RecordKeeper>(recordPath, record, file.fd.get());
    if (m_earlierRecord)
        keeper->sweepTemporariesOnRemoval();
    if (keeper->start())
        removeAbandoned(recordPath, file.path);
    return keeper;
}

// The new record has replaced the old one when it has the same name; one under another name
// (a numbered final name) would be left to mislead a later run.
void Task::removeAbandoned(const std::string& newRecordPath, const std::string& newPartialPath)
{
    if (!m_abandoned.partialPath.empty())
        removeUnlessInUse(m_abandoned.partialPath);
    if (!m_abandoned.sweepBeside.empty())
        removeStrayPartials(m_abandoned.sweepBeside, newPartialPath);
    if (!m_abandoned.recordPath.empty() && m_abandoned.recordPath != newRecordPath)
        ::unlink(m_abandoned.recordPath.c_str());
    m_abandoned = {};
}

std::string Task::ifRange() const { return keepsRecord() ? ifRangeValue(m_validators) : std::string(); }

bool Task::sameVersionAnswer(const ResponseHead& head) const { return !keepsRecord() || sameVersion(m_validators, head); }

void Task::noteWritten(std::int64_t begin, std::int64_t end)
{
    if (m_keeper)
        m_keeper->noteWritten(begin, end);
}

}  // namespace tb::downloads
