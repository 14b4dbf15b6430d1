/*
 * Reads web addresses in two ways. The lenient half cuts host, path and port from whatever text it
 * is given and refuses nothing. It uses the text helpers' 1-based positions, where a find result
 * above zero means found. The strict half rests on parseAddress, which yields a scheme, a host
 * with its port, and a path, or nothing at all. The remaining functions shape an address that has
 * passed this parse for the HTTP client, and resolveLocation runs its result through parseAddress
 * again.
 */
#include "web/address.h"

#include "platform/curl_handles.h"
#include "text/text_primitives.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tb::web {

// ---- lenient: the page fetch ------------------------------------------------------------

using text::findText;
using text::leftText;
using text::lowerText;
using text::replaceSubtext;
using text::toText;

std::string hostOfUrl(std::string_view address)
{
    std::string host = replaceSubtext(address, "https://", "", std::nullopt, std::nullopt, true);
    host = replaceSubtext(host, "http://", "", std::nullopt, std::nullopt, true);
    if (const int slash = findText(host, "/"); slash > 0)
        host = leftText(host, slash - 1);
    if (const int colon = findText(host, ":"); colon > 0)
        host = leftText(host, colon - 1);
    return lowerText(host);
}

std::string pathOfUrl(std::string_view address)
{
    const std::string text = toText(address);
    const int hostAt = findText(text, hostOfUrl(text), std::nullopt, true);
    const int slash = findText(text, "/", hostAt);
    return slash > 0 ? text.substr(static_cast<size_t>(slash - 1)) : std::string("/");
}

int portOfUrl(std::string_view address)
{
    const std::string text = toText(address);
    std::string authority;
    if (lowerText(leftText(text, 7)) == "http://") {
        const int slash = findText(text, "/", 8);
        authority = slash > 0 ? text.substr(7, static_cast<size_t>(slash - 8)) : text.substr(std::min<size_t>(7, text.size()));
    } else {
        const int slash = findText(text, "/");
        authority = slash > 0 ? leftText(text, slash - 1) : text;
    }
    const int colon = findText(authority, ":");
    // colon is the 1-based position of ":", so substr(colon) starts just after it: "a.com:81"
    // gives "81".
    const std::string portText = colon > 0 ? authority.substr(static_cast<size_t>(colon)) : std::string("80");
    return static_cast<int>(text::toInteger(text::toNumber(portText)));
}

// ---- strict: the download engine --------------------------------------------------------

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isKnownScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mms" || scheme == "rtsp";
}

bool isValidPort(const std::string& digits)
{
    // No more than five digits get through, so stoi cannot overflow. "65536" and "0" still fail
    // the range check.
    if (digits.empty() || digits.size() > 5)
        return false;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const int port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

std::string escapeSpaces(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    return escaped;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two characters after it. An escape with a non-hex digit, or one cut short at
        // the end, is copied as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

using UrlHandle = platform::CurlUrl;
using platform::CurlText;

}  // namespace

std::optional<Address> parseAddress(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    Address address;
    address.scheme = lowerCase(url.substr(0, schemeEnd));
    if (!isKnownScheme(address.scheme))
        return std::nullopt;
    const auto hostBegin = schemeEnd + 3;
    const auto pathBegin = url.find('/', hostBegin);
    if (pathBegin == std::string::npos)
        return std::nullopt;
    address.hostPort = url.substr(hostBegin, pathBegin - hostBegin);
    const auto colon = address.hostPort.find(':');
    const std::string host = address.hostPort.substr(0, colon);
    if (host.empty())
        return std::nullopt;
    // The port is everything after the first ":", so "a.com:" and "a.com:8x" are refused. Without
    // a colon, hostPort is the host alone.
    if (colon != std::string::npos && !isValidPort(address.hostPort.substr(colon + 1)))
        return std::nullopt;
    address.path = url.substr(pathBegin);
    return address;
}

std::string wireUrl(const Address& address) { return address.scheme + "://" + address.hostPort + escapeSpaces(address.path); }

std::string defaultReferer(const std::string& url)
{
    const auto lastSlash = url.rfind('/');
    return lastSlash == std::string::npos ? url : url.substr(0, lastSlash);
}

std::string resolveLocation(const std::string& base, const std::string& location)
{
    UrlHandle handle(curl_url());
    if (!handle)
        return {};
    // Setting the base and then the location on one handle lets libcurl resolve a relative
    // location against the base. CURLU_PATH_AS_IS keeps dot segments as written.
    if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return {};
    const std::string target = escapeSpaces(location);
    if (curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return {};
    char* resolved = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return {};
    const CurlText owned(resolved);
    const std::string result(resolved);
    // The resolved text must also pass the strict parse and be http or https, so a redirect to ftp
    // yields an empty string.
    const auto parsed = parseAddress(result);
    return parsed && parsed->isHttp() ? result : std::string();
}

std::string lastAddressPart(const std::string& url)
{
    const auto lastSlash = url.rfind('/');
    return percentDecode(lastSlash == std::string::npos ? url : url.substr(lastSlash + 1));
}

}  // namespace tb::web
