#include "text/regex/byte_pattern.h"

#include "text/gbk_subject.h"

#include <string_view>

namespace tb::text::gbk {
namespace {

using ecma::Node;
using ecma::NodeKind;

// One whole GBK character other than CR and LF, the byte-mode meaning of ".". The first byte
// decides the branch, so at a character boundary the two branches never both apply; ASCII
// comes first as the more common in pages.
constexpr std::string_view kCharacter = "(?:[^\\r\\n\\x81-\\xFE]|[\\x81-\\xFE][\\x00-\\xFF])";
// ".*" as runs of single-byte characters between double-byte ones: the same end positions,
// tried in the same order, as a repetition of kCharacter, but with the ASCII stretches left
// to a single-byte class repeat, which the engine runs faster. Lazily, the plain repetition
// of kCharacter measured faster.
constexpr std::string_view kGreedyRun = "(?:[^\\r\\n\\x81-\\xFE]*(?:[\\x81-\\xFE][\\x00-\\xFF][^\\r\\n\\x81-\\xFE]*)*)";
// The largest count PCRE2 takes in a repeat.
constexpr int kLargestCount = 65535;

std::string hexByte(unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// An ASCII character as a PCRE2 literal: as itself where it has no other meaning there.
std::string literalOf(unsigned char byte)
{
    switch (byte) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\f': return "\\f";
    default: break;
    }
    if (byte < 0x20 || byte == 0x7F)
        return hexByte(byte);
    if (std::string_view("\\^$.|?*+()[]{}").find(static_cast<char>(byte)) != std::string_view::npos)
        return std::string{'\\', static_cast<char>(byte)};
    return std::string(1, static_cast<char>(byte));
}

// The byte a node matches when it is one ASCII character other than the zero byte (which no
// subject matched as bytes holds).
std::optional<unsigned char> asciiByte(const Node& node)
{
    if (node.kind != NodeKind::Character || node.character == 0 || node.character >= 0x80)
        return std::nullopt;
    return static_cast<unsigned char>(node.character);
}

// The byte that must begin what a node matches, when the node is one literal byte that is
// never a trail byte.
std::optional<unsigned char> nonTrailByteOf(const Node& node)
{
    const auto byte = asciiByte(node);
    return byte && *byte < kLowestTrailByte ? byte : std::nullopt;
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

// Writes the tree out for PCRE2's byte mode. Each node is told the byte that must begin what
// follows it, when that is one literal byte below the lowest trail byte: a repeated "." in
// front of it can then end only where that byte stands.
class Writer {
public:
    explicit Writer(bool multiline) : m_multiline(multiline) {}

    // False when the node holds anything outside the rewritten subset.
    bool write(const Node& node, std::optional<unsigned char> stop)
    {
        switch (node.kind) {
        case NodeKind::Empty: return true;
        case NodeKind::Character: return writeLiteral(node);
        case NodeKind::Dot: m_out.append(kCharacter); return true;
        case NodeKind::LineStart:
            // A line begins at the start and after CR or LF, each on its own (so also between
            // the two of a CR LF), and ends likewise; without multiline only the text's ends.
            m_out.append(m_multiline ? "(?<![^\\r\\n])" : "\\A");
            return true;
        case NodeKind::LineEnd: m_out.append(m_multiline ? "(?![^\\r\\n])" : "\\z"); return true;
        case NodeKind::Group:
            m_out.append(node.group ? "(" : "(?:");
            if (!write(node.children.front(), stop))
                return false;
            m_out.append(")");
            return true;
        case NodeKind::Alternation:
            for (std::size_t at = 0; at < node.children.size(); ++at) {
                if (at > 0)
                    m_out.append("|");
                if (!write(node.children[at], stop))
                    return false;
            }
            return true;
        case NodeKind::Sequence:
            for (std::size_t at = 0; at < node.children.size(); ++at) {
                const bool last = at + 1 == node.children.size();
                if (!write(node.children[at], last ? stop : nonTrailByteOf(node.children[at + 1])))
                    return false;
            }
            return true;
        case NodeKind::Repeat: return writeRepeat(node, stop);
        case NodeKind::Class:
        case NodeKind::WordBoundary:
        case NodeKind::Look:
        case NodeKind::Backreference: return false;
        }
        return false;
    }

    std::string take() { return std::move(m_out); }

private:
    bool writeLiteral(const Node& node)
    {
        const auto byte = asciiByte(node);
        if (!byte)
            return false;
        m_out.append(literalOf(*byte));
        return true;
    }

    // "*" and "+" on a "." (also written {0,} and {1,}) take the run forms; any other repeat
    // keeps its quantifier on the literal, the whole character or the group, whose passes
    // need not be followed by `stop`, so nothing inside them is told of it.
    bool writeRepeat(const Node& repeat, std::optional<unsigned char> stop)
    {
        if (repeat.min > kLargestCount || repeat.max > kLargestCount)
            return false;
        const Node& body = repeat.children.front();
        const bool unbounded = repeat.max == ecma::kUnbounded;
        if (body.kind == NodeKind::Dot && unbounded && repeat.min <= 1) {
            if (repeat.min == 1)
                m_out.append(kCharacter);
            if (stop)
                appendRunUntil(m_out, *stop, !repeat.greedy);
            else if (!repeat.greedy)
                m_out.append(kCharacter).append("*?");
            else
                m_out.append(kGreedyRun);
            return true;
        }
        if (body.kind != NodeKind::Character && body.kind != NodeKind::Dot && body.kind != NodeKind::Group)
            return false;
        if (!write(body, std::nullopt))
            return false;
        appendQuantifier(repeat);
        return true;
    }

    void appendQuantifier(const Node& repeat)
    {
        const bool unbounded = repeat.max == ecma::kUnbounded;
        if (unbounded && repeat.min == 0)
            m_out.append("*");
        else if (unbounded && repeat.min == 1)
            m_out.append("+");
        else if (repeat.min == 0 && repeat.max == 1)
            m_out.append("?");
        else if (repeat.min == repeat.max)
            m_out.append("{").append(std::to_string(repeat.min)).append("}");
        else
            m_out.append("{")
                .append(std::to_string(repeat.min))
                .append(",")
                .append(unbounded ? std::string() : std::to_string(repeat.max))
                .append("}");
        if (!repeat.greedy)
            m_out.append("?");
    }

    bool m_multiline;
    std::string m_out;
};

}  // namespace

std::optional<std::string> bytePattern(const ecma::Pattern& pattern, bool multiline)
{
    Writer writer(multiline);
    if (!writer.write(pattern.root, std::nullopt))
        return std::nullopt;
    return writer.take();
}

}  // namespace tb::text::gbk
