#include "text/regex/byte_pattern.h"

#include "text/gbk_subject.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace tb::text::gbk {
namespace {

// One whole GBK character other than CR and LF, the byte-mode meaning of ".". The first byte
// decides the branch, so at a character boundary the two branches never both apply; ASCII
// comes first as the more common in pages.
constexpr std::string_view kCharacter = "(?:[^\\r\\n\\x81-\\xFE]|[\\x81-\\xFE][\\x00-\\xFF])";
// ".*" as runs of single-byte characters between double-byte ones: the same end positions,
// tried in the same order, as a repetition of kCharacter, but with the ASCII stretches left
// to a single-byte class repeat, which the engine runs faster. Lazily, the plain repetition
// of kCharacter measured faster.
constexpr std::string_view kGreedyRun =
    "(?:[^\\r\\n\\x81-\\xFE]*(?:[\\x81-\\xFE][\\x00-\\xFF][^\\r\\n\\x81-\\xFE]*)*)";

enum class Kind { Literal, Dot, Open, Close, Bar, Anchor, Quantifier };

struct Token {
    Kind kind;
    std::string_view text;   // as written in the pattern
    unsigned char byte = 0;  // the byte a literal matches
};

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The escape starting at the backslash at `at`, when it stands for one ASCII byte.
std::optional<Token> literalEscape(std::string_view pattern, std::size_t at)
{
    if (at + 1 >= pattern.size())
        return std::nullopt;
    const char c = pattern[at + 1];
    const auto literal = [&](std::size_t length, int byte) {
        return Token{Kind::Literal, pattern.substr(at, length), static_cast<unsigned char>(byte)};
    };
    if (static_cast<unsigned char>(c) < 0x80 && !isAsciiAlphanumeric(c))
        return literal(2, c);
    switch (c) {
    case 'r': return literal(2, '\r');
    case 'n': return literal(2, '\n');
    case 't': return literal(2, '\t');
    case 'f': return literal(2, '\f');
    case 'x': {  // exactly two hexadecimal digits, below 0x80
        unsigned value = 0;
        const char* digits = pattern.data() + at + 2;
        if (at + 3 >= pattern.size() || std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2 ||
            value >= 0x80)
            return std::nullopt;
        return literal(4, static_cast<int>(value));
    }
    default: return std::nullopt;
    }
}

// Reads the digits at `at` into value (at most five); false when there are none.
bool readCount(std::string_view pattern, std::size_t& at, unsigned& value)
{
    const std::size_t start = at;
    value = 0;
    while (at < pattern.size() && at - start < 5 && pattern[at] >= '0' && pattern[at] <= '9')
        value = value * 10 + static_cast<unsigned>(pattern[at++] - '0');
    return at > start && (at >= pattern.size() || pattern[at] < '0' || pattern[at] > '9');
}

// The length of the quantifier at `at` (with its lazy "?"), or nullopt when it is malformed
// or possessive: those are left to the decoding path.
std::optional<std::size_t> quantifierLength(std::string_view pattern, std::size_t at)
{
    std::size_t end = at + 1;
    if (pattern[at] == '{') {
        unsigned low = 0;
        unsigned high = 0;
        if (!readCount(pattern, end, low))
            return std::nullopt;
        if (end < pattern.size() && pattern[end] == ',') {
            ++end;
            if (end < pattern.size() && pattern[end] != '}' && (!readCount(pattern, end, high) || high < low))
                return std::nullopt;
        }
        if (end >= pattern.size() || pattern[end] != '}' || low > 65535 || high > 65535)
            return std::nullopt;
        ++end;
    }
    if (end < pattern.size() && pattern[end] == '?')
        ++end;
    if (end < pattern.size() && pattern[end] == '+')
        return std::nullopt;
    return end - at;
}

bool isRepeatable(const std::vector<Token>& tokens)
{
    if (tokens.empty())
        return false;
    const Kind last = tokens.back().kind;
    return last == Kind::Literal || last == Kind::Dot || last == Kind::Close;
}

// The pattern as tokens, or nullopt when it holds anything outside the rewritten subset.
std::optional<std::vector<Token>> tokenize(std::string_view pattern)
{
    std::vector<Token> tokens;
    int depth = 0;
    for (std::size_t at = 0; at < pattern.size();) {
        const char c = pattern[at];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            return std::nullopt;
        Token token{Kind::Literal, pattern.substr(at, 1), static_cast<unsigned char>(c)};
        switch (c) {
        case '\\': {
            const auto escape = literalEscape(pattern, at);
            if (!escape)
                return std::nullopt;
            token = *escape;
            break;
        }
        case '.': token.kind = Kind::Dot; break;
        case '(':
            if (pattern.substr(at, 2) == "(*" || (pattern.substr(at, 2) == "(?" && pattern.substr(at, 3) != "(?:"))
                return std::nullopt;
            token = {Kind::Open, pattern.substr(at, pattern.substr(at, 2) == "(?" ? 3 : 1)};
            ++depth;
            break;
        case ')':
            if (--depth < 0)
                return std::nullopt;
            token.kind = Kind::Close;
            break;
        case '|': token.kind = Kind::Bar; break;
        case '^':
        case '$': token.kind = Kind::Anchor; break;
        case '*':
        case '+':
        case '?':
        case '{': {
            const auto length = quantifierLength(pattern, at);
            if (!length || !isRepeatable(tokens))
                return std::nullopt;
            token = {Kind::Quantifier, pattern.substr(at, *length)};
            break;
        }
        case '[':
        case ']':
        case '}': return std::nullopt;
        default: break;
        }
        tokens.push_back(token);
        at += token.text.size();
    }
    if (depth != 0)
        return std::nullopt;
    return tokens;
}

bool quantified(const std::vector<Token>& tokens, std::size_t at)
{
    return at + 1 < tokens.size() && tokens[at + 1].kind == Kind::Quantifier;
}

// The literal byte that must begin what follows the token before `at`, when it is one that
// is never a trail byte: group ends that are not repeated may come in between.
std::optional<unsigned char> nonTrailByteNext(const std::vector<Token>& tokens, std::size_t at)
{
    while (at < tokens.size() && tokens[at].kind == Kind::Close && !quantified(tokens, at))
        ++at;
    if (at < tokens.size() && tokens[at].kind == Kind::Literal && tokens[at].byte < kLowestTrailByte &&
        !quantified(tokens, at))
        return tokens[at].byte;
    return std::nullopt;
}

std::string hexByte(unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// ".*" or ".*?" followed by the byte `stop`, which is never a trail byte: the repeat can end
// only in front of a `stop`, so it jumps from one to the next without trying the bytes in
// between, in the same order (rising when lazy, falling when greedy) as the plain repeat.
void appendRunUntil(std::string& out, unsigned char stop, bool lazy)
{
    if (stop == '\r' || stop == '\n') {  // the dot stops at the first line break anyway
        out.append("[^\\r\\n]*+");
        return;
    }
    const std::string others = "[^\\r\\n" + hexByte(stop) + "]*+";
    out.append("(?:").append(others).append("(?:").append(hexByte(stop)).append(others).append(lazy ? ")*?)" : ")*)");
}

// How a "." is repeated: "*" and "+" (with {0,} and {1,}, which mean the same) take the
// forms below; any other quantifier is applied to one whole character.
struct Repeat {
    enum class Count { Once, Star, Plus, Other } count = Count::Once;
    bool lazy = false;
};

Repeat repeatOf(std::string_view quantifier)
{
    Repeat repeat;
    repeat.lazy = quantifier.size() > 1 && quantifier.back() == '?';
    const std::string_view count = repeat.lazy ? quantifier.substr(0, quantifier.size() - 1) : quantifier;
    if (count.empty())
        repeat.count = Repeat::Count::Once;
    else if (count == "*" || count == "{0,}")
        repeat.count = Repeat::Count::Star;
    else if (count == "+" || count == "{1,}")
        repeat.count = Repeat::Count::Plus;
    else
        repeat.count = Repeat::Count::Other;
    return repeat;
}

// Appends the byte-mode form of a "." with the quantifier `quantifier` (possibly none);
// `next` is the token after them.
void appendDot(std::string& out, std::string_view quantifier, const std::vector<Token>& tokens, std::size_t next)
{
    const Repeat repeat = repeatOf(quantifier);
    if (repeat.count == Repeat::Count::Once || repeat.count == Repeat::Count::Other) {
        out.append(kCharacter).append(quantifier);
        return;
    }
    const auto stop = nonTrailByteNext(tokens, next);
    if (repeat.count == Repeat::Count::Plus)
        out.append(kCharacter);
    if (stop)
        appendRunUntil(out, *stop, repeat.lazy);
    else if (repeat.lazy)
        out.append(kCharacter).append("*?");
    else
        out.append(kGreedyRun);
}

}  // namespace

std::optional<std::string> bytePattern(std::string_view pattern, bool multiline)
{
    const auto tokens = tokenize(pattern);
    if (!tokens)
        return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < tokens->size(); ++at) {
        const Token& token = (*tokens)[at];
        if (token.kind == Kind::Dot) {
            std::string_view quantifier;
            if (quantified(*tokens, at))
                quantifier = (*tokens)[++at].text;
            appendDot(out, quantifier, *tokens, at + 1);
            continue;
        }
        if (token.kind == Kind::Anchor) {
            // A line begins at the start and after CR or LF, each on its own (so also between
            // the two of a CR LF), and ends likewise; without multiline only the text's ends.
            if (token.text == "^")
                out.append(multiline ? "(?<![^\\r\\n])" : "\\A");
            else
                out.append(multiline ? "(?![^\\r\\n])" : "\\z");
            continue;
        }
        out.append(token.text);
    }
    return out;
}

}  // namespace tb::text::gbk
