#pragma once
// The folder the program works in when the desktop menu starts it. A menu start's working
// directory is the home folder, and the skin step writes its files into the working
// directory, so such a start moves into a folder of its own in the user's cache folder.

#include <string>

namespace tb::shell {

// "tunebasket" in the user's cache folder: xdgCacheHome when it is an absolute path,
// otherwise home + "/.cache"; "" when home is not an absolute path either. Both may be null.
std::string cacheFolder(const char* xdgCacheHome, const char* home);

// Creates folder when it is missing (private to the user, mode 0700, as are missing
// folders above it) and makes it the working directory. "" on success, otherwise why not.
std::string enterFolder(const std::string& folder);

}  // namespace tb::shell
