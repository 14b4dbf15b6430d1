#include "shell/skin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime.h"
#include "platform/unique_fd.h"
#include "text/charset.h"

// At global scope, as the resource registration function it names is.
static QByteArray readResource(const char* name)
{
    // The blocks live in this static library; make sure their registration is linked in.
    Q_INIT_RESOURCE(skin_blocks);
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace tb::shell {
namespace {

constexpr const char* kEngineFileName = "jedata.dll";
constexpr const char* kSkinFileName = "1.she";
constexpr std::size_t kLongestDirectory = 259;

struct LibraryCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// A mapped engine with the descriptor it was checked and mapped through.
struct LoadedEngine {
    explicit LoadedEngine(int fd) : file(fd) {}
    platform::UniqueFd file;
    LibraryHandle library;  // declared last: unmapped before the descriptor closes
};

std::string toStdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string readAll(int fd)
{
    std::string contents;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<std::size_t>(got));
    return got < 0 ? std::string() : contents;
}

// The path of a file in the current directory, or "" when the directory is unknown: the
// files then go nowhere rather than into the file system's root.
std::string pathInCurrentDirectory(const char* fileName)
{
    const std::string directory = currentDirectory();
    return directory.empty() ? std::string() : directory + "/" + fileName;
}

[[noreturn]] void engineNotFound()
{
    platform::fatalRuntimeError(std::nullopt, text::utf8ToLocal("无法找到指定DLL库文件“jedata.dll”中的输出命令“SkinH_AttachEx”"));
}

// SkinH_AttachEx, bound from the engine in the current directory at its first call.
int attachSkin(const std::string& skinPath, const std::string& second)
{
    static const SkinAttachFunction attach = bindVerifiedSkinEngine(pathInCurrentDirectory(kEngineFileName), carriedSkinEngine());
    if (!attach)
        engineNotFound();
    return attach(skinPath.c_str(), second.c_str());
}

}  // namespace

const std::string& carriedSkinEngine()
{
    static const std::string block = toStdString(readResource(":/shell/jedata.dll"));
    return block;
}

const std::string& carriedSkinFile()
{
    static const std::string block = toStdString(readResource(":/shell/1.she"));
    return block;
}

std::string currentDirectory()
{
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return {};
    std::string directory(buffer);
    return directory.size() > kLongestDirectory ? std::string() : directory;
}

bool writeFile(const std::string& path, std::initializer_list<std::string_view> parts)
{
    if (path.empty())
        return false;
    // A new file beside the old one, renamed over it once complete: a running copy of the
    // program that has the old file mapped keeps reading the old contents.
    std::string temporaryPath = path + ".XXXXXX";
    platform::UniqueFd file(::mkstemp(temporaryPath.data()));
    if (!file.valid())
        return false;
    bool written = ::fchmod(file.get(), 0644) == 0;
    for (std::string_view part : parts)
        written = written && writeAll(file.get(), part);
    written = file.close() && written;
    if (!written || ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        ::unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

SkinAttachFunction bindVerifiedSkinEngine(const std::string& path, std::string_view expectedBytes)
{
    if (path.empty() || expectedBytes.empty())
        return nullptr;
    auto engine = std::make_unique<LoadedEngine>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!engine->file.valid() || readAll(engine->file.get()) != expectedBytes)
        return nullptr;
    // Map the very file just checked, through its open descriptor, so a file swapped in
    // under the same name after the check is never the one loaded. The descriptor stays
    // open while the library is mapped, so no later load reuses its name (the loader would
    // take a name it has seen for the library already loaded under it).
    const std::string checkedFile = "/proc/self/fd/" + std::to_string(engine->file.get());
    engine->library.reset(::dlopen(checkedFile.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!engine->library)
        return nullptr;
    auto attach = reinterpret_cast<SkinAttachFunction>(::dlsym(engine->library.get(), "SkinH_AttachEx"));
    if (!attach)
        return nullptr;
    static std::mutex enginesMutex;
    static std::vector<std::unique_ptr<LoadedEngine>> engines;  // never detached while the program runs
    std::lock_guard lock(enginesMutex);
    engines.push_back(std::move(engine));
    return attach;
}

void applySkin()
{
    // The directory is read afresh for each step.
    writeFile(pathInCurrentDirectory(kEngineFileName), {carriedSkinEngine()});
    writeFile(pathInCurrentDirectory(kSkinFileName), {carriedSkinFile()});
    attachSkin(pathInCurrentDirectory(kSkinFileName), "");
}

}  // namespace tb::shell
