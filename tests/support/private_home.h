#pragma once
// A fresh temporary home for one test process: HOME, the XDG folders and the session bus
// address point into it, so nothing a test runs reads or writes the user's own files or
// reaches a desktop's bus. Set up before the QApplication exists; removed at the end.

#include <string>

namespace tb::test_support {

class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Points this process's HOME, XDG folders and session bus address into path (children started
// later inherit them).
void setPrivateHomeEnvironment(const std::string& path);

}  // namespace tb::test_support
