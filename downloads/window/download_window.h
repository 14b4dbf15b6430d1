#pragma once

#include <string>

class QWidget;

namespace tb::downloads {

// Builds the download window afresh and runs it modally over parent. songName is column 2
// of the selected row (local text, empty when nothing is selected).
void openDownloadWindow(QWidget* parent, const std::string& songName);

}  // namespace tb::downloads
