#include "platform/qt/user_settings.h"

namespace tb::platform::qt {

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tunebasket"), QStringLiteral("tunebasket"));
}

}  // namespace tb::platform::qt
