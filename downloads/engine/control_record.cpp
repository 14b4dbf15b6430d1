/*
 * Turns control records into sealed bytes and back, and reads and writes them beside the final
 * path. encodeRecord writes little-endian fields through Writer, and sealRecord adds magic,
 * version, body length and a CRC-32 over all of them. decodeRecord checks those in the same order
 * before readBody reads each field with its bound through Reader. readRecordFile and
 * writeRecordFile carry the bytes to and from the disk, writing a temporary that is then renamed
 * over the record. The name helpers pick out partial files, records and their temporaries, and
 * trustedRanges adds cached ranges only while the boot identifier is unchanged.
 */
#include "downloads/engine/control_record.h"

#include "downloads/engine/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tb::downloads {
namespace {

constexpr std::string_view kMagic = "TBCR";
constexpr std::uint16_t kVersion = 2;
// 10 bytes in all: 4 of magic, 2 of version, 4 of body length.
constexpr std::size_t kHeadBytes = 4 + 2 + 4;  // magic, version, body length
constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kMaxPartialName = 255;
// Bounds both the total and every range position, so 2^60 still fits in a signed 64-bit value.
constexpr std::int64_t kMaxTotal = std::int64_t{1} << 60;

constexpr std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[i] = crc;
    }
    return table;
}

