#pragma once
// What a list cell sorts by, read from its UTF-8 text: a file size in bytes, a point in time,
// or a collation key that puts Chinese names in pinyin order. Plain C++ over ICU.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tb::text {

// "980 KB", "9.5 MB", "3.00MB", "1.1 gib", "512 B": a number, an optional blank and a unit
// (B, K/KB/KiB, M/MB/MiB, G/GB/GiB in any case; 1024-based) gives its bytes; any other text
// gives nothing.
std::optional<double> sizeInBytes(std::string_view text);

// "2016-12-05 13:20" as the site writes it, with optional seconds, a date alone, or "/"
// between the date's parts: seconds since 1970-01-01 00:00 of the same clock. A date or time
// that does not exist (2016-02-30, 24:00) gives nothing.
std::optional<std::int64_t> timeValue(std::string_view text);

// Byte keys whose plain byte order is the Chinese collation's order ("zh": Han characters
// by pinyin, then Latin letters; digits by the number they make). One collator serves any number of keys; building it loads
// the locale's rules, so keep it.
class ChineseCollator {
public:
    ChineseCollator();
    ~ChineseCollator();
    ChineseCollator(const ChineseCollator&) = delete;
    ChineseCollator& operator=(const ChineseCollator&) = delete;

    // Without the locale's rules (ICU's data missing) the key is the text itself.
    std::string sortKey(std::string_view utf8) const;

private:
    struct Rules;
    std::unique_ptr<Rules> m_rules;
};

}  // namespace tb::text
