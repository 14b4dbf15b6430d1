// The matcher with the two fixed page patterns over random subjects (what a server sends
// back as a list or search page).

#include "catalogue/page_patterns.h"
#include "matcher_reads.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static tb::text::RegexMatcher matcher;  // one matcher for the whole run, as the program has
    const std::string subject(reinterpret_cast<const char*>(data), size);
    for (const std::string_view pattern : {tb::catalogue::cataloguePattern, tb::catalogue::searchPattern}) {
        matcher.execute(pattern, subject);
        readEveryResult(matcher, "$1|$2|$&|$`|$'|$$|$9|$");
    }
    return 0;
}
