#pragma once
// The queue window's place, size and columns kept between runs (queueWindowLayout() in
// queue_settings.h). What the settings hold that cannot be the user's own layout of this
// window on these screens (off every screen, a column count of another version, widths no
// hand could drag) gives way to the window's defaults, each value on its own.

class QHeaderView;
class QWidget;

namespace tb::downloads::queue {

// Before the window is first shown, after its defaults are set.
void restoreWindowLayout(QWidget& window, QHeaderView& columns);
void rememberWindowLayout(const QWidget& window, const QHeaderView& columns);

}  // namespace tb::downloads::queue
