#include "support/process_counts.h"

#include <dirent.h>
#include <sys/resource.h>

#include <thread>

namespace tb::test_support {
namespace {

// Entries of a /proc folder, "." and ".." left out.
int entriesOf(const char* folder)
{
    DIR* directory = ::opendir(folder);
    if (!directory)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(directory))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(directory);
    return count;
}

}  // namespace

int threadCount()
{
    return entriesOf("/proc/self/task");
}

int openDescriptorCount()
{
    return entriesOf("/proc/self/fd") - 1;  // less the one this count has open
}

std::size_t peakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

bool becomesTrue(const std::function<bool()>& check, std::chrono::milliseconds patience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tb::test_support
