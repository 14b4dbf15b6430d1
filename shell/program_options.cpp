/*
 * Turns the command line into the program's own option flags and supplies the help and version
 * texts printed for them; flags only record what was asked, and acting on them (printing, moving
 * into the cache folder) is left to the caller.
 */
#include "shell/program_options.h"

#include <string_view>

namespace tb::shell {

ProgramOptions readProgramOptions(int argc, const char* const* argv)
{
    ProgramOptions options;
    // Starts at 1 to skip the program name; unknown arguments are ignored, and repeats or any
    // order give the same flags.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            options.showHelp = true;
        else if (argument == "--version")
            options.showVersion = true;
        else if (argument == "--cache-folder")
            options.useCacheFolder = true;
    }
    return options;
}

// TUNEBASKET_VERSION must expand to a string literal, joined to its neighbours at compile time.
std::string versionText() { return "tunebasket " TUNEBASKET_VERSION "\n"; }

std::string helpText()
{
    return "usage: tunebasket [--cache-folder] [Qt options]\n"
           "       tunebasket --help | --version\n"
           "\n"
           "Lists a music site's newest uploads page by page, searches it, plays a song in the\n"
           "site's web player and downloads songs. At every start it writes its skin files\n"
           "jedata.dll and 1.she into its working directory.\n"
           "\n"
           "  --cache-folder  work in $XDG_CACHE_HOME/tunebasket (~/.cache/tunebasket when\n"
           "                  XDG_CACHE_HOME is not set) instead of the current directory;\n"
           "                  the desktop menu starts the program this way\n"
           "  -h, --help      show this text and end\n"
           "  --version       show the version and end\n";
}

}  // namespace tb::shell
