#pragma once
// The user's settings file: one INI file under the configuration folder (XDG_CONFIG_HOME),
// shared by every window that remembers something between starts.

#include <QSettings>

namespace tb::platform::qt {

// A fresh handle on the settings file, whatever the application's organisation name is.
// A damaged file reads as empty values: callers check what they read and fall back to their
// defaults.
QSettings userSettings();

// A yes-or-no setting: true or false as the file keeps them (any case), or a number 0 or 1;
// anything else, or nothing, is `byDefault` (a stray word is not a yes).
bool settingsFlag(const QSettings& settings, const QString& key, bool byDefault);

}  // namespace tb::platform::qt
