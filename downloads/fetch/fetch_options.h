#pragma once
// tunebasket-fetch's command line: the files it is asked for and how, read from its arguments.

#include "downloads/engine/download_engine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tb::downloads::fetch {

inline constexpr char kName[] = "tunebasket-fetch";
inline constexpr int kUsageError = 64;
inline constexpr int kRefused = 65;
inline constexpr int kPartialKept = 73;
// A LOCAL_PATH whose file name leaves no room for the side files beside it.
inline constexpr int kNameTooLong = 12;
// Another item names the same file: this one is not saved under the name it asked for.
inline constexpr int kSameFileStatus = 13;

// One file to fetch.
struct Item {
    std::string url;
    std::string localPath;          // as given: UTF-8, for messages
    std::string engineLocalPath;    // the same in local text (GBK), for the engine
    int line = 0;                   // its line in the list, 0 when given on the command line
    std::string fault;              // a line that cannot be fetched: why (said once, counted as failed)
    int faultStatus = kUsageError;  // the exit status of that fault
};

struct Options {
    int connections = 5;
    int speedLimit = 0;
    std::int64_t bandwidthLimit = 0;  // all tasks together
    int retries = 5;
    int jobs = 1;
    int hostConnections = tb::downloads::kDefaultHostConnections;
    bool events = false;
    bool continuing = false;
    bool several = false;  // -i or more than one URL: a summary at the end
    std::vector<Item> items;
};

// Options, or an exit status when the command ends here (help, version, wrong usage).
struct Parsed {
    std::optional<Options> options;
    int status = 0;
    bool saidWhy = false;  // the wrong usage has been explained: no usage hint
};

Parsed parseOptions(int argc, char** argv);
// The short usage line and where to read more, on standard error.
void printUsageHint();

}  // namespace tb::downloads::fetch
