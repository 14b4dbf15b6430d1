#include "catalogue/site_addresses.h"

#include "platform/config.h"
#include "text/text_primitives.h"
#include "text/url_encode.h"

namespace tb::catalogue {
namespace {

std::string onCatalogueHost(const std::string& rest) { return "http://" + platform::config::catalogueHost() + rest; }

}  // namespace

std::string cataloguePageAddress(int page) { return onCatalogueHost("/up/?u=&page=" + text::toText(page)); }

std::string searchAddress(const std::string& keyword) { return onCatalogueHost("/inc/so.asp?k=" + text::urlEncode(keyword)); }

std::string songPageAddress(const std::string& songKey) { return onCatalogueHost("/up/" + songKey); }

std::string playerPageAddress(const std::string& songKey) { return onCatalogueHost("/p/" + songKey); }

std::string listedSongPageAddress(const std::string& songKey, int listMode)
{
    return listMode == 1 ? songPageAddress(songKey) : playerPageAddress(songKey);
}

std::string songFileAddress(const std::string& songName)
{
    // The host and suffix are read from the configuration on every call.
    return text::joinText(std::string("http://"), platform::config::fileHost(), std::string("/2016/jy/ok1/XII/"),
                          text::urlEncode(songName), platform::config::fileSuffix());
}

}  // namespace tb::catalogue
