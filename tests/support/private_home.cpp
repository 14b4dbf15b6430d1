#include "support/private_home.h"

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tb::test_support {

void setPrivateHomeEnvironment(const std::string& path)
{
    const std::pair<const char*, std::string> variables[] = {
        {"HOME", path},
        {"XDG_CONFIG_HOME", path + "/.config"},
        {"XDG_DATA_HOME", path + "/.local/share"},
        {"XDG_CACHE_HOME", path + "/.cache"},
        {"XDG_STATE_HOME", path + "/.local/state"},
        {"XDG_RUNTIME_DIR", path + "/runtime"},
        // A bus that is not there: the program behaves as without a session bus. Tests of the
        // desktop's services bring a private bus of their own (tests/catalogue/with-tray.sh).
        {"DBUS_SESSION_BUS_ADDRESS", std::getenv("TB_TEST_SESSION_BUS") ? std::string(std::getenv("TB_TEST_SESSION_BUS"))
                                                                        : "unix:path=" + path + "/runtime/no-bus"},
    };
    for (const auto& [name, value] : variables)
        ::setenv(name, value.c_str(), 1);
    ::mkdir((path + "/runtime").c_str(), 0700);
}

PrivateHome::PrivateHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tunebasket-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
    if (!m_path.empty())
        setPrivateHomeEnvironment(m_path);
}

PrivateHome::~PrivateHome()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

}  // namespace tb::test_support
