#pragma once
// What the main window's controls are called for assistive technology, in the program's
// language, found by their layout names.

class QWidget;

namespace tb::catalogue {

// Gives 标签1, 按钮1..按钮6, 组合框1, 编辑框1, 超级列表框1, 筛选框 and 筛选按钮 of window an
// accessible name and description.
void describeMainWindowControls(QWidget& window);

}  // namespace tb::catalogue
