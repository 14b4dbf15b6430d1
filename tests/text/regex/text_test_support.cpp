/*
 * Converts UTF-8 literals and fixture files to local text; localFixture reads the file in binary
 * and converts it the way local does.
 */
#include "text_test_support.h"

#include "text/charset.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tb::text::test {

std::string local(std::string_view utf8) { return utf8ToLocal(utf8); }

std::string localFixture(const std::string& name)
{
    std::ifstream file(std::string(TEXT_FIXTURE_DIR) + "/" + name, std::ios::binary);
    // A missing fixture throws instead of giving empty text.
    if (!file)
        throw std::runtime_error("missing fixture " + name);
    std::ostringstream content;
    content << file.rdbuf();
    return utf8ToLocal(content.str());
}

}  // namespace tb::text::test
