#pragma once
// The matcher's choice of matching path, open to its tests and benchmark only.
//
// A pattern that can be rewritten exactly for bytes, run over a subject whose characters all
// survive the trip to UTF-8 and back, is matched over the local bytes as they are; any other
// run decodes the subject to UTF-8, matches there and encodes the values back. Both paths
// give the same results; these hooks let a test run both and compare.

namespace tb::text::internal {

enum class MatchPath { LocalBytes, Decoded };

// While one lives, every execute on this thread takes the decoding path.
class ForceDecodedPath {
public:
    ForceDecodedPath();
    ~ForceDecodedPath();
    ForceDecodedPath(const ForceDecodedPath&) = delete;
    ForceDecodedPath& operator=(const ForceDecodedPath&) = delete;

private:
    bool m_previous;
};

// The path the last execute on this thread took.
MatchPath lastMatchPath();

}  // namespace tb::text::internal
