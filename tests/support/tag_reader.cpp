/*
 * Runs the tag-reading script under python3 with the given paths and parses its output into one
 * key-to-value map per file, in output order.
 */
#include "support/tag_reader.h"

#include <QProcess>

namespace tb::test_support {

std::vector<std::map<std::string, std::string>> readTags(const QStringList& paths)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(READ_TAGS_SCRIPT)} + paths);
    // A reader still running after 60 seconds, or one that exits with a nonzero code, gives an
    // empty result.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return {};
    // Blocks of key=value lines, one block per file, a blank line between.
    std::vector<std::map<std::string, std::string>> files(1);
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) {
            // Runs of blank lines start only one new map, and the empty piece after the final
            // newline adds none.
            if (!files.back().empty())
                files.emplace_back();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        files.back()[line.left(equals).toStdString()] = line.mid(equals + 1).toStdString();
    }
    // The trailing empty map is dropped, so output with no lines gives an empty vector.
    if (files.back().empty())
        files.pop_back();
    return files;
}

}  // namespace tb::test_support
