/*
 * Continues a download from the control record and partial file an earlier run left beside the
 * local path. lookForRecord reads the record, checks its partial name, address and partial file,
 * and fills a FoundRecord whose summary state says whether it can be continued. openContinuation
 * accepts only a Continuable result: it opens and locks the partial file and splits the missing
 * ranges into parts. judgeContinuedAnswer and sameVersion then compare the server's answers with
 * the recorded size and validators through compareVersion. removeStrayPartials and
 * removePartialDownload clear partial and record files that are no longer followed.
 */
#include "downloads/engine/continuing.h"

#include "downloads/engine/address.h"
#include "downloads/engine/response_head.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

namespace tb::downloads {
namespace {

enum class Version { Same, SizeOnly, Changed };

// The recorded validator that the server keeps decides; with none recorded, only the size can.
Version compareVersion(const Validators& recorded, const Validators& answered)
{
    // A recorded ETag decides alone, even when Last-Modified also differs: recorded "a" and
    // answered "a" with another date gives Same.
    if (!recorded.etag.empty())
        return answered.etag == recorded.etag ? Version::Same : Version::Changed;
    if (!recorded.lastModified.empty())
        return answered.lastModified == recorded.lastModified ? Version::Same : Version::Changed;
    // With nothing recorded, the answered validators are ignored and the caller must compare sizes
    // itself.
    return Version::SizeOnly;
}

// A validator goes back onto the wire in If-Range: one that is too long or holds a control
// character is not kept.
std::string usableValidator(const std::optional<std::string>& value)
{
    // An absent header and an over-long value both give empty, so against a recorded value they
    // compare as Changed.
    if (!value || value->size() > kMaxRecordValidator)
        return {};
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return {};
    }
    return *value;
}

enum class PartialLook { Usable, Missing, OtherName };

// A partial file is written in place: it must be a regular file of its full size under this
// one name. Through a symbolic link or a second hard link the writes would change a file
// that another name shows.
PartialLook lookAtPartial(const std::string& path, std::int64_t total)
{
    // lstat, not stat, so a symbolic link is seen as a link rather than followed to its target.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return PartialLook::Missing;
    if (S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink != 1))
        return PartialLook::OtherName;
    // A directory, another non-regular file or a wrong size counts as Missing: total 1000 with 512
    // bytes on disk is not Usable.
    return S_ISREG(info.st_mode) && info.st_size == total ? PartialLook::Usable : PartialLook::Missing;
}

// Integer division truncates: 333 of 1000 gives "33%"; a total of 0 gives "0%" instead of dividing
// by zero.
std::string percentOf(std::int64_t part, std::int64_t total) { return std::to_string(total > 0 ? part * 100 / total : 0) + "%"; }

}  // namespace

std::string continuingFinalPath(const std::string& url, const std::string& localPath)
{
    // Only a path ending in '/' is extended; an empty path or a file path comes back unchanged.
    if (localPath.empty() || localPath.back() != '/')
        return localPath;
    return localPath + plainFileName(lastAddressPart(url));
}

