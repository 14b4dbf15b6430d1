#include "downloads/tagging/mp4_layout.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/unique_fd.h"

namespace tb::downloads {
namespace {

// Bigger is not a movie header of a song (nor a fragment header); copying or checking it
// would not be worth it either.
constexpr std::uint64_t kLargestMovieToMove = 64 * 1024 * 1024;

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

// Boxes nest this deep in a song (moov, trak, mdia, minf, stbl, stsd, mp4a, esds); deeper
// nesting is refused before TagLib's recursive reader meets it.
constexpr int kDeepestBox = 12;

std::string_view bodyOfBox(std::string_view bytes, std::size_t& at)
{
    if (bytes.size() - at < 8)
        return {};
    std::uint64_t size = bigEndian(bytes.substr(at, 4));
    std::size_t headBytes = 8;
    if (size == 1) {
        if (bytes.size() - at < 16)
            return {};
        size = bigEndian(bytes.substr(at + 8, 8));
        headBytes = 16;
    } else if (size == 0) {
        size = bytes.size() - at;
    }
    if (size < headBytes || size > bytes.size() - at)
        return {};
    const std::string_view body = bytes.substr(at + headBytes, static_cast<std::size_t>(size) - headBytes);
    at += static_cast<std::size_t>(size);
    return body;
}

// The boxes TagLib reads the children of, and how many bytes come before those children.
std::optional<std::size_t> childrenOffset(std::string_view type, std::string_view body)
{
    constexpr std::string_view kContainers[] = {"moov", "udta", "mdia", "ilst", "stbl", "minf", "moof", "traf", "trak"};
    if (std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers))
        return 0;
    if (type == "stsd")
        return 8;
    if (type == "meta") {  // a full box (version and flags first), unless a child follows at once
        constexpr std::string_view kMetaChildren[] = {"hdlr", "ilst", "mhdr", "ctry", "lang"};
        const std::string_view next = body.size() >= 8 ? body.substr(4, 4) : std::string_view();
        return std::find(std::begin(kMetaChildren), std::end(kMetaChildren), next) != std::end(kMetaChildren) ? 0 : 4;
    }
    return std::nullopt;
}

// A table TagLib mends must sit where a song keeps it: TagLib also finds one elsewhere, and
// one right at the start of moov is taken for bytes it has just inserted there.
bool tableFits(std::string_view parent, std::string_view type, std::string_view body)
{
    if (type == "stco" || type == "co64") {
        if (parent != "stbl" || body.size() < 8)
            return false;
        const std::uint64_t entryBytes = type == "stco" ? 4 : 8;
        return bigEndian(body.substr(4, 4)) <= (body.size() - 8) / entryBytes;
    }
    if (type == "tfhd") {
        const bool baseOffset = body.size() >= 4 && (bigEndian(body.substr(1, 3)) & 1);
        return parent == "traf" && body.size() >= (baseOffset ? 16u : 8u);
    }
    return true;
}

// The boxes in bytes, children of a box of type parent ("" for the top level).
bool boxesFit(std::string_view parent, std::string_view bytes, int depth)
{
    if (depth > kDeepestBox)
        return false;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t start = at;
        const std::string_view body = bodyOfBox(bytes, at);
        if (at == start)
            return false;
        const std::string_view type = bytes.substr(start + 4, 4);
        if (!tableFits(parent, type, body))
            return false;
        const std::optional<std::size_t> children = childrenOffset(type, body);
        if (children && (body.size() < *children || !boxesFit(type, body.substr(*children), depth + 1)))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> readBytesAt(int fd, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::optional<std::vector<Mp4Box>> mp4TopBoxes(int fd, std::uint64_t fileSize)
{
    std::vector<Mp4Box> boxes;
    for (std::uint64_t at = 0; at < fileSize;) {
        const std::optional<std::string> head = readBytesAt(fd, at, 16);
        if (!head || head->size() < 8)
            return std::nullopt;
        Mp4Box box{at, bigEndian(head->substr(0, 4)), head->substr(4, 4)};
        std::uint64_t headBytes = 8;
        if (box.size == 1) {  // a 64-bit size follows the type
            if (head->size() < 16)
                return std::nullopt;
            box.size = bigEndian(head->substr(8, 8));
            headBytes = 16;
        } else if (box.size == 0) {
            box.size = fileSize - at;
            box.toEnd = true;
        }
        if (box.size < headBytes || box.size > fileSize - at)
            return std::nullopt;
        at += box.size;
        boxes.push_back(std::move(box));
    }
    // Two would leave it to chance which one a player reads and which one gets the tags.
    if (std::count_if(boxes.begin(), boxes.end(), [](const Mp4Box& box) { return box.type == "moov"; }) != 1)
        return std::nullopt;
    return boxes;
}

bool mp4TablesFit(int fd, const std::vector<Mp4Box>& boxes)
{
    for (const Mp4Box& box : boxes) {
        if (box.type != "moov" && box.type != "moof")
            continue;
        if (box.size > kLargestMovieToMove)
            return false;
        const std::optional<std::string> bytes = readBytesAt(fd, box.start, static_cast<std::size_t>(box.size));
        if (!bytes || bytes->size() != box.size || !boxesFit("", *bytes, 0))
            return false;
    }
    return true;
}

bool moveMovieBehindMedia(int fd, const std::vector<Mp4Box>& boxes, std::uint64_t fileSize)
{
    const auto movie = std::find_if(boxes.begin(), boxes.end(), [](const Mp4Box& box) { return box.type == "moov"; });
    const auto media = std::find_if(movie, boxes.end(), [](const Mp4Box& box) { return box.type == "mdat"; });
    if (media == boxes.end())
        return true;
    if (movie->size > kLargestMovieToMove || std::any_of(boxes.begin(), boxes.end(), [](const Mp4Box& box) { return box.toEnd; }))
        return false;
    const std::optional<std::string> bytes = readBytesAt(fd, movie->start, static_cast<std::size_t>(movie->size));
    if (!bytes || bytes->size() != movie->size)
        return false;
    // The copy goes first: until the old head says `free`, players find the old moov.
    if (!platform::writeAllAt(fd, *bytes, fileSize)) {
        // Should cutting the copy off fail too, the boxes no longer tile the file, and the
        // next try refuses it instead of writing on.
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(fileSize));
        return false;
    }
    return platform::writeAllAt(fd, "free", movie->start + 4);
}

}  // namespace tb::downloads
