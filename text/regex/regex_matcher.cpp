#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex/regex_matcher.h"

#include "text/charset.h"
#include "text/gbk_subject.h"
#include "text/regex/byte_pattern.h"
#include "text/regex/ecma_syntax.h"
#include "text/regex/line_pattern.h"
#include "text/regex/pcre2_translation.h"
#include "text/regex/regex_matcher_internal.h"
#include "text/regex/replacement_template.h"
#include "text/text_primitives.h"

#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <type_traits>
#include <utility>
#include <vector>

namespace tb::text {
namespace {

// Bounds on one try, so that a pathological pattern or subject ends the run early instead of
// exhausting the stack, the heap or the user's patience.
constexpr std::uint32_t kMatchLimit = 2'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 256 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// Under a time limit, a search looks at this many start positions per call at first, and
// adapts the stretch so that each call ends within a few milliseconds.
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFirstStretch = 64;
constexpr Clock::duration kShortCall = std::chrono::milliseconds(1);
constexpr Clock::duration kLongCall = std::chrono::milliseconds(4);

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

// Which form of the subject a run matched over.
enum class Encoding { LocalBytes, Utf8 };

using internal::MatchPath;
thread_local MatchPath fastestAllowed = MatchPath::Lines;
thread_local MatchPath lastPath = MatchPath::Decoded;

// Both forms of a pattern spell out the script language's meaning themselves (anchors,
// classes, case); what is left to options: a reference to a group that took no part matches
// the empty text, and the byte form, whose letters are all ASCII, leaves case to PCRE2.
// The offset limit lets a search under a time limit stop after a stretch of starts.
std::uint32_t compileOptions(const Options& options, Encoding encoding)
{
    // A leading ".*" would otherwise let PCRE2 try only where lines begin, and it takes a
    // CR LF as one line break where the script language sees two.
    std::uint32_t flags = PCRE2_MATCH_UNSET_BACKREF | PCRE2_USE_OFFSET_LIMIT | PCRE2_NO_DOTSTAR_ANCHOR;
    if (encoding == Encoding::Utf8)
        flags |= PCRE2_UTF;
    else if (!options.caseSensitive)
        flags |= PCRE2_CASELESS;
    return flags;
}

// Whether every match of a byte-mode program begins with a byte that is never a GBK trail
// byte (or only where a line begins), so that no match can start inside a character.
bool startsOnlyOnBoundaries(const pcre2_code* code)
{
    std::uint32_t firstType = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &firstType);
    if (firstType == 2)
        return true;
    if (firstType == 1) {
        std::uint32_t unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        return unit < 0x40;
    }
    std::uint32_t allOptions = 0;
    pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &allOptions);
    if (allOptions & PCRE2_ANCHORED)
        return true;
    const std::uint8_t* bitmap = nullptr;
    std::uint32_t minLength = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap);
    pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &minLength);
    // Bits 0x40 to 0xFF of the bitmap of possible first bytes all clear.
    return bitmap && minLength > 0 && std::all_of(bitmap + 0x40 / 8, bitmap + 32, [](std::uint8_t bits) { return bits == 0; });
}

// One compiled form of the pattern, with the match data its searches reuse. `code` is null
// when the pattern did not compile.
struct Program {
    CodeHandle code;
    MatchDataHandle data;
    bool jit = false;
    bool startsOnBoundaries = true;  // byte-mode programs only
    std::size_t groups = 0;          // capture groups in the pattern
};

// PCRE2's JIT before release 10.43 finds no match where its interpreter does for some
// patterns the script language reads plainly, such as "(?:a|)x*a" over "a" (an empty
// alternative before a repeat) and "(a)|\\1+"; with those releases the interpreter serves.
// The page patterns do not go through PCRE2.
bool jitMatchesTheInterpreter()
{
    static const bool fixedRelease = [] {
        char version[64] = {};
        if (pcre2_config(PCRE2_CONFIG_VERSION, version) < 0)
            return false;
        int major = 0;
        int minor = 0;
        return std::sscanf(version, "%d.%d", &major, &minor) == 2 && (major > 10 || (major == 10 && minor >= 43));
    }();
    return fixedRelease;
}

