/*
 * Each accessor returns the environment variable of its own name when set and not empty, else the
 * same-named macro's build-time value; each call reads the environment again.
 */
#include "platform/config.h"

#include <cstdlib>

namespace tb::platform::config {
namespace {

std::string valueOf(const char* name, const char* builtIn)
{
    const char* fromEnvironment = std::getenv(name);
    // An empty variable counts as unset, so TUNEBASKET_FILE_HOST set to "" still gives the
    // built-in host.
    return (fromEnvironment && *fromEnvironment) ? fromEnvironment : builtIn;
}

}  // namespace

std::string catalogueHost() { return valueOf("TUNEBASKET_CATALOGUE_HOST", TUNEBASKET_CATALOGUE_HOST); }
std::string fileHost() { return valueOf("TUNEBASKET_FILE_HOST", TUNEBASKET_FILE_HOST); }
std::string fileSuffix() { return valueOf("TUNEBASKET_FILE_SUFFIX", TUNEBASKET_FILE_SUFFIX); }
std::string authorUrl() { return valueOf("TUNEBASKET_AUTHOR_URL", TUNEBASKET_AUTHOR_URL); }
std::string authorLabel() { return valueOf("TUNEBASKET_AUTHOR_LABEL", TUNEBASKET_AUTHOR_LABEL); }

}  // namespace tb::platform::config