std::uint32_t crc32(std::string_view bytes)
{
    static constexpr auto kTable = crcTable();
    // Standard CRC-32: the register starts at all ones and is complemented at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

// Little-endian fields, whatever the machine.
class Writer {
public:
    void number(std::uint64_t value, int bytes)
    {
        // Least significant byte first; bits above `bytes` bytes are dropped, so 0x0102 written as
        // 2 bytes gives 02 01.
        for (int i = 0; i < bytes; ++i)
            m_bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    void text(const std::string& value)
    {
        number(value.size(), 4);
        m_bytes += value;
    }
    std::string& bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    std::optional<std::uint64_t> number(int bytes)
    {
        // m_at never passes the size, so the subtraction cannot wrap; a short read returns nothing
        // and leaves m_at where it was.
        if (m_bytes.size() - m_at < static_cast<std::size_t>(bytes))
            return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(m_bytes[m_at + i])} << (8 * i);
        m_at += static_cast<std::size_t>(bytes);
        return value;
    }
    std::optional<std::int64_t> position()
    {
        const auto value = number(8);
        // Values above 2^60 are refused before the cast, so no position turns negative.
        if (!value || *value > static_cast<std::uint64_t>(kMaxTotal))
            return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }
    std::optional<std::string> text(std::size_t maxSize)
    {
        const auto size = number(4);
        // The length is checked against both the field's bound and the bytes left before anything
        // is copied.
        if (!size || *size > maxSize || *size > m_bytes.size() - m_at)
            return std::nullopt;
        std::string value(m_bytes.substr(m_at, *size));
        m_at += *size;
        return value;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// Validators go back onto the wire (If-Range): no control characters.
bool printable(const std::string& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::optional<ByteRanges> readRanges(Reader& reader, std::int64_t total)
{
    const auto count = reader.number(4);
    if (!count || *count > kMaxRecordRanges)
        return std::nullopt;
    ByteRanges ranges;
    // -1 lets the first range begin at 0; begin <= previousEnd also refuses touching ranges, so
    // [0,10) followed by [10,20) fails.
    std::int64_t previousEnd = -1;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto begin = reader.position();
        const auto end = reader.position();
        // Sorted, apart from each other and inside the file, as ByteRanges keeps them.
        if (!begin || !end || *begin <= previousEnd || *begin >= *end || *end > total)
            return std::nullopt;
        ranges.add(*begin, *end);
        previousEnd = *end;
    }
    return ranges;
}

std::optional<ControlRecord> readBody(std::string_view body)
{
    Reader reader(body);
    ControlRecord record;
    auto url = reader.text(kMaxRecordUrl);
    auto partialName = reader.text(kMaxPartialName);
    const auto total = reader.position();
    auto etag = reader.text(kMaxRecordValidator);
    auto lastModified = reader.text(kMaxRecordValidator);
    // Read in encodeRecord's order; an empty address, an empty or slashed partial name, or a total
    // of 0 or less is refused.
    if (!url || url->empty() || !partialName || partialName->empty() || partialName->find('/') != std::string::npos || !total
        || *total <= 0 || !etag || !lastModified || !printable(*etag) || !printable(*lastModified))
        return std::nullopt;
    auto complete = readRanges(reader, *total);
    auto bootId = reader.text(kMaxRecordBootId);
    auto cached = readRanges(reader, *total);
    // Trailing bytes after the last field make the whole record unusable.
    if (!complete || !bootId || !printable(*bootId) || !cached || !reader.atEnd())
        return std::nullopt;
    return ControlRecord{
        std::move(*url),    std::move(*partialName), *total, {std::move(*etag), std::move(*lastModified)}, std::move(*complete),
        std::move(*bootId), std::move(*cached)};
}

void writeRanges(Writer& body, const ByteRanges& ranges)
{
    body.number(ranges.ranges().size(), 4);
    for (const auto& range : ranges.ranges()) {
        body.number(static_cast<std::uint64_t>(range.begin), 8);
        body.number(static_cast<std::uint64_t>(range.end), 8);
    }
}

}  // namespace

std::string encodeRecord(const ControlRecord& record)
{
    Writer body;
    body.text(record.url);
    body.text(record.partialName);
    body.number(static_cast<std::uint64_t>(record.total), 8);
    body.text(record.validators.etag);
    body.text(record.validators.lastModified);
    writeRanges(body, record.complete);
    body.text(record.bootId);
    writeRanges(body, record.cached);
    return sealRecord(body.bytes());
}

const std::string& currentBootId()
{
    static const std::string id = [] {
        std::string text;
        // The boot identifier is read once per process; "e" opens the file close-on-exec.
        if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
            // One byte beyond the bound, so fgets keeps at most kMaxRecordBootId characters.
            char line[kMaxRecordBootId + 1] = {};
            if (std::fgets(line, sizeof line, file))
                text = line;
            std::fclose(file);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // A non-printable identifier becomes empty, which trustedRanges never matches.
        return printable(text) ? text : std::string();
    }();
    return id;
}

ByteRanges trustedRanges(const ControlRecord& record)
{
    ByteRanges ranges = record.complete;
    // An empty recorded identifier never counts, even when the current one is also empty.
    if (!record.bootId.empty() && record.bootId == currentBootId()) {
        for (const auto& range : record.cached.ranges())
            ranges.add(range);
    }
    return ranges;
}

std::string sealRecord(std::string_view fields)
{
    Writer whole;
    whole.bytes() += kMagic;
    whole.number(kVersion, 2);
    whole.number(fields.size(), 4);
    whole.bytes() += fields;
    // The checksum covers magic, version, length and fields, and is appended after them.
    whole.number(crc32(whole.bytes()), 4);
    return std::move(whole.bytes());
}

std::optional<ControlRecord> decodeRecord(std::string_view bytes)
{
    // At least 14 bytes (head and checksum) and at most kMaxRecordBytes.
    if (bytes.size() < kHeadBytes + kChecksumBytes || bytes.size() > kMaxRecordBytes || bytes.substr(0, 4) != kMagic)
        return std::nullopt;
    Reader head(bytes.substr(4, kHeadBytes - 4));
    const auto version = head.number(2);
    const auto bodySize = head.number(4);
    // The stated body length must equal exactly the bytes between head and checksum.
    if (version != kVersion || bodySize != bytes.size() - kHeadBytes - kChecksumBytes)
        return std::nullopt;
    const std::string_view covered = bytes.substr(0, bytes.size() - kChecksumBytes);
    Reader tail(bytes.substr(covered.size()));
    if (tail.number(4) != crc32(covered))
        return std::nullopt;
    return readBody(covered.substr(kHeadBytes));
}

// The record's temporary "<record>.XXXXXX" is the longest of the side files' names.
static_assert(sizeof(kRecordSuffix) - 1 + kUniqueTailLength <= kSideFileTailBytes);
static_assert(sizeof(kPartialSuffix) - 1 + kUniqueTailLength <= kSideFileTailBytes);

std::string recordPathFor(const std::string& finalPath) { return finalPath + kRecordSuffix; }

bool isPartialNameFor(std::string_view partialName, std::string_view finalPath)
{
    // "dir/a.zip" gives "a.zip"; a path ending in '/' gives an empty name, which is refused.
    const std::string_view finalName = finalPath.substr(finalPath.rfind('/') + 1);  // npos + 1 is 0: the whole path
    return !finalName.empty() && partialName.starts_with(finalName)
           && hasUniqueTail(partialName, finalName.size(), kPartialSuffix);
}

bool isSideFileOf(std::string_view entry, std::string_view finalName)
{
    if (isPartialNameFor(entry, finalName))
        return true;
    if (!entry.starts_with(finalName) || !entry.substr(finalName.size()).starts_with(kRecordSuffix))
        return false;
    const std::size_t recordEnd = finalName.size() + std::string_view(kRecordSuffix).size();
    // Either the record name itself or the record name followed by a unique tail with no suffix.
    return entry.size() == recordEnd || hasUniqueTail(entry, recordEnd, "");
}

void removeRecordFiles(const std::string& recordPath)
{
    ::unlink(recordPath.c_str());
    const std::filesystem::path record(recordPath);
    const std::string recordName = record.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(record.has_parent_path() ? record.parent_path() : ".", error);
    std::vector<std::string> temporaries;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.starts_with(recordName) && hasUniqueTail(name, recordName.size(), ""))
            temporaries.push_back(siblingPath(recordPath, name));
    }
    for (const std::string& temporary : temporaries)
        ::unlink(temporary.c_str());
}

