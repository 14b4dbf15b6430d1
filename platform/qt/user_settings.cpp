/*
 * Opens the per-user INI settings file under a fixed name, and reads yes-or-no values stored
 * either as booleans or as text.
 */
#include "platform/qt/user_settings.h"

namespace tb::platform::qt {

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tunebasket"), QStringLiteral("tunebasket"));
}

bool settingsFlag(const QSettings& settings, const QString& key, bool byDefault)
{
    const QVariant stored = settings.value(key);
    // A bool set on this handle keeps its type; values read back from the INI file come as text
    // and are handled below.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() != QMetaType::QString)
        return byDefault;
    const QString text = stored.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    return byDefault;
}

}  // namespace tb::platform::qt
