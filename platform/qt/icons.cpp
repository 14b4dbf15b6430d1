#include "platform/qt/icons.h"

#include <QPainter>
#include <QPixmap>

// At global scope, as the resource registration function it names is. The icons live in a
// static library: the registration must be pulled in by a call.
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

namespace tb::platform::qt {
namespace {

constexpr qreal kPixelRatios[] = {1, 1.25, 1.5, 2, 3};

// The SVG icon, or a null icon when no engine can draw it (the SVG icon engine is a
// separate package on Debian).
QIcon scalableIcon(const QString& path)
{
    registerIconResources();
    QIcon icon(path);
    return icon.pixmap(QSize(16, 16)).isNull() ? QIcon() : icon;
}

void paintMagnifier(QPainter& painter)
{
    const QColor ink(0x4a, 0x4a, 0x4a);
    painter.setPen(QPen(ink, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(9.8, 9.8), QPointF(14.2, 14.2));
}

}  // namespace

QIcon drawnIcon(int logicalSize, const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (const qreal ratio : kPixelRatios) {
        const int side = qRound(logicalSize * ratio);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(static_cast<qreal>(side) / logicalSize, static_cast<qreal>(side) / logicalSize);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon appIcon()
{
    QIcon icon = scalableIcon(QStringLiteral(":/platform/icons/tunebasket.svg"));
    if (!icon.isNull())
        return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/platform/icons/tunebasket-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon searchIcon()
{
    const QIcon icon = scalableIcon(QStringLiteral(":/platform/icons/magnifier.svg"));
    return icon.isNull() ? drawnIcon(16, paintMagnifier) : icon;
}

}  // namespace tb::platform::qt