std::string siblingPath(const std::string& path, const std::string& name)
{
    const auto slash = path.rfind('/');
    // "dir/a.zip" with "b" gives "dir/b"; a path without a slash gives the bare name.
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

RecordFile readRecordFile(const std::string& path)
{
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from blocking the
    // open before fstat refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // Only ENOENT counts as Missing; any other failure to open is Unusable.
    if (!fd.valid())
        return {errno == ENOENT ? RecordState::Missing : RecordState::Unusable, {}};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {RecordState::Unusable, {}};
    // One byte past the bound is read, so an oversized file reaches decodeRecord longer than it
    // accepts and is refused.
    std::string bytes(kMaxRecordBytes + 1, '\0');
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {RecordState::Unusable, {}};
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    bytes.resize(size);
    auto record = decodeRecord(bytes);
    if (!record)
        return {RecordState::Unusable, {}};
    return {RecordState::Valid, std::move(*record)};
}

namespace {

bool writeWhole(int fd, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (written <= 0)
            return false;
        at += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool writeRecordFile(const std::string& path, const ControlRecord& record, bool flush)
{
    const std::string bytes = encodeRecord(record);
    if (!decodeRecord(bytes))
        return false;  // over a bound: a record that would not be read back is not written
    auto temporary = createUniqueFile(path, "");
    if (!temporary)
        return false;
    auto& [fd, name] = *temporary;
    // Write, then fsync only with flush, then close; a failing close also counts as failure.
    const bool written = writeWhole(fd.get(), bytes) && (!flush || ::fsync(fd.get()) == 0) && fd.close();
    // On failure the temporary is removed and path still holds the previous record.
    if (!written || ::rename(name.c_str(), path.c_str()) != 0) {
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

}  // namespace tb::downloads
