#include "downloads/tagging/mp4_layout.h"

#include <unistd.h>

#include <algorithm>

namespace tb::downloads {
namespace {

// Bigger is not a movie header of a song; copying it would not be worth it either.
constexpr std::uint64_t kLargestMovieToMove = 64 * 1024 * 1024;

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

bool writeAll(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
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
    if (std::none_of(boxes.begin(), boxes.end(), [](const Mp4Box& box) { return box.type == "moov"; }))
        return std::nullopt;
    return boxes;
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
    if (!writeAll(fd, *bytes, fileSize)) {
        // Should cutting the copy off fail too, the boxes no longer tile the file, and the
        // next try refuses it instead of writing on.
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(fileSize));
        return false;
    }
    return writeAll(fd, "free", movie->start + 4);
}

}  // namespace tb::downloads
