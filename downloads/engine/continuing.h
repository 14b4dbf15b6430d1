#pragma once
// Continuing a download from what an earlier run left beside its local path: finding and
// judging the control record, opening its partial file, and deciding from the server's
// answer whether it still serves the same file.

#include "downloads/engine/control_record.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/local_file.h"

#include <optional>
#include <string>
#include <vector>

namespace tb::downloads {

struct ResponseHead;

// The local path a record is looked for beside: localPath itself, or for a folder (ending
// in "/") the folder joined with the name the address gives.
std::string continuingFinalPath(const std::string& url, const std::string& localPath);

// What lies beside the local path, read and checked.
struct FoundRecord {
    PartialDownload summary;
    ControlRecord record;          // Continuable and OtherAddress: the valid record
    std::string finalPath;         // local text
    std::string abandonedPartial;  // a partial file of ours that a new record will replace
    // Unusable: the record does not say which partial file was its own, so every file beside
    // the final path named as one of its partial files is abandoned (unless a download holds it).
    bool abandonedPartialUnknown = false;
    std::string reason;  // Unusable and OtherAddress: one line for people
};
FoundRecord lookForRecord(const std::string& url, const std::string& localPath);

// Removes the files beside finalPath (file system form) named as its partial files
// ("<final name>.<six letters>.part"), except `keep` and those another download holds.
void removeStrayPartials(const std::string& finalPath, const std::string& keep);

// A record being continued: its partial file open and locked, the parts still to fetch.
struct Continuation {
    ControlRecord record;
    std::string recordPath;  // file system form
    std::string finalPath;   // local text
    PartialFile file;
    std::vector<ByteRange> parts;  // what the connections fetch, in order; the first one starts the first request
};
// Opens the partial file of a Continuable record and plans the parts; nothing when the file
// is not there at its full size or another download holds it (inUse).
std::optional<Continuation> openContinuation(FoundRecord found, int connections, std::int64_t minimumPart, bool& inUse);

Validators validatorsOf(const ResponseHead& head);
// The value of If-Range for a file of these validators: a strong ETag, else Last-Modified,
// else empty (no If-Range can be sent; the size alone decides).
std::string ifRangeValue(const Validators& validators);

// How the first answer to a continuing request fits the record.
struct ContinueJudgement {
    enum Kind {
        Fits,          // go on with the kept bytes
        WholeNewFile,  // a 200 answer: the file changed (or ranges are not served); take it from byte 0
        AskAfresh,     // the file changed: ask again for the whole file
        Refused,       // an answer that fits nothing asked (bytes from another place): a failure
        ErrorStatus,   // any other status: the usual failure, partial file and record kept
    } kind = Refused;
    int verdict = kContinuedSameFile;  // event 19's third argument
    std::int64_t total = 0;            // the size the answer gives, 0 when unknown
    std::string text;                  // event 19's text
};
ContinueJudgement judgeContinuedAnswer(const ControlRecord& record, const ResponseHead& head, std::int64_t requestedFrom,
                                       std::int64_t keptBytes);

// Whether an answer of a running task (parts) still comes from the version it started with.
bool sameVersion(const Validators& started, const ResponseHead& head);

std::string startedOverText(const FoundRecord& found);

}  // namespace tb::downloads
