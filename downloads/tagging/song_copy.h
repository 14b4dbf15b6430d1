#pragma once
// A copy of a song file in the same folder, to be tagged and checked while the file itself
// stays exactly as it was; only a copy found good takes the file's place, in one rename.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace tb::downloads {

class SongCopy {
public:
    // A copy of the regular file open as fd at path (file system form), with its bytes and
    // its permissions. Where the file system allows, the copy has no name until it takes the
    // file's place, so that a crash leaves nothing behind; elsewhere it is a hidden file
    // beside the song, removed unless it takes the song's place.
    static std::optional<SongCopy> of(const std::string& path, int fd, const struct stat& status);

    SongCopy(SongCopy&& other) noexcept;
    SongCopy& operator=(SongCopy&&) = delete;
    ~SongCopy();

    int fd() const { return m_fd.get(); }
    // A path that opens the copy.
    std::string path() const;
    // Makes the copy durable and renames it over the original; afterwards the original's
    // path holds the copy. False leaves the original as it was.
    bool replaceOriginal();

private:
    SongCopy(platform::UniqueFd fd, std::string original, std::string name);

    platform::UniqueFd m_fd;
    std::string m_original;
    std::string m_name;  // empty while the copy has no name
};

}  // namespace tb::downloads
