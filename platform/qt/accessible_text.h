#pragma once
// Names and descriptions for assistive technology (screen readers), given to a window's
// controls by their object names. Captions alone do not serve: a button captioned "..." or
// an edit box without a caption of its own tells a screen reader's user nothing.

#include <span>

class QWidget;

namespace tb::platform::qt {

struct AccessibleText {
    const char* objectName;   // UTF-8
    const char* name;         // UTF-8, short: what the control is
    const char* description;  // UTF-8, what it does
};

// Sets name and description on each control of window found by its object name (the first
// match when a name repeats). An editable combo box's edit line and its drop-down list get
// the same texts, since assistive technology reaches them as controls of their own; an edit
// box's clear button (an icon only) is named as what it clears.
void describeControls(QWidget& window, std::span<const AccessibleText> texts);

}  // namespace tb::platform::qt
