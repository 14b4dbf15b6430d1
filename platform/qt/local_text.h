#pragma once
// Local text (GBK bytes) on the window side: conversion to and from QString, and opening
// an address in the user's browser.

#include <QString>
#include <string>
#include <string_view>

namespace tb::platform::qt {

QString fromLocal(std::string_view local);
std::string toLocal(const QString& text);

// Asks the desktop to open the address (UTF-8) in the default browser; returns at once and
// reports nothing, as no caller can do anything about a failure.
void openUrl(const std::string& address);

}  // namespace tb::platform::qt
