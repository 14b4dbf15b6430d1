#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex_matcher.h"

#include "text/charset.h"
#include "text/text_primitives.h"

#include <pcre2.h>

#include <algorithm>
#include <vector>

namespace tb::text {
namespace {

// Bounds on one search, so that a pathological pattern or subject ends with "no result"
// instead of exhausting the stack, the heap or the user's patience.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 256 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};
using CodeHandle = std::unique_ptr<pcre2_code, CodeFree>;
using CompileContextHandle = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using MatchContextHandle = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using MatchDataHandle = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using JitStackHandle = std::unique_ptr<pcre2_jit_stack, JitStackFree>;

struct Options {
    bool caseSensitive = false;
    bool multiline = true;
    bool global = true;

    bool operator==(const Options&) const = default;
};

// Compile options closest to the script-language expressions the patterns are written in:
// "." stops at CR and LF, "$" without multiline only at the very end, \uHHHH escapes, and a
// reference to a group that took no part matches the empty text.
std::uint32_t compileOptions(const Options& options)
{
    std::uint32_t flags = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
    if (!options.caseSensitive)
        flags |= PCRE2_CASELESS;
    if (options.multiline)
        flags |= PCRE2_MULTILINE;
    return flags;
}

CodeHandle compilePattern(std::string_view utf8Pattern, const Options& options)
{
    const CompileContextHandle context(pcre2_compile_context_create(nullptr));
    if (!context)
        return nullptr;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    CodeHandle code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(),
                                  compileOptions(options), &errorCode, &errorOffset, context.get()));
    // Without JIT (unsupported machine, no executable memory) the interpreter serves.
    if (code)
        pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

std::size_t nextCharacter(std::string_view utf8, std::size_t offset)
{
    ++offset;
    while (offset < utf8.size() && (static_cast<unsigned char>(utf8[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char byte : utf8)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++count;
    return count;
}

}  // namespace

// Everything one execute leaves behind. The compiled pattern is kept, so that running the
// same pattern with the same options again skips compiling.
struct RegexMatcher::Run {
    std::string pattern;  // local text, as given
    Options options;
    CodeHandle code;      // null when the pattern did not compile
    std::string subject;  // local text, as given
    std::string utf8Subject;
    bool succeeded = false;  // a match list is held (possibly empty)
    std::size_t groups = 0;  // capture groups in the pattern
    // Per match, (groups + 1) pairs of byte offsets into utf8Subject; PCRE2_UNSET for a
    // group that took no part.
    std::vector<PCRE2_SIZE> offsets;
    std::size_t matches = 0;

    std::size_t pairsPerMatch() const { return groups + 1; }
    bool hasMatch(int match) const { return match >= 1 && static_cast<std::size_t>(match) <= matches; }
    const PCRE2_SIZE* pair(int match, std::size_t group) const
    {
        return &offsets[((static_cast<std::size_t>(match) - 1) * pairsPerMatch() + group) * 2];
    }
    bool findAll();
    std::string valueOf(const PCRE2_SIZE* range) const;
    int positionOf(int match, const std::string& value) const;
};

bool RegexMatcher::Run::findAll()
{
    const MatchDataHandle data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    const MatchContextHandle context(pcre2_match_context_create(nullptr));
    const JitStackHandle jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    if (!data || !context)
        return false;
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kDepthLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKib);
    if (jitStack)
        pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());

    const auto* subjectBytes = reinterpret_cast<PCRE2_SPTR>(utf8Subject.data());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::size_t start = 0;
    while (start <= utf8Subject.size()) {
        // The subject is valid UTF-8 because the converter made it; checking it again on every
        // call would cost a pass over the whole page per match.
        int result = pcre2_match(code.get(), subjectBytes, utf8Subject.size(), start, PCRE2_NO_UTF_CHECK,
                                 data.get(), context.get());
        if (result == PCRE2_ERROR_JIT_STACKLIMIT)
            result = pcre2_match(code.get(), subjectBytes, utf8Subject.size(), start,
                                 PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data.get(), context.get());
        if (result == PCRE2_ERROR_NOMATCH)
            break;
        if (result < 0)  // a limit was reached: the run fails as a whole
            return false;
        offsets.insert(offsets.end(), ovector, ovector + pairsPerMatch() * 2);
        if (!options.global)
            break;
        // Each search resumes where the previous match ended; after an empty match one
        // character further on, as the script-language engines do.
        const std::size_t matchStart = ovector[0];
        const std::size_t end = ovector[1];
        start = end > matchStart && end > start ? end : nextCharacter(utf8Subject, std::max(end, start));
    }
    return true;
}

std::string RegexMatcher::Run::valueOf(const PCRE2_SIZE* range) const
{
    if (range[0] == PCRE2_UNSET || range[1] < range[0])
        return {};
    return utf8ToLocal(std::string_view(utf8Subject).substr(range[0], range[1] - range[0]));
}

// The 0-based byte offset of the first occurrence of value at or after the match's start,
// found by searching the local subject from the match's character index used as a 1-based
// byte position; -2 when not found.
int RegexMatcher::Run::positionOf(int match, const std::string& value) const
{
    std::size_t characterIndex = 0;
    if (hasMatch(match))
        characterIndex = characterCount(std::string_view(utf8Subject).substr(0, pair(match, 0)[0]));
    return findText(subject, value, static_cast<int>(characterIndex), !options.caseSensitive) - 1;
}

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, std::optional<bool> caseSensitive,
                           std::optional<bool> multiline, std::optional<bool> global)
{
    const Options options{caseSensitive.value_or(false), multiline.value_or(true), global.value_or(true)};
    auto run = std::make_unique<Run>();
    run->pattern = toText(pattern);
    run->options = options;
    if (m_run) {
        if (m_run->code && m_run->pattern == run->pattern && m_run->options == options)
            run->code = std::move(m_run->code);
        // The next page goes into the previous page's memory: fresh memory for every page
        // would come from the system, page by page.
        run->subject = std::move(m_run->subject);
        run->utf8Subject = std::move(m_run->utf8Subject);
        run->offsets = std::move(m_run->offsets);
        run->offsets.clear();
        m_run.reset();
    }
    if (!run->code)
        run->code = compilePattern(localToUtf8(run->pattern), options);
    run->subject.assign(subject.substr(0, subject.find('\0')));
    localToUtf8(run->subject, run->utf8Subject);
    if (run->code) {
        std::uint32_t captures = 0;
        pcre2_pattern_info(run->code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
        run->groups = captures;
        run->succeeded = run->findAll();
        if (!run->succeeded)
            run->offsets.clear();
        run->matches = run->offsets.size() / (run->pairsPerMatch() * 2);
    }
    m_run = std::move(run);
    return m_run->succeeded;
}

std::string RegexMatcher::getPattern() const { return m_run ? m_run->pattern : std::string(); }

namespace {

// Appends the expansion of a replacement template for one match, with the script-language
// rules: $$, $&, $`, $', $n and $nn (a two-digit number when that group exists, else one
// digit); anything else after "$" stays as written.
class ReplacementExpander {
public:
    ReplacementExpander(std::string_view subject, std::size_t groups) : m_subject(subject), m_groups(groups) {}

    void append(std::string& out, std::string_view replacement, const PCRE2_SIZE* pairs) const
    {
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            if (replacement[i] != '$' || i + 1 >= replacement.size()) {
                out += replacement[i];
                continue;
            }
            const char next = replacement[i + 1];
            if (next == '$') {
                out += '$';
            } else if (next == '&') {
                appendRange(out, pairs);
            } else if (next == '`') {
                out.append(m_subject.substr(0, pairs[0]));
            } else if (next == '\'') {
                out.append(m_subject.substr(std::min<std::size_t>(pairs[1], m_subject.size())));
            } else if (const std::size_t digits = groupDigits(replacement, i + 1)) {
                appendRange(out, pairs + 2 * groupNumber(replacement.substr(i + 1, digits)));
                i += digits;
                continue;
            } else {
                out += '$';
                continue;
            }
            ++i;
        }
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static std::size_t groupNumber(std::string_view digits)
    {
        std::size_t number = 0;
        for (const char c : digits)
            number = number * 10 + static_cast<std::size_t>(c - '0');
        return number;
    }

    // How many digits at `at` name an existing group: 2, 1 or 0.
    std::size_t groupDigits(std::string_view replacement, std::size_t at) const
    {
        if (!isDigit(replacement[at]))
            return 0;
        if (at + 1 < replacement.size() && isDigit(replacement[at + 1])) {
            const std::size_t two = groupNumber(replacement.substr(at, 2));
            if (two >= 1 && two <= m_groups)
                return 2;
        }
        const std::size_t one = groupNumber(replacement.substr(at, 1));
        return one >= 1 && one <= m_groups ? 1 : 0;
    }

    void appendRange(std::string& out, const PCRE2_SIZE* range) const
    {
        if (range[0] != PCRE2_UNSET && range[1] >= range[0])
            out.append(m_subject.substr(range[0], range[1] - range[0]));
    }

    std::string_view m_subject;
    std::size_t m_groups;
};

}  // namespace

std::string RegexMatcher::replace(std::string_view replacement) const
{
    if (!m_run || !m_run->succeeded)
        return {};
    const std::string utf8Replacement = localToUtf8(replacement);
    const std::string_view subject(m_run->utf8Subject);
    const ReplacementExpander expander(subject, m_run->groups);
    std::string result;
    std::size_t copied = 0;
    for (int match = 1; m_run->hasMatch(match); ++match) {
        const PCRE2_SIZE* whole = m_run->pair(match, 0);
        if (whole[0] < copied)
            continue;
        result.append(subject.substr(copied, whole[0] - copied));
        expander.append(result, utf8Replacement, whole);
        copied = std::max<std::size_t>(whole[0], whole[1]);
    }
    result.append(subject.substr(std::min(copied, subject.size())));
    return utf8ToLocal(result);
}

int RegexMatcher::matchCount() const { return m_run ? static_cast<int>(m_run->matches) : 0; }

std::string RegexMatcher::matchText(int match, int* position) const
{
    std::string value;
    if (m_run && m_run->hasMatch(match))
        value = m_run->valueOf(m_run->pair(match, 0));
    if (position)
        *position = m_run ? m_run->positionOf(match, value) : -2;
    return value;
}

std::string RegexMatcher::groupText(int match, int group, int* position) const
{
    std::string value;
    if (m_run && m_run->hasMatch(match) && group >= 1 && static_cast<std::size_t>(group) <= m_run->groups)
        value = m_run->valueOf(m_run->pair(match, static_cast<std::size_t>(group)));
    if (position)
        *position = m_run ? m_run->positionOf(match, value) : -2;
    return value;
}

int RegexMatcher::groupCount() const
{
    return m_run && m_run->matches > 0 ? static_cast<int>(m_run->groups) : 0;
}

}  // namespace tb::text
