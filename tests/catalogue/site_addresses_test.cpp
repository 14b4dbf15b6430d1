// The site's addresses are the program's contract with the site: each page and file is asked
// for at exactly these addresses, on the hosts the environment names.

#include "catalogue/site_addresses.h"

#include "text/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tb::catalogue {
namespace {

TEST(SiteAddresses, AreBuiltOnTheConfiguredHosts)
{
    ::setenv("TUNEBASKET_CATALOGUE_HOST", "list.example:8610", 1);
    ::setenv("TUNEBASKET_FILE_HOST", "files.example", 1);
    ::setenv("TUNEBASKET_FILE_SUFFIX", "/x.m4a", 1);
    const std::string song = text::utf8ToLocal("春天 的约定");
    const struct {
        std::string address;
        const char* expected;
    } cases[] = {
        {cataloguePageAddress(0), "http://list.example:8610/up/?u=&page=0"},
        {cataloguePageAddress(-3), "http://list.example:8610/up/?u=&page=-3"},
        {searchAddress(text::utf8ToLocal("春天 a&b")), "http://list.example:8610/inc/so.asp?k=%E6%98%A5%E5%A4%A9%20%61%26%62"},
        {songPageAddress("7/abc.html"), "http://list.example:8610/up/7/abc.html"},
        {playerPageAddress("abc"), "http://list.example:8610/p/abc"},
        {songFileAddress(song), "http://files.example/2016/jy/ok1/XII/%E6%98%A5%E5%A4%A9%20%E7%9A%84%E7%BA%A6%E5%AE%9A/x.m4a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.address, c.expected);
}

}  // namespace
}  // namespace tb::catalogue
