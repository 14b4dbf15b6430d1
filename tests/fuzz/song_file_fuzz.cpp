// The tag writer over any bytes a server could send as a song. Whatever the bytes, it returns
// (no crash, no sanitizer report), and a file it does not know stays byte for byte as it was.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "downloads/tagging/tag_writer.h"
#include "fuzz_support.h"
#include "platform/unique_fd.h"

using namespace tb::downloads;

namespace {

// One file in memory for the whole run, reached by a path as TagLib wants it.
const tb::platform::UniqueFd& songFile()
{
    static const tb::platform::UniqueFd file(::memfd_create("song", MFD_CLOEXEC));
    return file;
}

std::string contentOf(int fd)
{
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    FUZZ_CHECK(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = songFile().get();
    FUZZ_CHECK(fd >= 0 && ::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static const SongTags tags = songTags("赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20", "http://127.0.0.1/up/1");
    const TagResult result = writeSongTags(path, tags);
    if (result == TagResult::UnknownFormat)
        FUZZ_CHECK(contentOf(fd) == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
