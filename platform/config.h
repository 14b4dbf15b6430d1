#pragma once
// The site's addresses and the author link, fixed when the program is built; an environment
// variable of the same name overrides each at run time (sites move; tests and the demo need it).
// Values are UTF-8; the hosts, suffix and address are plain ASCII.

#include <string>

namespace tb::platform::config {

std::string catalogueHost();  // TUNEBASKET_CATALOGUE_HOST, e.g. "127.0.0.1:8610"
std::string fileHost();       // TUNEBASKET_FILE_HOST
std::string fileSuffix();     // TUNEBASKET_FILE_SUFFIX, ends in ".m4a"
std::string authorUrl();      // TUNEBASKET_AUTHOR_URL
std::string authorLabel();    // TUNEBASKET_AUTHOR_LABEL (UTF-8)

}  // namespace tb::platform::config
