#pragma once
// An owned POSIX file descriptor, closed when it goes.

#include <cstdint>
#include <string_view>

namespace tb::platform {

// Writes all of bytes into fd at offset (pwrite, again after an interruption or a short
// write); false on any error or a write of nothing.
bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor held now and takes fd in its place.
    void reset(int fd = -1);
    // Closes now and says whether the close succeeded (it reports late write errors).
    bool close();
    // Hands the descriptor to another owner; this one then holds none.
    int release();

private:
    int m_fd = -1;
};

}  // namespace tb::platform
