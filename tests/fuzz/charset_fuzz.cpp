// Code-page conversions over random bytes in every direction. Besides not crashing, the fast
// table paths must give what the converters give, and the traditional-to-simplified mapping
// keeps the byte length.

#include "fuzz_support.h"
#include "text/charset.h"

#include <cstdint>
#include <string>

using namespace tb::text;

namespace {

constexpr int kCodePages[] = {kCodePageGbk, kCodePageBig5, kCodePageUtf8, 1252};

std::string untilZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const int codePage : kCodePages) {
        const std::string wide = toWide(bytes, codePage);
        FUZZ_CHECK(wide.size() % 2 == 0 && wide.size() >= 2);
        toNarrow(bytes, codePage);
        toNarrow(wide, codePage);
    }

    const std::string local = utf8ToLocal(bytes);
    FUZZ_CHECK(local == toNarrow(toWide(bytes, kCodePageUtf8), kCodePageGbk));
    const std::string utf8 = localToUtf8(bytes);
    FUZZ_CHECK(utf8 == toNarrow(toWide(bytes, kCodePageGbk), kCodePageUtf8));
    std::string reused = "left over from an earlier text";
    localToUtf8(bytes, reused);
    FUZZ_CHECK(reused == utf8);

    big5ToLocal(bytes);
    FUZZ_CHECK(toSimplifiedChinese(bytes).size() == untilZero(bytes).size());
    big5ToLocalSimplified(bytes);
    return 0;
}
