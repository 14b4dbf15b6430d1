#pragma once
// The skin step: the skin engine library and the skin file travel inside the program, are
// written into the current directory at every start as "jedata.dll" and "1.she", and the
// engine's SkinH_AttachEx is bound by name at its first call and handed the skin file.
//
// Only the exact engine the program carries is ever loaded: the file is read back and
// compared byte for byte before it is mapped, so a planted or stale file never runs. Files
// are replaced by writing beside them and renaming, so a copy of the program that already
// has the engine mapped keeps its own (unchanged) file.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tb::shell {

// The main window's creation handler: writes both files and attaches the skin.
void applySkin();

// The process's working directory, or "" when it cannot be read or exceeds 259 bytes.
std::string currentDirectory();

// Replaces the file at path with the parts written in order (empty parts add nothing).
// False when the path is empty or the file cannot be written; never raises an error.
bool writeFile(const std::string& path, std::initializer_list<std::string_view> parts);

// The blocks carried inside the program.
const std::string& carriedSkinEngine();
const std::string& carriedSkinFile();

using SkinAttachFunction = int (*)(const char* skinPath, const char* second);

// Maps the library at path when, and only when, its bytes equal expectedBytes, and returns
// its SkinH_AttachEx; nullptr when the file is missing, differs, or lacks the entry point.
// The library stays mapped for the rest of the run.
SkinAttachFunction bindVerifiedSkinEngine(const std::string& path, std::string_view expectedBytes);

}  // namespace tb::shell
