// The matcher's paths over the same input: the line matcher, PCRE2 over the local bytes and
// PCRE2 over the decoded subject must give the same results, read back in full. Half of the
// inputs spell their pattern from the characters the byte path rewrites and the line matcher
// takes, so that many of them take those.

#include "fuzz_support.h"
#include "text/regex/regex_matcher.h"
#include "text/regex/regex_matcher_internal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tb::text::RegexMatcher;
using tb::text::internal::LimitMatchPath;
using tb::text::internal::MatchPath;

std::optional<bool> optionalFlag(FuzzedDataProvider& input)
{
    const int choice = input.ConsumeIntegralInRange(0, 2);
    return choice == 2 ? std::nullopt : std::optional<bool>(choice == 1);
}

// Each byte picks one character of the rewritten subset, markup and letters that stand as
// trail bytes included.
std::string subsetPattern(const std::string& bytes)
{
    static const std::string kAlphabet = "ab<>/.()*?+|^$kS\r\n\"=#{},0123\\x";
    // Now and then a prefix and a lazy run first: the shape of the page patterns.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) % 3 == 0) {
        std::string pattern = "<a(.*?)";
        for (const char c : bytes.substr(1))
            pattern += kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
        return pattern;
    }
    std::string pattern;
    for (const char c : bytes)
        pattern += kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
    return pattern;
}

std::vector<std::string> transcript(const RegexMatcher& matcher, bool ran, const std::string& replacement)
{
    std::vector<std::string> out{ran ? "ran" : "failed", std::to_string(matcher.matchCount()),
                                 std::to_string(matcher.groupCount()), matcher.replace(replacement)};
    for (int match = 0; match <= matcher.matchCount() + 1; ++match) {
        int position = 0;
        out.push_back(matcher.matchText(match, &position) + "@" + std::to_string(position));
        for (int group = -1; group <= matcher.groupCount() + 1; ++group)
            out.push_back(matcher.groupText(match, group, &position) + "@" + std::to_string(position));
    }
    return out;
}

// A counted repetition of a thousand or more: PCRE2 writes each repetition into the compiled
// pattern and refuses one past its size limit, which the other paths have no reason to share.
bool hasHugeCount(const std::string& pattern)
{
    constexpr unsigned long kHuge = 1000;
    for (std::size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{', at + 1)) {
        std::size_t end = at + 1;
        while (end < pattern.size() && end - at <= 9 && pattern[end] >= '0' && pattern[end] <= '9')
            ++end;
        if (end > at + 1 && std::stoul(pattern.substr(at + 1, end - at - 1)) >= kHuge)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static RegexMatcher lines;  // each keeps its compiled pattern between inputs
    static RegexMatcher bytes;
    static RegexMatcher decoded;
    FuzzedDataProvider input(data, size);
    const std::optional<bool> caseSensitive = optionalFlag(input);
    const std::optional<bool> multiline = optionalFlag(input);
    const std::optional<bool> global = optionalFlag(input);
    const bool fromSubset = input.ConsumeBool();
    const std::string rawPattern = input.ConsumeRandomLengthString(64);
    const std::string pattern = fromSubset ? subsetPattern(rawPattern) : rawPattern;
    const std::string replacement = input.ConsumeRandomLengthString(16);
    const std::string subject = input.ConsumeRemainingBytesAsString();

    const auto run = [&](RegexMatcher& matcher, MatchPath path) {
        const LimitMatchPath limit(path);
        return matcher.execute(pattern, subject, caseSensitive, multiline, global);
    };
    if (hasHugeCount(pattern))
        return 0;
    const bool linesRan = run(lines, MatchPath::Lines);
    const bool bytesRan = run(bytes, MatchPath::Bytes);
    const bool decodedRan = run(decoded, MatchPath::Decoded);
    FUZZ_CHECK(linesRan == bytesRan && bytesRan == decodedRan);
    // The one difference allowed: the paths count backtracking steps differently, so a run
    // may stop at the step bound on one path and not on another; it keeps the matches found.
    if (lines.stoppedEarly() || bytes.stoppedEarly() || decoded.stoppedEarly())
        return 0;
    const auto expected = transcript(decoded, decodedRan, replacement);
    FUZZ_CHECK(transcript(bytes, bytesRan, replacement) == expected);
    FUZZ_CHECK(transcript(lines, linesRan, replacement) == expected);
    return 0;
}
