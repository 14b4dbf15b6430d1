// urlEncode over random local text: every byte of the UTF-8 form, and nothing else, as %XX.

#include "fuzz_support.h"
#include "text/charset.h"
#include "text/url_encode.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = tb::text::urlEncode(text);
    const std::string utf8 = tb::text::localToUtf8(text);
    FUZZ_CHECK(encoded.size() == utf8.size() * 3);
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        FUZZ_CHECK(encoded[i * 3] == '%' && encoded[i * 3 + 1] == kHex[byte >> 4] && encoded[i * 3 + 2] == kHex[byte & 15]);
    }
    return 0;
}
