#pragma once
// The matcher's choice of matching path, open to its tests and benchmark only.
//
// A pattern built like the page patterns (literal prefix, lazy runs within lines) is matched
// by the line matcher, a linear one; a pattern that can be rewritten exactly for bytes, run
// over a subject whose characters all survive the trip to UTF-8 and back, is matched by
// PCRE2 over the local bytes as they are; any other run decodes the subject to UTF-8,
// matches there with PCRE2 and encodes the values back (the line matcher also reads decoded
// text when the subject does not survive the trip). All paths give the same results; these
// hooks let a test or a benchmark run each and compare.

namespace tb::text::internal {

// From the faster path to the one every run can take.
enum class MatchPath { Lines, Bytes, Decoded };

// While one lives, executes on this thread take no path faster than `fastest`.
class LimitMatchPath {
public:
    explicit LimitMatchPath(MatchPath fastest);
    ~LimitMatchPath();
    LimitMatchPath(const LimitMatchPath&) = delete;
    LimitMatchPath& operator=(const LimitMatchPath&) = delete;

private:
    MatchPath m_previous;
};

// The path the last execute on this thread took.
MatchPath lastMatchPath();

}  // namespace tb::text::internal
