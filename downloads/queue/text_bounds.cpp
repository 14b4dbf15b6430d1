#include "downloads/queue/text_bounds.h"

#include <QByteArray>
#include <algorithm>
#include <string_view>

#include "text/bounded_text.h"

namespace tb::downloads::queue {

QString boundedText(const QString& text, std::size_t maxBytes)
{
    // A UTF-16 unit takes one to three bytes of UTF-8 (a pair of them four).
    if (static_cast<std::size_t>(text.size()) * 3 <= maxBytes)
        return text;
    // Every unit takes at least one byte: the first maxBytes units hold every byte that can
    // stay, so the rest is never converted. A pair cut in two ends in a stand-in of three
    // bytes, past the bound, so it goes.
    const qsizetype units = static_cast<qsizetype>(std::min<std::size_t>(maxBytes, static_cast<std::size_t>(text.size())));
    const QByteArray utf8 = QStringView(text).left(units).toUtf8();
    const std::string_view kept = text::utf8Prefix(std::string_view(utf8.constData(), std::size_t(utf8.size())), maxBytes);
    if (units == text.size() && kept.size() == std::size_t(utf8.size()))
        return text;
    return QString::fromUtf8(kept.data(), qsizetype(kept.size()));
}

}  // namespace tb::downloads::queue
