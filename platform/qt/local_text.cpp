/*
 * Converts between local GBK bytes and QString by way of UTF-8 with the charset helpers, and hands
 * web addresses to the desktop.
 */
#include "platform/qt/local_text.h"

#include <QDesktopServices>
#include <QUrl>

#include "text/charset.h"

namespace tb::platform::qt {

QString fromLocal(std::string_view local)
{
    const std::string utf8 = text::localToUtf8(local);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toLocal(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The QByteArray's bytes are viewed in place for the conversion.
    return text::utf8ToLocal(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void openUrl(const std::string& address) { QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); }

}  // namespace tb::platform::qt
