#pragma once
// The tags of song files as a reader other than ours sees them: mutagen, through
// tests/downloads/tagging/read_tags.py run by Debian's python3.

#include <QStringList>
#include <map>
#include <string>
#include <vector>

namespace tb::test_support {

// One key=value map per file, in the order given; empty when the reader failed.
std::vector<std::map<std::string, std::string>> readTags(const QStringList& paths);

}  // namespace tb::test_support
