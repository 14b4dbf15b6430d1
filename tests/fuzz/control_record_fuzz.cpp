// The control record's reader over any bytes a damaged disk, an old version or another
// program could leave beside a partial file. Whatever it accepts keeps the record's rules,
// and is exactly what the writer makes of it.

#include "downloads/engine/control_record.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string>

using namespace tb::downloads;

namespace {

bool printable(const std::string& value)
{
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

// Inputs starting with "TBCR" are taken as whole records (the checksum then turns away
// nearly every change); any other input is sealed first, so that the field reader behind the
// checksum meets arbitrary fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.rfind("TBCR", 0) != 0)
        bytes = sealRecord(bytes);
    const auto record = decodeRecord(bytes);
    if (!record)
        return 0;
    FUZZ_CHECK(bytes.size() <= kMaxRecordBytes);
    FUZZ_CHECK(!record->url.empty() && record->url.size() <= kMaxRecordUrl);
    FUZZ_CHECK(!record->partialName.empty() && record->partialName.find('/') == std::string::npos);
    FUZZ_CHECK(record->total > 0);
    FUZZ_CHECK(printable(record->validators.etag) && printable(record->validators.lastModified));
    FUZZ_CHECK(printable(record->bootId) && record->bootId.size() <= kMaxRecordBootId);
    for (const ByteRanges* list : {&record->complete, &record->cached}) {
        FUZZ_CHECK(list->ranges().size() <= kMaxRecordRanges);
        std::int64_t previousEnd = -1;
        for (const auto& range : list->ranges()) {
            FUZZ_CHECK(range.begin > previousEnd && range.begin < range.end && range.end <= record->total);
            previousEnd = range.end;
        }
    }
    FUZZ_CHECK(trustedRanges(*record).coveredBytes() <= record->total);
    FUZZ_CHECK(record->complete.coveredBytes() <= record->total);
    // One form per record: what was read is written back byte for byte.
    FUZZ_CHECK(encodeRecord(*record) == bytes);
    // Naming only what the file lacks: the missing ranges and the complete ones tile the file.
    std::int64_t missing = 0;
    for (const auto& gap : record->complete.missing(record->total))
        missing += gap.size();
    FUZZ_CHECK(missing + record->complete.coveredBytes() == record->total);
    if (isPartialNameFor(record->partialName, "/folder/song.m4a"))
        FUZZ_CHECK(siblingPath("/folder/song.m4a", record->partialName).rfind("/folder/song.m4a.", 0) == 0);
    return 0;
}
