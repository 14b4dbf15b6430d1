#pragma once
// The lock file that says which process runs the program for a data folder. It names its holder
// (pid, program, host, one a line); only a lock naming a running copy of this program of this
// user on this machine counts. Anything else found under its name (an empty or garbled file,
// a link to anything or nothing, another machine's lock, a pid that has ended or is another
// program) is left from before and replaced, without ever following a link.

#include <string>

#include "platform/unique_fd.h"

namespace tb::shell {

class InstanceLock {
public:
    enum class Claim {
        Held,        // this process holds the lock now
        HeldByCopy,  // a running copy holds it
        Impossible,  // the folder cannot hold a lock (not there, not writable, not a folder)
    };

    static constexpr const char* kFileName = "tunebasket.lock";

    explicit InstanceLock(std::string folder);
    ~InstanceLock();  // gives the lock back if held
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock unless a running copy holds it; a stale lock is replaced on the way.
    Claim claim();

private:
    enum class Found { Nothing, RunningCopy, Stale, NotALock };
    // What is under the lock's name now.
    Found inspect() const;

    std::string m_folderPath;
    platform::UniqueFd m_folder;
    platform::UniqueFd m_file;  // open while held
};

}  // namespace tb::shell
