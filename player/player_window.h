#pragma once

#include <string>

class QWidget;

namespace tb::player {

// Builds the player window afresh and runs it modally over parent. songKey is column 7 of
// the selected row (local text, empty when nothing is selected); listMode chooses the
// song page's address form.
void openPlayerWindow(QWidget* parent, const std::string& songKey, int listMode);

}  // namespace tb::player