Program compileProgram(std::string_view pattern, const Options& options, Encoding encoding)
{
    Program program;
    const CompileContextHandle context(pcre2_compile_context_create(nullptr));
    if (!context)
        return program;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    program.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     compileOptions(options, encoding), &errorCode, &errorOffset, context.get()));
    if (!program.code)
        return program;
    // Without JIT (unsupported machine, no executable memory) the interpreter serves.
    program.jit = jitMatchesTheInterpreter() && pcre2_jit_compile(program.code.get(), PCRE2_JIT_COMPLETE) == 0;
    program.data.reset(pcre2_match_data_create_from_pattern(program.code.get(), nullptr));
    if (!program.data) {
        program.code.reset();
        return program;
    }
    std::uint32_t captures = 0;
    pcre2_pattern_info(program.code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    program.groups = captures;
    if (encoding == Encoding::LocalBytes)
        program.startsOnBoundaries = startsOnlyOnBoundaries(program.code.get());
    return program;
}

// The pattern of one execute and its compiled forms, made when first needed and kept while
// the same pattern runs with the same options.
struct CompiledPattern {
    std::string pattern;  // local text, as given
    Options options;
    std::optional<ecma::Pattern> syntax;     // nothing when the language rejects the pattern
    std::optional<std::string> bytePattern;  // the byte-mode rewrite, when there is one
    std::optional<LinePattern> lines;        // the line matcher, when the pattern has its shape
    std::optional<ecma::Translation> translation;
    std::optional<Program> bytes;
    std::optional<Program> utf8;

    CompiledPattern(std::string localPattern, const Options& runOptions)
        : pattern(std::move(localPattern)), options(runOptions), syntax(ecma::parse(ecma::unitsOfUtf8(localToUtf8(pattern))))
    {
        if (syntax && !ecma::needsMarkedLoops(syntax->root))
            bytePattern = gbk::bytePattern(*syntax, options.multiline);
        if (syntax)
            lines = LinePattern::from(*syntax, !options.caseSensitive);
    }

    int groups() const { return syntax ? syntax->groups : 0; }

    const Program& forBytes()
    {
        if (!bytes)
            bytes = compileProgram(*bytePattern, options, Encoding::LocalBytes);
        return *bytes;
    }
    const Program& forUtf8()
    {
        if (!utf8) {
            translation = ecma::translate(*syntax, !options.caseSensitive, options.multiline);
            utf8 = translation ? compileProgram(translation->pattern(), options, Encoding::Utf8) : Program{};
        }
        return *utf8;
    }
    // How the UTF-8 program's groups are read as the pattern's; null when they are the same.
    const ecma::Translation* groupReading() const { return translation && !translation->direct() ? &*translation : nullptr; }
};

// PCRE2 calls this at the callouts a translation wrote; `data` is that translation.
int answerCallout(pcre2_callout_block* block, void* data)
{
    return static_cast<const ecma::Translation*>(data)->answerCallout(*block);
}

// What every search of a matcher shares: limits and the JIT stack.
struct SearchContext {
    MatchContextHandle context;
    JitStackHandle jitStack;

    SearchContext()
        : context(pcre2_match_context_create(nullptr)), jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr))
    {
        if (!context)
            return;
        pcre2_set_match_limit(context.get(), kMatchLimit);
        pcre2_set_depth_limit(context.get(), kDepthLimit);
        pcre2_set_heap_limit(context.get(), kHeapLimitKib);
        if (jitStack)
            pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());
    }
};

