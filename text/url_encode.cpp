#include "text/url_encode.h"

#include "text/charset.h"
#include "text/text_primitives.h"

namespace tb::text {

std::string urlEncode(std::string_view text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const std::string utf8 = localToUtf8(text);
    std::string encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        const auto value = static_cast<unsigned char>(byte);
        encoded += '%';
        encoded += kHexDigits[value >> 4];
        encoded += kHexDigits[value & 0x0F];
        // Long texts keep the windows answering, as the other long loops do.
        processEvents();
    }
    return encoded;
}

}  // namespace tb::text
