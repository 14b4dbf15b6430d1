#pragma once
// What the engine's tests share: nginx as a real file server on a free port of 127.0.0.1,
// a private temporary folder, and a recorder for the engine's events.

#include "downloads/engine/download_engine.h"

#include <gtest/gtest.h>

#include "support/fixture_site.h"

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tb::downloads::test {

// One fixture site for every test of a suite, its faults and log cleared before each test.
class SharedSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_site = std::make_unique<test_support::FixtureSite>(); }
    static void TearDownTestSuite() { s_site.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_site->started());
        s_site->clearFaults();
        s_site->clearLog();
    }

    inline static std::unique_ptr<test_support::FixtureSite> s_site;
};

// A folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
// Whether the file at path holds exactly `bytes`; on failure says where it first differs
// instead of printing megabytes.
::testing::AssertionResult holdsExactly(const std::string& path, const std::string& bytes);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
std::vector<std::string> folderEntries(const std::string& folder);  // sorted names
std::string randomBytes(std::size_t size);

// nginx in the foreground as a child process, with its configuration, logs, temporary files
// and served files in a folder of its own. With tls it serves https with a certificate for
// 127.0.0.1 signed by itself (caFile()).
class NginxServer {
public:
    struct Options {
        bool tls = false;
        std::string locations;  // extra directives inside the server block ("@PORT@" is the port)
    };
    NginxServer();
    explicit NginxServer(Options options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string baseUrl() const;
    std::string caFile() const { return m_dir / "cert.pem"; }
    // Puts a file into the served folder; returns its address.
    std::string serve(const std::string& name, const std::string& bytes) const;
    // Moves a served file's modification time (and so its ETag and Last-Modified) by `shift`.
    void shiftModifiedTime(const std::string& name, std::chrono::seconds shift) const;
    std::string accessLog() const { return readFile(m_dir / "access.log"); }
    // One line an exchange: the TCP connection's serial number, the how-manieth request on
    // it, the Range header in quotes ("-" for none), the status and the body bytes sent.
    std::string exchangeLog() const { return readFile(m_dir / "exchanges.log"); }

private:
    bool start(const Options& options);
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 bound by a socket that never listens: every connection is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// Collects the events of one task; the callback answers event 18 with `fileExistsAnswer`.
class EventRecorder {
public:
    EventCallback callback();
    void setFileExistsAnswer(int answer) { m_fileExistsAnswer = answer; }
    // The default bound leaves a download of a few megabytes room for a sanitizer on a loaded
    // machine, and still fails well within a test's time-out.
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::vector<EventArgs> events() const;
    std::vector<int> codes() const;
    EventArgs last() const;
    // Runs inside the callback of every event before it is recorded (e.g. to query the engine).
    void setOnEvent(std::function<void(const EventArgs&)> onEvent) { m_onEvent = std::move(onEvent); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<EventArgs> m_events;
    bool m_ended = false;
    int m_fileExistsAnswer = 0;
    std::function<void(const EventArgs&)> m_onEvent;
};

// The body bytes nginx sent, summed over the lines of its access log (combined format).
std::int64_t bodyBytesSent(const std::string& accessLog);

// Waits until the control record beside localPath claims at least `bytes` (polling); false
// when it did not within the timeout.
bool waitForRecordedBytes(const std::string& url, const std::string& localPath, std::int64_t bytes,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The bytes of the fixture site's song file at `path` (site/song_files.py), `size` long.
std::string fixtureFileBytes(const std::string& path, std::size_t size);

// The values the download window puts into the record.
TaskParam windowSettings(const std::string& url, const std::string& localPath, EventCallback callback);

}  // namespace tb::downloads::test
