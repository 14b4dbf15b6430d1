#pragma once
// tunebasket-fetch's file names: a local name checked against the side files kept beside it,
// two items that name the same file, and the names the run's files are taking.

#include "downloads/fetch/fetch_options.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tb::downloads::fetch {

// Why a LOCAL_PATH (UTF-8) is refused before anything is fetched: its file name leaves no
// room for the partial file and control record beside it. Empty when it fits, and for a
// folder path (the server's name is cut to fit).
std::string sideFilesRefusal(const std::string& localPath);

// The same file however its path (UTF-8) is written: absolute, "." and ".." resolved, and the
// links of the folders that exist followed.
std::string sameFileKey(const std::string& path);

// Where an item is, for messages: "line N", or its address when it was given on the command
// line.
std::string whereIs(const Item& item);

// Gives every item whose LOCAL_PATH names the same file as an earlier item's the fault
// kSameFileStatus (it is not fetched). Items with a fault already and folder paths are left
// alone: the server names those files, and the run sees them arrive (NamesInUse).
void refuseRepeatedFiles(std::vector<Item>& items);

// The final paths (local text) the run's files are being saved under, or were saved under,
// and which items took them; shared by the engine's threads.
class NamesInUse {
public:
    // A task of `item` is saving its file under localPath (event 3), or has saved it there.
    void claim(const std::string& localPath, std::size_t item);
    // The item's file is saved (under finalPath) or not at all (empty): its claims end there.
    void settle(std::size_t item, const std::string& finalPath);
    // The first item, other than `item`, that claimed localPath.
    std::optional<std::size_t> claimant(const std::string& localPath, std::size_t item) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::set<std::size_t>> m_claims;  // by sameFileKey
};

}  // namespace tb::downloads::fetch
