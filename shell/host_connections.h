#pragma once
// The most TCP connections the program opens to one server at once, shared by the queue and
// the download window: "downloads/hostConnections" in the user's settings file.

namespace tb::shell {

// The stored value when it is a whole number from 1 to kMostHostConnections, else
// kDefaultHostConnections: a hand-edited file with a bad value still downloads.
int hostConnectionsSetting();

// Hands the setting to the download engine, before any download starts.
void applyHostConnectionsSetting();

}  // namespace tb::shell
