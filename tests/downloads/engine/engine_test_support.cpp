/*
 * Helpers shared by the engine's tests: a private /tmp folder, whole-file reads and writes,
 * repeatable test bytes, an nginx child process serving a folder on a free loopback port, a port
 * that refuses connections, and a recorder that gathers a task's events across threads.
 * NginxServer owns a TempDir that holds its configuration, logs, certificate and served files. It
 * picks a port, writes nginx.conf, forks nginx and polls the port until it accepts. The engine
 * calls the EventRecorder's callback while the test thread reads the recorded events, so the two
 * share one mutex and condition variable.
 */
#include "engine_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tb::downloads::test {
namespace {

using Clock = std::chrono::steady_clock;

// Binds fd to a free port of 127.0.0.1; the port, 0 when that failed.
int bindLoopback(int fd)
{
    // Port 0 in the zeroed address lets the kernel choose the port; getsockname then reads back
    // the one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return ntohs(address.sin_port);
    return 0;
}

int freePort()
{
    // The socket is closed at once, so the port is free again when the caller uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = bindLoopback(fd);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    // A successful connect means something is listening there; a refused or failed connect gives
    // false.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs a command to its end; true when it exited with 0.
bool runCommand(std::vector<std::string> arguments)
{
    // The pointers point into `arguments`, which is taken by value and so outlives execvp.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The child's output goes to /dev/null so the tool's chatter stays out of the test log;
        // 127 reports an exec that failed.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the exit status is not lost.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so it is never rescanned: replacing "@PORT@"
    // with "8080" in "@PORT@/@PORT@" gives "8080/8080".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TempDir::TempDir()
{
    // mkdtemp fills in the XXXXXX in place; when it fails m_path stays empty and the destructor
    // removes nothing.
    std::string pattern = "/tmp/tb-engine-XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

::testing::AssertionResult holdsExactly(const std::string& path, const std::string& bytes)
{
    const std::string held = readFile(path);
    if (held == bytes)
        return ::testing::AssertionSuccess();
    // The four-iterator mismatch handles lengths that differ: 10 held bytes that match the first
    // 10 of 12 expected report byte 10.
    const auto differ = std::mismatch(held.begin(), held.end(), bytes.begin(), bytes.end());
    return ::testing::AssertionFailure() << path << " holds " << held.size() << " bytes, expected " << bytes.size()
                                         << "; the first difference is at byte " << (differ.first - held.begin());
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator yields names in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string randomBytes(std::size_t size)
{
    // Seeded from the size, so each size always gives the same bytes: 30000 seeds 237570017. Sizes
    // that differ give contents that differ.
    std::mt19937_64 generator(size * 7919 + 17);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

NginxServer::NginxServer() : NginxServer(Options{}) {}

NginxServer::NginxServer(Options options)
{
    // m_dir is a member declared before the others, so the folder exists before the body runs and
    // is removed only after the destructor has stopped nginx.
    std::filesystem::create_directories(m_dir / "files");
    std::filesystem::create_directories(m_dir / "temp");
    // When openssl fails the constructor returns with m_port still 0, so started() is false.
    if (options.tls
        && !runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", m_dir / "key.pem", "-out", m_dir / "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"}))
        return;
    // The port is picked before nginx binds it; another process may take it in between.
    for (int attempt = 0; attempt < 3 && !start(options); ++attempt) {
    }
}

bool NginxServer::start(const Options& options)
{
    const int port = freePort();
    const std::string dir = m_dir.path();
    // With tls the listen directive gets " ssl", and the certificate written by the constructor is
    // configured.
    const std::string listen = "listen 127.0.0.1:" + std::to_string(port) + (options.tls ? " ssl" : "") + ";\n";
    const std::string tls =
        options.tls ? "ssl_certificate " + dir + "/cert.pem;\nssl_certificate_key " + dir + "/key.pem;\n" : "";
    // Runs in the foreground without a master process, so the forked pid is the nginx that serves
    // and the one that gets SIGTERM. Two access logs are written: access.log in the default format
    // for bodyBytesSent, and exchanges.log in the short format.
    writeFile(dir + "/nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                  "/error.log;\nevents { worker_connections 256; }\nhttp {\n"
                  "access_log " + dir + "/access.log;\n"
                  "log_format exchanges '$connection $connection_requests \"$http_range\" $status $body_bytes_sent';\n"
                  "access_log " + dir + "/exchanges.log exchanges;\n"
                  "client_body_temp_path " + dir + "/temp;\nproxy_temp_path " + dir + "/temp;\nfastcgi_temp_path " + dir +
                  "/temp;\nuwsgi_temp_path " + dir + "/temp;\nscgi_temp_path " + dir + "/temp;\n"
                  "server {\n" + listen + tls + "root " + dir + "/files;\n" +
                  replaced(options.locations, "@PORT@", std::to_string(port)) + "\n}\n}\n");
    const std::string config = dir + "/nginx.conf";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::execlp("nginx", "nginx", "-c", config.c_str(), "-p", dir.c_str(), "-e", (dir + "/error.log").c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls every 10 ms for up to 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // The child already exited and has been reaped here, so the caller's next try starts
        // clean.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;  // it could not start (port taken, bad configuration)
        if (accepts(port)) {
            m_pid = pid;
            m_port = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

NginxServer::~NginxServer()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string NginxServer::baseUrl() const
{
    // The scheme follows whether cert.pem exists, which happens only when the constructor
    // generated it for tls.
    return std::string(std::filesystem::exists(caFile()) ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string NginxServer::serve(const std::string& name, const std::string& bytes) const
{
    writeFile(m_dir / ("files/" + name), bytes);
    return baseUrl() + "/" + name;
}

void NginxServer::shiftModifiedTime(const std::string& name, std::chrono::seconds shift) const
{
    const std::filesystem::path file = m_dir / ("files/" + name);
    // Shifting the time changes what nginx reports for the file without touching its bytes.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + shift);
}

EventCallback EventRecorder::callback()
{
    // Captures this, so the recorder must outlive every call the engine makes to the callback.
    return [this](const EventArgs& event) {
        // m_onEvent runs before the lock is taken, so it may call events() or last() without
        // deadlocking on the non-recursive mutex.
        if (m_onEvent)
            m_onEvent(event);
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        if (event.code == kEventTaskEnded) {
            m_ended = true;
            // m_ended is set under the lock before notifying, so a waiter cannot miss the end.
            m_changed.notify_all();
        }
        // Only the file-exists event gets a chosen answer; every other event gets 0.
        return event.code == kEventFileExists ? m_fileExistsAnswer : 0;
    };
}

bool EventRecorder::waitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Returns true at once if the task already ended; the predicate also guards against spurious
    // wakeups.
    return m_changed.wait_for(lock, timeout, [this] { return m_ended; });
}

std::vector<EventArgs> EventRecorder::events() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy under the lock, so the caller can iterate while the engine keeps adding
    // events.
    return m_events;
}

std::vector<int> EventRecorder::codes() const
{
    std::vector<int> codes;
    for (const auto& event : events())
        codes.push_back(event.code);
    return codes;
}

EventArgs EventRecorder::last() const
{
    std::lock_guard lock(m_mutex);
    // A default EventArgs stands for "no events yet".
    return m_events.empty() ? EventArgs{} : m_events.back();
}

std::int64_t bodyBytesSent(const std::string& accessLog)
{
    std::int64_t sum = 0;
    std::istringstream lines(accessLog);
    for (std::string line; std::getline(lines, line);) {
        // ... "GET /x HTTP/1.1" STATUS BYTES "referer" "agent"
        const auto open = line.find('"');
        // Skips to the text after the first quoted field, the request line. A line without a
        // closing quote is skipped.
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 1));
        int status = 0;
        std::int64_t bytes = 0;
        // Status then size, e.g. `"GET /a HTTP/1.1" 206 1000 "-" "curl"` adds 1000. Lines where
        // these do not parse as numbers add nothing.
        if (fields >> status >> bytes)
            sum += bytes;
    }
    return sum;
}

bool waitForRecordedBytes(const std::string& url, const std::string& localPath, std::int64_t bytes,
                          std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const PartialDownload partial = findPartialDownload(url, localPath);
        // A partial that is not Continuable counts as not yet recorded, even when it reports
        // bytes.
        if (partial.state == PartialState::Continuable && partial.doneBytes >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string fixtureFileBytes(const std::string& path, std::size_t size)
{
    // The path's bytes go through the reflected CRC-32 computation, bit by bit, and the result is
    // reduced mod 251 to a starting offset.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : path) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    const std::size_t seed = (crc ^ 0xFFFFFFFFu) % 251;
    std::string bytes(size, '\0');
    // Every byte is below 251 and the pattern repeats every 251 bytes: with seed 0, byte 1 is 31
    // and byte 9 is 279 mod 251 = 28.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(((i + seed) % 251) * 31 % 251);
    return bytes;
}

TaskParam windowSettings(const std::string& url, const std::string& localPath, EventCallback callback)
{
    TaskParam settings;
    // The window's values are applied first, so the callback, address and path set after them are
    // the ones that stay.
    applyDownloadStartValues(settings);
    settings.eventCallback = std::move(callback);
    settings.url = url;
    settings.localPath = localPath;
    return settings;
}

// m_socket is declared before m_port, so the socket exists when bindLoopback runs. A failed socket
// leaves port 0.
RefusingPort::RefusingPort() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_port(bindLoopback(m_socket)) {}

RefusingPort::~RefusingPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

}  // namespace tb::downloads::test
