/*
 * Starts a session dbus-daemon of the test's own, reads its address and pid from the daemon's
 * output, and ends it with SIGTERM on destruction. Notify appends each summary and body to two
 * lists kept in step.
 */
#include "support/desktop_bus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tb::test_support {

PrivateBus::PrivateBus()
{
    // The code reads the address from the first printed line and the pid from the second.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out)
        return;
    char line[512];
    if (std::fgets(line, sizeof line, out))
        m_address = QString::fromLocal8Bit(line).trimmed();
    if (std::fgets(line, sizeof line, out))
        m_pid = std::atoi(line);
    ::pclose(out);
}

PrivateBus::~PrivateBus()
{
    // m_pid stays 0 when the pid line never came, so no signal is sent then.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

uint NotificationService::Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                                 const QStringList&, const QVariantMap&, int)
{
    summaries << summary;
    bodies << body;
    // The id returned is the count received so far: the first notification gets 1, the second 2.
    return static_cast<uint>(bodies.size());
}

}  // namespace tb::test_support
