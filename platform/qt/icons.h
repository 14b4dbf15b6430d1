#pragma once
// The program's icons, sharp at every scale the desktop asks for: drawn from SVG where the
// toolkit's SVG icon engine is installed, otherwise from pixmaps made for each scale.

#include <QIcon>
#include <functional>

class QPainter;

namespace tb::platform::qt {

// The program's own icon, the window icon of every window.
QIcon appIcon();
// A magnifier, for fields and buttons that search or narrow a list.
QIcon searchIcon();

// An icon painted by draw on a logicalSize square, once for each device pixel ratio a
// screen commonly has (1, 1.25, 1.5, 2, 3), so no scale gets a blurred upscale. draw
// paints in logical coordinates.
QIcon drawnIcon(int logicalSize, const std::function<void(QPainter&)>& draw);

}  // namespace tb::platform::qt
