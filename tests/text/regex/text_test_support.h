#pragma once
// Helpers for the text tests: local (GBK) text from UTF-8 source literals and fixtures.

#include <string>
#include <string_view>

namespace tb::text::test {

// The local text of a UTF-8 literal in this source.
std::string local(std::string_view utf8);
// A fixture file of tests/text/regex/fixtures (stored as UTF-8) as local text.
std::string localFixture(const std::string& name);

}  // namespace tb::text::test