std::size_t nextUtf8Character(std::string_view utf8, std::size_t offset)
{
    ++offset;
    while (offset < utf8.size() && (static_cast<unsigned char>(utf8[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

std::size_t utf8CharacterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char byte : utf8)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++count;
    return count;
}

// How a search over the whole subject ended: at its end, at a try that went past the bounds
// on backtracking, or at the time limit.
enum class Search { Completed, LimitReached, TimedOut };
// The result a search gives when the time limit passed: not one of the engine's.
constexpr int kTimeLimitPassed = -10'000;

}  // namespace

// Everything one execute leaves behind. The compiled pattern, the search context and the
// memory of the subject are handed on to the next execute.
struct RegexMatcher::Run {
    std::unique_ptr<CompiledPattern> compiled;
    std::unique_ptr<SearchContext> search;
    std::string subject;      // local text, as given
    std::string utf8Subject;  // filled only when the run decoded the subject
    Encoding encoding = Encoding::Utf8;
    MatchPath path = MatchPath::Decoded;
    // The pattern has a byte form and the subject round-trips: the byte path may be taken.
    bool subjectRoundTrips = false;
    std::optional<TimeLimit> limit;
    std::size_t stretch = kFirstStretch;  // start positions per call under a time limit
    bool succeeded = false;               // a match list is held (possibly empty)
    Search ending = Search::Completed;
    std::size_t groups = 0;  // capture groups in the pattern
    // Per match, (groups + 1) pairs of byte offsets into the matched subject; PCRE2_UNSET for
    // a group that took no part.
    MatchOffsets offsets;
    std::size_t matches = 0;

    std::size_t pairsPerMatch() const { return groups + 1; }
    const ecma::Translation* reading = nullptr;  // set when the program's groups need mapping
    std::vector<PCRE2_SIZE> mapped;              // one match's pairs, mapped
    bool hasMatch(int match) const { return match >= 1 && static_cast<std::size_t>(match) <= matches; }
    const PCRE2_SIZE* pair(int match, std::size_t group) const
    {
        return &offsets[((static_cast<std::size_t>(match) - 1) * pairsPerMatch() + group) * 2];
    }
    const Options& options() const { return compiled->options; }
    std::string_view matchedSubject() const
    {
        return encoding == Encoding::LocalBytes ? std::string_view(subject) : std::string_view(utf8Subject);
    }
    Search matchAll();
    Search findLines();
    Search findAll(const Program& program);
    int searchFrom(const Program& program, std::size_t start);
    int matchAt(const Program& program, std::size_t start, PCRE2_SIZE lastStart) const;
    std::size_t nextCharacter(std::size_t offset) const;
    std::string valueOf(int match, std::size_t group) const;
    std::string_view viewOf(int match, std::size_t group) const;
    std::string_view matchedText(int match, std::size_t group) const;
    // Values converted back from the decoded subject for viewOf, kept until the next execute.
    mutable std::deque<std::string> convertedValues;
    int positionOf(int match, const std::string& value) const;
};

// Matches over the local bytes where the pattern and subject allow it, and over the decoded
// subject otherwise, or when a byte-mode try went past the bounds on backtracking (those
// count differently on the two paths, so the decoding path decides where a run stops).
// Sets `succeeded` when a match list is held, complete or not.
Search RegexMatcher::Run::matchAll()
{
    if (!search->context || !compiled->syntax)
        return Search::Completed;
    groups = static_cast<std::size_t>(compiled->groups());
    if (compiled->lines && fastestAllowed == MatchPath::Lines)
        return findLines();
    if (subjectRoundTrips && compiled->bytePattern) {
        const Program& program = compiled->forBytes();
        if (program.code) {
            encoding = Encoding::LocalBytes;
            path = MatchPath::Bytes;
            succeeded = true;
            const Search ending = findAll(program);
            if (ending != Search::LimitReached)
                return ending;
            offsets.clear();
        }
    }
    encoding = Encoding::Utf8;
    path = MatchPath::Decoded;
    const Program& program = compiled->forUtf8();
    succeeded = program.code != nullptr;
    if (!succeeded)
        return Search::Completed;
    localToUtf8(subject, utf8Subject);
    reading = compiled->groupReading();
    const ecma::Translation* calloutData =
        compiled->translation && compiled->translation->hasCallouts() ? &*compiled->translation : nullptr;
    pcre2_set_callout(search->context.get(), calloutData ? answerCallout : nullptr, const_cast<ecma::Translation*>(calloutData));
    return findAll(program);
}

// The line matcher over the local bytes, or over the decoded subject when those do not all
// survive the trip to UTF-8.
Search RegexMatcher::Run::findLines()
{
    path = MatchPath::Lines;
    succeeded = true;
    LinePattern::Encoding lineEncoding = LinePattern::Encoding::Gbk;
    if (subjectRoundTrips) {
        encoding = Encoding::LocalBytes;
    } else {
        encoding = Encoding::Utf8;
        lineEncoding = LinePattern::Encoding::Utf8;
        localToUtf8(subject, utf8Subject);
    }
    const bool completed =
        compiled->lines->findAll(matchedSubject(), lineEncoding, options().global, offsets, limit ? &*limit : nullptr);
    return completed ? Search::Completed : Search::TimedOut;
}

// One call of the engine: the first match that starts from `start` up to `lastStart`.
int RegexMatcher::Run::matchAt(const Program& program, std::size_t start, PCRE2_SIZE lastStart) const
{
    const std::string_view text = matchedSubject();
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
    pcre2_set_offset_limit(search->context.get(), lastStart);
    if (program.jit) {
        const int result =
            pcre2_jit_match(program.code.get(), bytes, text.size(), start, 0, program.data.get(), search->context.get());
        if (result != PCRE2_ERROR_JIT_STACKLIMIT)
            return result;
    }
    // The decoded subject is valid UTF-8 because the converter made it; checking it again on
    // every call would cost a pass over the whole page per match.
    const std::uint32_t options = encoding == Encoding::Utf8 ? PCRE2_NO_UTF_CHECK : 0;
    return pcre2_match(program.code.get(), bytes, text.size(), start, options | PCRE2_NO_JIT, program.data.get(),
                       search->context.get());
}

std::size_t RegexMatcher::Run::nextCharacter(std::size_t offset) const
{
    return encoding == Encoding::LocalBytes ? gbk::nextCharacter(subject, offset) : nextUtf8Character(utf8Subject, offset);
}

// The first match from `start` on. Under a time limit the engine is called for a stretch of
// start positions at a time, so that a subject where every start costs a long try still ends
// soon after the limit; kTimeLimitPassed then.
int RegexMatcher::Run::searchFrom(const Program& program, std::size_t start)
{
    if (!limit)
        return matchAt(program, start, PCRE2_UNSET);
    const std::size_t size = matchedSubject().size();
    for (;;) {
        const Clock::time_point began = limit->now();
        if (began >= limit->deadline)
            return kTimeLimitPassed;
        const bool toTheEnd = stretch >= size - std::min(start, size);
        const PCRE2_SIZE lastStart = toTheEnd ? PCRE2_UNSET : start + stretch;
        const int result = matchAt(program, start, lastStart);
        if (result != PCRE2_ERROR_NOMATCH || toTheEnd)
            return result;
        const Clock::duration took = limit->now() - began;
        if (took < kShortCall)
            stretch *= 2;
        else if (took > kLongCall)
            stretch = std::max<std::size_t>(1, stretch / 4);
        // The next stretch begins on the character after its last start; a byte-mode search
        // may begin inside a character, which the caller's boundary check covers.
        start = encoding == Encoding::Utf8 ? nextUtf8Character(utf8Subject, lastStart) : lastStart + 1;
    }
}

Search RegexMatcher::Run::findAll(const Program& program)
{
    const std::size_t size = matchedSubject().size();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(program.data.get());
    const bool checkStarts = encoding == Encoding::LocalBytes && !program.startsOnBoundaries;
    gbk::BoundaryWalk boundaries(subject);
    std::size_t start = 0;
    while (start <= size) {
        const int result = searchFrom(program, start);
        if (result == PCRE2_ERROR_NOMATCH)
            break;
        if (result == kTimeLimitPassed)
            return Search::TimedOut;
        if (result < 0)  // a bound on backtracking: the matches so far stand
            return Search::LimitReached;
        const std::size_t matchStart = ovector[0];
        // A byte-mode match may begin on the second byte of a character; the search then
        // goes on from the end of that character.
        if (checkStarts && !boundaries.isBoundary(matchStart)) {
            start = boundaries.boundary();
            continue;
        }
        if (reading) {
            mapped.resize(pairsPerMatch() * 2);
            reading->readGroups(ovector, program.groups + 1, mapped.data());
            offsets.insert(offsets.end(), mapped.begin(), mapped.end());
        } else {
            offsets.insert(offsets.end(), ovector, ovector + pairsPerMatch() * 2);
        }
        if (!options().global)
            break;
        // Each search resumes where the previous match ended; after an empty match one
        // character further on, as the script-language engines do.
        const std::size_t end = ovector[1];
        start = end > matchStart && end > start ? end : nextCharacter(std::max(end, start));
    }
    return Search::Completed;
}

// The text of group `group` (0 for the whole match) of match `match`; empty when either is out
// of range or the group took no part. Called once for every value a page gives, so kept lean.
std::string RegexMatcher::Run::valueOf(int match, std::size_t group) const
{
    const std::string_view matched = matchedText(match, group);
    return encoding == Encoding::LocalBytes ? std::string(matched) : utf8ToLocal(matched);
}

// The same value without a copy where the run matched the local bytes; otherwise converted
// once and kept with the run.
std::string_view RegexMatcher::Run::viewOf(int match, std::size_t group) const
{
    const std::string_view matched = matchedText(match, group);
    if (encoding == Encoding::LocalBytes || matched.empty())
        return matched;
    return convertedValues.emplace_back(utf8ToLocal(matched));
}

// The group's text in the matched subject; empty when either number is out of range or the
// group took no part.
std::string_view RegexMatcher::Run::matchedText(int match, std::size_t group) const
{
    if (!hasMatch(match) || group > groups)
        return {};
    const PCRE2_SIZE* range = pair(match, group);
    if (range[0] == PCRE2_UNSET || range[1] < range[0])
        return {};
    return matchedSubject().substr(range[0], range[1] - range[0]);
}

// The 0-based byte offset of the first occurrence of value at or after the match's start,
// found by searching the local subject from the match's character index used as a 1-based
// byte position; -2 when not found.
int RegexMatcher::Run::positionOf(int match, const std::string& value) const
{
    std::size_t characterIndex = 0;
    if (hasMatch(match)) {
        const std::size_t start = pair(match, 0)[0];
        characterIndex = encoding == Encoding::LocalBytes ? gbk::characterCount(subject, start)
                                                          : utf8CharacterCount(std::string_view(utf8Subject).substr(0, start));
    }
    return findText(subject, value, static_cast<int>(characterIndex), !options().caseSensitive) - 1;
}

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, std::optional<bool> caseSensitive,
                           std::optional<bool> multiline, std::optional<bool> global)
{
    const Options options{caseSensitive.value_or(false), multiline.value_or(true), global.value_or(true)};
    const std::string localPattern = toText(pattern);
    auto run = std::make_unique<Run>();
    if (m_run) {
        if (m_run->compiled->pattern == localPattern && m_run->compiled->options == options)
            run->compiled = std::move(m_run->compiled);
        run->search = std::move(m_run->search);
        // The next page goes into the previous page's memory: fresh memory for every page
        // would come from the system, page by page.
        run->subject = std::move(m_run->subject);
        run->utf8Subject = std::move(m_run->utf8Subject);
        run->offsets = std::move(m_run->offsets);
        run->offsets.clear();
        m_run.reset();
    }
    if (!run->compiled)
        run->compiled = std::make_unique<CompiledPattern>(localPattern, options);
    if (!run->search)
        run->search = std::make_unique<SearchContext>();
    if (m_deadline)
        run->limit = TimeLimit{*m_deadline, m_clock};
    // The round-trip check only matters when the subject may be matched as bytes.
    if ((run->compiled->bytePattern || run->compiled->lines) && fastestAllowed != MatchPath::Decoded)
        run->subjectRoundTrips = gbk::copyRoundTripText(subject, run->subject);
    else
        run->subject.assign(subject.substr(0, subject.find('\0')));
    run->ending = run->matchAll();
    if (!run->succeeded)
        run->offsets.clear();
    run->matches = run->offsets.size() / (run->pairsPerMatch() * 2);
    lastPath = run->path;
    m_run = std::move(run);
    static_assert(std::is_same_v<PCRE2_SIZE, std::size_t>);
    m_views = {m_run->offsets.data(), m_run->matches, m_run->pairsPerMatch(), m_run->subject,
               m_run->encoding == Encoding::LocalBytes};
    return m_run->succeeded;
}

std::string RegexMatcher::getPattern() const { return m_run ? m_run->compiled->pattern : std::string(); }

// On the byte path the subject's pieces are already local text; the template goes through
// the same round trip as on the decoding path, so that whatever it holds comes out the same.
std::string RegexMatcher::replace(std::string_view replacement) const
{
    if (!m_run || !m_run->succeeded)
        return {};
    const bool local = m_run->encoding == Encoding::LocalBytes;
    const std::string utf8Replacement = localToUtf8(replacement);
    const std::string expandedTemplate = local ? utf8ToLocal(utf8Replacement) : utf8Replacement;
    const std::string_view subject = m_run->matchedSubject();
    std::vector<std::string> names;
    for (const std::string& name : m_run->compiled->syntax->groupNames)
        names.push_back(local ? utf8ToLocal(name) : name);
    const ReplacementTemplate expander(subject, m_run->groups, names);
    std::string result;
    std::size_t copied = 0;
    for (int match = 1; m_run->hasMatch(match); ++match) {
        const PCRE2_SIZE* whole = m_run->pair(match, 0);
        if (whole[0] < copied)
            continue;
        result.append(subject.substr(copied, whole[0] - copied));
        expander.append(result, expandedTemplate, whole);
        copied = std::max<std::size_t>(whole[0], whole[1]);
    }
    result.append(subject.substr(std::min(copied, subject.size())));
    return local ? result : utf8ToLocal(result);
}

int RegexMatcher::matchCount() const { return m_run ? static_cast<int>(m_run->matches) : 0; }

std::string RegexMatcher::matchText(int match, int* position) const
{
    std::string value = m_run ? m_run->valueOf(match, 0) : std::string();
    if (position)
        *position = m_run ? m_run->positionOf(match, value) : -2;
    return value;
}

std::string RegexMatcher::groupText(int match, int group, int* position) const
{
    std::string value = m_run && group >= 1 ? m_run->valueOf(match, static_cast<std::size_t>(group)) : std::string();
    if (position)
        *position = m_run ? m_run->positionOf(match, value) : -2;
    return value;
}

std::string_view RegexMatcher::convertedGroupView(int match, int group) const
{
    return m_run && group >= 1 ? m_run->viewOf(match, static_cast<std::size_t>(group)) : std::string_view();
}

int RegexMatcher::groupCount() const { return m_run && m_run->matches > 0 ? static_cast<int>(m_run->groups) : 0; }

void RegexMatcher::setTimeLimit(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

void RegexMatcher::setClock(ClockReading clock) { m_clock = std::move(clock); }

bool RegexMatcher::timedOut() const { return m_run && m_run->ending == Search::TimedOut; }

bool RegexMatcher::stoppedEarly() const { return m_run && m_run->ending != Search::Completed; }

namespace internal {

LimitMatchPath::LimitMatchPath(MatchPath fastest) : m_previous(fastestAllowed) { fastestAllowed = fastest; }
LimitMatchPath::~LimitMatchPath() { fastestAllowed = m_previous; }
MatchPath lastMatchPath() { return lastPath; }

}  // namespace internal
}  // namespace tb::text
