#include "support/process_counts.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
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

int threadCount() { return entriesOf("/proc/self/task"); }

int openDescriptorCount()
{
    return entriesOf("/proc/self/fd") - 1;  // less the one this count has open
}

std::size_t peakResidentBytes()
{
    // VmHWM, unlike getrusage's figure, starts over when resetPeakResident() asks it to.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