FoundRecord lookForRecord(const std::string& url, const std::string& localPath)
{
    FoundRecord found;
    found.finalPath = continuingFinalPath(url, localPath);
    // found.finalPath keeps the local text, while every name looked at on the disk uses the file
    // system form.
    const std::string finalPath = fileSystemPath(found.finalPath);
    found.summary.recordPath = recordPathFor(finalPath);
    RecordFile file = readRecordFile(found.summary.recordPath);
    // No record: only finalPath and recordPath are filled and the summary keeps its default state.
    if (file.state == RecordState::Missing)
        return found;
    // From here every early return reports Unusable, except the OtherAddress case below.
    found.summary.state = PartialState::Unusable;
    if (file.state == RecordState::Unusable) {
        found.reason = "the control record " + found.summary.recordPath + " is damaged or not one of ours";
        found.abandonedPartialUnknown = true;
        return found;
    }
    found.record = std::move(file.record);
    // A record naming anything but "<final name>.<tail>.part" is not followed, so it cannot point
    // the writes at another file.
    if (!isPartialNameFor(found.record.partialName, finalPath)) {
        found.reason = "the control record " + found.summary.recordPath + " names a file that is not its partial file";
        found.abandonedPartialUnknown = true;
        return found;
    }
    const std::string partialPath = siblingPath(finalPath, found.record.partialName);
    found.summary.total = found.record.total;
    // Set before the remaining checks so each failure below reports this partial file as
    // abandoned; only success clears it.
    found.abandonedPartial = partialPath;
    // The address is compared exactly as stored; any difference keeps the record but reports
    // OtherAddress.
    if (found.record.url != url) {
        found.summary.state = PartialState::OtherAddress;
        found.summary.otherUrl = found.record.url;
        found.reason =
            "the control record " + found.summary.recordPath + " was made for another address (" + found.record.url + ")";
        return found;
    }
    switch (lookAtPartial(partialPath, found.record.total)) {
    case PartialLook::Usable: break;
    case PartialLook::Missing:
        found.reason = "the partial file " + partialPath + " is gone or not at its full size";
        return found;
    case PartialLook::OtherName:
        found.reason = "the partial file " + partialPath + " is a link, or another name of it exists (a hard link)";
        return found;
    }
    found.abandonedPartial.clear();
    found.summary.state = PartialState::Continuable;
    // Cached ranges count here only while the boot identifier still matches, through
    // trustedRanges.
    found.summary.doneBytes = trustedRanges(found.record).coveredBytes();
    return found;
}

void removeStrayPartials(const std::string& finalPath, const std::string& keep)
{
    const std::filesystem::path folder = std::filesystem::path(finalPath).parent_path();
    std::error_code error;
    // An error opening or advancing the listing ends the loop; only the entries already collected
    // are removed.
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
    // Names are gathered first and removed afterwards, so the folder is not changed while it is
    // being listed.
    std::vector<std::string> stray;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const std::string path = siblingPath(finalPath, name);
        // keep is compared with paths built by siblingPath, so it must be given in that same form.
        if (path != keep && isPartialNameFor(name, finalPath))
            stray.push_back(path);
    }
    for (const std::string& path : stray)
        removeUnlessInUse(path);
}

std::optional<Continuation> openContinuation(FoundRecord found, int connections, std::int64_t minimumPart, bool& inUse)
{
    // Cleared first, so it is true only when the lock fails and false on every other empty result.
    inUse = false;
    if (found.summary.state != PartialState::Continuable)
        return std::nullopt;
    // The record lies in the final path's folder, so this names the same partial file
    // lookForRecord checked.
    const std::string partialPath = siblingPath(found.summary.recordPath, found.record.partialName);
    auto file = openExistingPartialFile(partialPath, found.record.total);
    if (!file)
        return std::nullopt;
    if (!lockPartialFile(file->fd.get())) {
        inUse = true;
        return std::nullopt;
    }
    std::vector<ByteRange> missing = trustedRanges(found.record).missing(found.record.total);
    // For total 1000 this asks for the single range [999, 1000).
    if (missing.empty())  // complete but not yet renamed: the last byte checks the version
        missing.push_back({found.record.total - 1, found.record.total});
    Continuation continuation{
        std::move(found.record), std::move(found.summary.recordPath), std::move(found.finalPath), std::move(*file), {}};
    continuation.parts = shareOut(std::move(missing), connections, minimumPart);
    return continuation;
}

Validators validatorsOf(const ResponseHead& head)
{
    return {usableValidator(head.field("ETag")), usableValidator(head.field("Last-Modified"))};
}

std::string ifRangeValue(const Validators& validators)
{
    if (!validators.etag.empty() && validators.etag.rfind("W/", 0) != 0)
        return validators.etag;  // a weak ETag may not be used in If-Range
    return validators.lastModified;
}

bool sameVersion(const Validators& started, const ResponseHead& head)
{
    // SizeOnly passes: with no validator recorded, nothing in the answer can show a change.
    return compareVersion(started, validatorsOf(head)) != Version::Changed;
}

