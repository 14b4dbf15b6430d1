#pragma once
// The control record kept beside a partial file ("<final path>.tbrecord"): the address, the
// file's size, the validators the server gave, the partial file's name and which byte ranges
// of it are complete: those on the disk, and those only written into the system's file cache,
// which count while the machine has not been restarted. Small, versioned and checksummed: a truncated, altered or foreign
// record reads as unusable, never as a record. Written to a temporary beside it and renamed
// into place, so a reader sees either the old record or the new one, whole.

#include "downloads/engine/byte_ranges.h"
#include "downloads/engine/local_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::downloads {

inline constexpr std::size_t kMaxRecordBytes = 65536;
inline constexpr std::size_t kMaxRecordUrl = 8192;
inline constexpr std::size_t kMaxRecordValidator = 1024;
inline constexpr std::size_t kMaxRecordRanges = 1024;  // in each of the two lists
inline constexpr std::size_t kMaxRecordBootId = 64;
inline constexpr char kRecordSuffix[] = ".tbrecord";

// What identifies one version of the file on the server.
struct Validators {
    std::string etag;          // as sent, quotes and any W/ included; empty when absent
    std::string lastModified;  // empty when absent
    bool operator==(const Validators&) const = default;
};

struct ControlRecord {
    std::string url;          // the task's address as given, before redirects
    std::string partialName;  // the partial file's name, in the record's folder
    std::int64_t total = 0;   // the file's full size, above 0
    Validators validators;
    ByteRanges complete;  // ranges of the partial file that hold the file's bytes on the disk
    // Ranges written since the last flush to the disk, when the machine was in its boot bootId:
    // their bytes survive the program ending but not the machine stopping.
    std::string bootId{};
    ByteRanges cached{};
    bool operator==(const ControlRecord&) const = default;
};

// The system's identifier of its current boot; empty when it cannot be read.
const std::string& currentBootId();
// The ranges the partial file holds now: the complete ones, and the cached ones while the
// machine has not been restarted since the record was saved.
ByteRanges trustedRanges(const ControlRecord& record);

std::string encodeRecord(const ControlRecord& record);
// The magic, version, length and checksum put around a record's fields (encodeRecord's last
// step; the fuzz target seals arbitrary fields with it to reach the field reader).
std::string sealRecord(std::string_view fields);
// Nothing for anything encodeRecord cannot have written: another magic or version, a
// length or checksum that does not fit, fields over their bounds, ranges out of order or
// outside the file, a partial name with a path separator in it.
std::optional<ControlRecord> decodeRecord(std::string_view bytes);

// finalPath and the results are in the file system's form.
std::string recordPathFor(const std::string& finalPath);
// The partial name of a record beside finalPath must be "<final name>.<six letters>.part",
// as createPartialFile makes them; anything else is not followed.
bool isPartialNameFor(std::string_view partialName, std::string_view finalPath);

// Whether a folder entry is one of the files an unfinished download keeps beside finalName:
// its partial file, its record, or the record's temporary "<final name>.tbrecord.XXXXXX"
// that a killed run can leave. Both names in the file system's form.
bool isSideFileOf(std::string_view entry, std::string_view finalName);
// Bytes the longest of those adds to the final name (the record's temporary).
inline constexpr std::size_t kLongestSideFileSuffix = std::string_view(kRecordSuffix).size() + kUniqueTailLength;
std::string siblingPath(const std::string& path, const std::string& name);
// Removes the record and the temporaries ("<record>.<six letters>") that saves cut short by
// a killed process left beside it; only the record's own download writes those.
void removeRecordFiles(const std::string& recordPath);

enum class RecordState { Missing, Unusable, Valid };
struct RecordFile {
    RecordState state = RecordState::Missing;
    ControlRecord record;  // when Valid
};
// Reads at most kMaxRecordBytes + 1 bytes; a symbolic link or anything but a regular file
// is unusable.
RecordFile readRecordFile(const std::string& path);
// Writes a new temporary beside path and renames it over path; with `flush` the temporary goes
// to the disk first, so that after the machine stops the name holds the old record or this one.
bool writeRecordFile(const std::string& path, const ControlRecord& record, bool flush = true);

}  // namespace tb::downloads
