#include "downloads/engine/download_engine.h"

namespace tb::downloads {

// No task keeps a control record yet: there is never anything to continue or to remove.
PartialDownload findPartialDownload(const std::string&, const std::string&)
{
    return {};
}

bool removePartialDownload(const std::string&)
{
    return true;
}

}  // namespace tb::downloads
