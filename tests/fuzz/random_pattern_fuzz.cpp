// The matcher with random patterns, options and replacement templates over random subjects.

#include "matcher_reads.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// 0 gives false, 1 gives true and 2 leaves the option unset.
std::optional<bool> optionalFlag(FuzzedDataProvider& input)
{
    const int choice = input.ConsumeIntegralInRange(0, 2);
    return choice == 2 ? std::nullopt : std::optional<bool>(choice == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One matcher serves every input, so each execute runs after whatever the previous input left
    // in it.
    static tb::text::RegexMatcher matcher;
    FuzzedDataProvider input(data, size);
    const std::optional<bool> caseSensitive = optionalFlag(input);
    const std::optional<bool> multiline = optionalFlag(input);
    const std::optional<bool> global = optionalFlag(input);
    // Bytes are taken in order: up to 128 for the pattern, up to 32 for the replacement, the rest
    // as subject.
    const std::string pattern = input.ConsumeRandomLengthString(128);
    const std::string replacement = input.ConsumeRandomLengthString(32);
    const std::string subject = input.ConsumeRemainingBytesAsString();
    matcher.execute(pattern, subject, caseSensitive, multiline, global);
    readEveryResult(matcher, replacement);
    return 0;
}
