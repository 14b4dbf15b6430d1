/*
 * Reads the stored per-server connection limit and hands it to the download engine, using the
 * engine's default whenever the stored text is not a whole number in range.
 */
#include "shell/host_connections.h"

#include <QSettings>
#include <QString>

#include "downloads/engine/download_engine.h"
#include "platform/qt/user_settings.h"

namespace tb::shell {

int hostConnectionsSetting()
{
    bool isNumber = false;
    // Surrounding spaces are trimmed first, so " 4 " reads as 4, while "4.5" or an empty value
    // fails toInt and gives the default.
    const int stored =
        platform::qt::userSettings().value(QStringLiteral("downloads/hostConnections")).toString().trimmed().toInt(&isNumber);
    if (!isNumber || stored < 1 || stored > downloads::kMostHostConnections)
        return downloads::kDefaultHostConnections;
    return stored;
}

void applyHostConnectionsSetting() { downloads::setHostConnectionLimit(hostConnectionsSetting()); }

}  // namespace tb::shell
