#pragma once
// The program's own command-line options. Everything else on the command line is left to
// the window toolkit (for example "-platform offscreen").

#include <string>

namespace tb::shell {

struct ProgramOptions {
    bool showHelp = false;
    bool showVersion = false;
    // Run in the user's cache folder instead of the current directory, as the desktop
    // menu starts the program.
    bool useCacheFolder = false;
};

ProgramOptions readProgramOptions(int argc, const char* const* argv);

// "tunebasket VERSION" and a line end.
std::string versionText();
std::string helpText();

}  // namespace tb::shell
