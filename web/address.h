#pragma once
// Every reading of a web address the program does, in one place, for the page fetch and the
// download engine alike. Plain C++.
//
// The two read addresses differently on purpose. The page fetch takes whatever a caller
// hands it and cuts host, path and port leniently (an address without a scheme, a host
// followed by a query); the download engine checks a task's address strictly when the task
// is added and refuses what does not fit.

#include <optional>
#include <string>
#include <string_view>

namespace tb::web {

// ---- lenient: the page fetch ------------------------------------------------------------

// The host in lower case: every "http://" and "https://" removed (any letter case), then cut
// before the first "/" and the first ":".
std::string hostOfUrl(std::string_view address);
// From the first "/" after the host to the end; "/" when there is none.
std::string pathOfUrl(std::string_view address);
// The number after the authority's ":", 80 without one.
int portOfUrl(std::string_view address);

// ---- strict: the download engine --------------------------------------------------------

struct Address {
    std::string scheme;    // lower case: http, https, ftp, mms or rtsp
    std::string hostPort;  // the host as written, its port included when one is written
    std::string path;      // from the first "/" after the host to the end

    bool isHttp() const { return scheme == "http" || scheme == "https"; }
};

// A scheme in any letter case, "://", a host, an optional ":port" and a path beginning with
// "/"; nothing when one of them is missing or the port is not a number from 1 to 65535.
std::optional<Address> parseAddress(const std::string& url);

// The address as handed to the HTTP client: scheme in lower case, each space as %20.
std::string wireUrl(const Address& address);

// The Referer sent when the task names none: the address cut before its last "/".
std::string defaultReferer(const std::string& url);

// Where a Location header points, resolved against the address that answered it; empty when
// the result is not an http or https address.
std::string resolveLocation(const std::string& base, const std::string& location);

// The last part of the address after its last "/", percent escapes decoded.
std::string lastAddressPart(const std::string& url);

}  // namespace tb::web