ContinueJudgement judgeContinuedAnswer(const ControlRecord& record, const ResponseHead& head, std::int64_t requestedFrom,
                                       std::int64_t keptBytes)
{
    static const std::string kOver = ": starting over from byte 0";
    ContinueJudgement judgement;
    // Every outcome but Fits reports that the download started over; kind stays Refused unless a
    // branch sets it.
    judgement.verdict = kStartedOverChanged;
    const Validators answered = validatorsOf(head);
    if (head.status == 200) {
        judgement.kind = ContinueJudgement::WholeNewFile;
        judgement.total = contentLength(head).value_or(0);
        // Same validators and same size mean the server ignored the range rather than serving a
        // new file.
        judgement.text = compareVersion(record.validators, answered) == Version::Same && judgement.total == record.total
                             ? "the server sent the whole file instead of the missing bytes" + kOver
                             : "the file on the server changed (it answered with the whole file)" + kOver;
        return judgement;
    }
    // 416 means the requested start lies past the server's current end of the file.
    if (head.status == 416) {
        judgement.kind = ContinueJudgement::AskAfresh;
        judgement.text = "the file on the server is now shorter" + kOver;
        return judgement;
    }
    // ErrorStatus leaves text empty.
    if (head.status != 206) {
        judgement.kind = ContinueJudgement::ErrorStatus;
        return judgement;
    }
    const auto range = contentRange(head);
    // A missing Content-Range, or one without a known total, is Refused.
    if (!range || !range->total) {
        judgement.text = "the server's answer does not say which bytes it holds";
        return judgement;
    }
    judgement.total = *range->total;
    const Version version = compareVersion(record.validators, answered);
    // The text names the size first; otherwise an empty recorded ETag means Last-Modified decided
    // the change.
    if (*range->total != record.total || version == Version::Changed) {
        judgement.kind = ContinueJudgement::AskAfresh;
        judgement.text = std::string("the file on the server changed (")
                         + (*range->total != record.total    ? "another size"
                            : record.validators.etag.empty() ? "another Last-Modified"
                                                             : "another ETag")
                         + ")" + kOver;
        return judgement;
    }
    // last is inclusive: with total 1000 and a request from 500, "bytes 500-999/1000" fits, while
    // "bytes 0-999/1000" or a last of 1000 is refused.
    if (range->first != requestedFrom || range->last >= record.total) {
        judgement.text = "the server answered with bytes from another place than asked";
        return judgement;
    }
    judgement.kind = ContinueJudgement::Fits;
    // keptBytes 250 of 1000 gives "continuing with 250 of 1000 bytes kept (25%)".
    const std::string kept = "continuing with " + std::to_string(keptBytes) + " of " + std::to_string(record.total)
                             + " bytes kept (" + percentOf(keptBytes, record.total) + ")";
    if (version == Version::SizeOnly) {
        judgement.verdict = kContinuedSizeOnly;
        judgement.text =
            kept + "; the server gives no ETag or Last-Modified, so only the size shows it is the same file (a weak check)";
    } else {
        judgement.verdict = kContinuedSameFile;
        judgement.text = kept + (record.validators.etag.empty() ? "; Last-Modified unchanged" : "; ETag unchanged");
    }
    return judgement;
}

std::string startedOverText(const FoundRecord& found) { return found.reason + ": starting over from byte 0"; }

// The caller's view.

PartialDownload findPartialDownload(const std::string& url, const std::string& localPath)
{
    return lookForRecord(url, localPath).summary;
}

bool removePartialDownload(const std::string& localPath)
{
    // The local path is not expanded here, so a folder path ending in '/' finds no record.
    const std::string finalPath = fileSystemPath(localPath);
    const std::string recordPath = recordPathFor(finalPath);
    const RecordFile file = readRecordFile(recordPath);
    std::string partialPath;
    // The partial file is removed only when a valid record names it by the expected pattern;
    // otherwise only the record files go.
    if (file.state == RecordState::Valid && isPartialNameFor(file.record.partialName, finalPath)) {
        partialPath = siblingPath(finalPath, file.record.partialName);
        removeUnlessInUse(partialPath);
    }
    removeRecordFiles(recordPath);
    const auto gone = [](const std::string& path) {
        // An empty path, where no partial file was known, counts as gone; any access failure but
        // ENOENT counts as still present.
        return path.empty() || (::access(path.c_str(), F_OK) != 0 && errno == ENOENT);
    };
    return gone(recordPath) && gone(partialPath);
}

}  // namespace tb::downloads
