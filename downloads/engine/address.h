#pragma once
// The file address of a task: checked and cut when the task is added, turned into what goes
// on the wire, and resolved against redirect targets.

#include <optional>
#include <string>

namespace tb::downloads {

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

}  // namespace tb::downloads
