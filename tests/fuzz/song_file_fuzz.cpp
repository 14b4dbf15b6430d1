// The tag writer over any bytes a server could send as a song. Whatever the bytes, it returns
// (no crash, no sanitizer report), and the file it leaves is either the input byte for byte or
// a tagged file whose audio is the input's audio, as written and nothing else.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "downloads/tagging/audio_payload.h"
#include "downloads/tagging/tag_writer.h"
#include "fuzz_support.h"
#include "platform/unique_fd.h"

using namespace tb::downloads;

namespace {

// A folder of the run's own for the song file: the tag writer makes its copy beside it.
class SongFolder {
public:
    SongFolder()
    {
        const char* temporary = std::getenv("TMPDIR");
        m_path = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/tunebasket-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(m_path.data()) != nullptr);
    }
    ~SongFolder()
    {
        ::unlink(song().c_str());
        ::rmdir(m_path.c_str());
    }
    std::string song() const { return m_path + "/song.part"; }
    std::string path() const { return m_path; }

private:
    std::string m_path;
};

const SongFolder& songFolder()
{
    static const SongFolder folder;
    return folder;
}

// The input as served, to compare the result with.
const tb::platform::UniqueFd& servedFile()
{
    static const tb::platform::UniqueFd file(::memfd_create("served", MFD_CLOEXEC));
    return file;
}

std::string contentOf(int fd)
{
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    FUZZ_CHECK(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// Nothing but the song file in its folder: no copy is left behind.
bool folderHoldsOnlyTheSong()
{
    const std::filesystem::directory_iterator entries(songFolder().path());
    return std::distance(begin(entries), end(entries)) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const int served = servedFile().get();
    FUZZ_CHECK(served >= 0 && ::ftruncate(served, 0) == 0);
    FUZZ_CHECK(::pwrite(served, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()));
    const std::string path = songFolder().song();
    {
        const tb::platform::UniqueFd song(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        FUZZ_CHECK(song.valid() && ::write(song.get(), input.data(), input.size()) == static_cast<ssize_t>(input.size()));
    }
    static const SongTags tags = songTags("赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20", "http://127.0.0.1/up/1");
    const TagResult result = writeSongTags(path, tags);
    FUZZ_CHECK(folderHoldsOnlyTheSong());

    const tb::platform::UniqueFd song(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FUZZ_CHECK(song.valid());
    if (contentOf(song.get()) == input)
        return 0;
    FUZZ_CHECK(result == TagResult::Written);
    const std::optional<AudioFormat> format = audioFormatOfFile(served);
    FUZZ_CHECK(format && compareAudio(served, song.get(), *format) == AudioMatch::Same);
    return 0;
}
