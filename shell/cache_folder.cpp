#include "shell/cache_folder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tb::shell {
namespace {

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

// Makes path and every missing folder above it; an existing folder on the way is kept.
bool makeFolders(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

}  // namespace

std::string cacheFolder(const char* xdgCacheHome, const char* home)
{
    // A relative XDG_CACHE_HOME is no cache folder: desktops ignore it and fall back to ~/.cache.
    if (isAbsolute(xdgCacheHome))
        return std::string(xdgCacheHome) + "/tunebasket";
    if (isAbsolute(home))
        return std::string(home) + "/.cache/tunebasket";
    return {};
}

std::string enterFolder(const std::string& folder)
{
    if (folder.empty())
        return "neither XDG_CACHE_HOME nor HOME is an absolute path";
    if (!makeFolders(folder) || ::chdir(folder.c_str()) != 0)
        return std::strerror(errno);
    return {};
}

}  // namespace tb::shell
