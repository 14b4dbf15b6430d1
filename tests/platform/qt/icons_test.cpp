// The program's icons at the device pixel ratios screens commonly have: each is drawn at the
// full pixel size asked for, so no scale shows a small pixmap blown up.

#include <gtest/gtest.h>

#include <QIcon>
#include <QPainter>
#include <functional>

#include "platform/qt/icons.h"

namespace tb::platform::qt {
namespace {

TEST(Icons, EachIsDrawnAtTheFullPixelSizeOfEveryCommonScale)
{
    struct IconCase {
        const char* name;
        QIcon icon;
    };
    const IconCase icons[] = {
        {"program", appIcon()},
        {"search", searchIcon()},
        {"drawn", drawnIcon(16, [](QPainter& painter) { painter.fillRect(QRectF(2, 2, 12, 12), Qt::red); })},
    };
    for (const IconCase& icon : icons) {
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            SCOPED_TRACE(std::string(icon.name) + " at " + std::to_string(ratio));
            const QPixmap pixmap = icon.icon.pixmap(QSize(16, 16), ratio);
            EXPECT_EQ(pixmap.size(), QSize(qRound(16 * ratio), qRound(16 * ratio)));
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        }
    }
}

// What drawnIcon paints lands on the same logical spot at every scale.
TEST(Icons, ADrawnIconPaintsInLogicalCoordinates)
{
    const QIcon icon = drawnIcon(16, [](QPainter& painter) { painter.fillRect(QRectF(8, 0, 8, 16), Qt::blue); });
    for (const qreal ratio : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = icon.pixmap(QSize(16, 16), ratio).toImage();
        EXPECT_EQ(image.pixelColor(qRound(4 * ratio), qRound(8 * ratio)).alpha(), 0);
        EXPECT_EQ(image.pixelColor(qRound(12 * ratio), qRound(8 * ratio)), QColor(Qt::blue));
    }
}

}  // namespace
}  // namespace tb::platform::qt
