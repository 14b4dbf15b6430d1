#include "downloads/engine/local_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "text/bounded_text.h"
#include "text/charset.h"
#include "text/name_cleaning.h"

namespace tb::downloads {

namespace {

// The extension of a name, from its last ".": at most 16 bytes of letters and digits (".m4a");
// empty for anything else.
std::string_view shortExtension(std::string_view name)
{
    constexpr std::size_t kMaxExtensionBytes = 16;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes || dot + 1 == name.size())
        return {};
    const std::string_view extension = name.substr(dot);
    const bool plain =
        std::all_of(extension.begin() + 1, extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    return plain ? extension : std::string_view();
}

// The name cut at a character to at most maxBytes, its short extension kept.
std::string cutKeepingExtension(const std::string& name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    const std::string_view extension = shortExtension(name);
    if (extension.size() >= maxBytes)
        return std::string(text::utf8Prefix(name, maxBytes));
    std::string_view stem =
        text::utf8Prefix(std::string_view(name).substr(0, name.size() - extension.size()), maxBytes - extension.size());
    while (!stem.empty() && stem.back() == ' ')  // a space left at the cut would end the name
        stem.remove_suffix(1);
    return std::string(stem) + std::string(extension);
}

}  // namespace

std::string plainFileName(const std::string& proposed, std::size_t maxBytes)
{
    const auto lastSeparator = proposed.find_last_of("/\\");
    const std::string_view tail =
        lastSeparator == std::string::npos ? std::string_view(proposed) : std::string_view(proposed).substr(lastSeparator + 1);
    const std::string name = cutKeepingExtension(text::cleanFileNamePart(tail), maxBytes);
    // Cleaned, no name is "." or ".." (their dots lead) and none starts with a dot.
    return name.empty() ? std::string("download") : text::utf8ToLocal(name);
}

std::string dispositionFileName(const std::string& disposition)
{
    // Parameter names are case-insensitive; "filename*=" is a different parameter.
    std::string lower = disposition;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = 0;
    while ((at = lower.find("filename=", at)) != std::string::npos) {
        const bool startsParameter = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        at += 9;
        if (startsParameter)
            break;
    }
    if (at == std::string::npos)
        return {};
    if (at < disposition.size() && disposition[at] == '"') {
        const auto close = disposition.find('"', at + 1);
        return disposition.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    const auto end = disposition.find(';', at);
    std::string value = disposition.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

std::string pathFileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
}

namespace {

// The counter of a name part that ends in "(d)" or "(dd)", or -1.
int bracketedCounter(const std::string& stem)
{
    for (std::size_t digits = 1; digits <= 2; ++digits) {
        if (stem.size() < digits + 2 || stem.back() != ')')
            continue;
        const std::size_t open = stem.size() - digits - 2;
        if (stem[open] != '(')
            continue;
        int value = 0;
        bool allDigits = true;
        for (std::size_t i = open + 1; i < stem.size() - 1; ++i) {
            allDigits = allDigits && std::isdigit(static_cast<unsigned char>(stem[i]));
            value = value * 10 + (stem[i] - '0');
        }
        if (allDigits)
            return value;
    }
    return -1;
}

}  // namespace

std::string nextNumberedPath(const std::string& path)
{
    const auto nameBegin = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const auto dot = path.find('.', nameBegin);
    const std::size_t stemEnd = dot == std::string::npos ? path.size() : dot;
    std::string stem = path.substr(0, stemEnd);
    const std::string rest = path.substr(stemEnd);
    const int found = stem.size() > nameBegin ? bracketedCounter(stem.substr(nameBegin)) : -1;
    if (found < 0)
        return stem + "(1)" + rest;
    const int counter = found + 1;
    if (counter >= 100)
        return {};
    stem.erase(stem.rfind('('));
    return stem + "(" + std::to_string(counter) + ")" + rest;
}

std::string fileSystemPath(const std::string& localPath) { return text::localToUtf8(localPath); }

std::optional<std::int64_t> existingFileSize(const std::string& path)
{
    UniqueFd fd(::open(fileSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::int64_t{0};
    return static_cast<std::int64_t>(info.st_size);
}

bool hasUniqueTail(std::string_view name, std::size_t from, std::string_view suffix)
{
    if (from > name.size() || name.size() - from != kUniqueTailLength + suffix.size() || name[from] != '.'
        || !name.ends_with(suffix))
        return false;
    const std::string_view letters = name.substr(from + 1, kUniqueTailLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::optional<PartialFile> createUniqueFile(const std::string& stem, const std::string& suffix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem + ".";
        for (std::size_t i = 0; i < kUniqueTailLetters; ++i)
            path += kLetters[pick(generator)];
        path += suffix;
        // Readable too: a complete file's first bytes are looked at before it is placed.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid())
            return PartialFile{std::move(fd), std::move(path)};
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Gives the file its full size at once so a full disk shows at the start, not halfway
// through; file systems without fallocate get a sparse file of that size instead.
bool reserveSize(int fd, std::int64_t size)
{
    if (size <= 0)
        return true;
    if (::fallocate(fd, 0, 0, size) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return ::ftruncate(fd, size) == 0;
}

}  // namespace

std::optional<PartialFile> createPartialFile(const std::string& finalPath, std::int64_t size)
{
    if (finalPath.empty() || finalPath.back() == '/')
        return std::nullopt;
    auto partial = createUniqueFile(fileSystemPath(finalPath), kPartialSuffix);
    // A new name of its own: no other download can hold it. Held, a later run that cleans up
    // partial files beside the same final name leaves this one alone.
    if (partial)
        lockPartialFile(partial->fd.get());
    if (partial && !reserveSize(partial->fd.get(), size)) {
        ::unlink(partial->path.c_str());
        return std::nullopt;
    }
    return partial;
}

std::optional<PartialFile> openExistingPartialFile(const std::string& fileSystemPath, std::int64_t size)
{
    UniqueFd fd(::open(fileSystemPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    // A second hard link would show these writes under another name, like a symbolic link.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size != size)
        return std::nullopt;
    return PartialFile{std::move(fd), fileSystemPath};
}

bool lockPartialFile(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno != EWOULDBLOCK;
    }
    return true;
}

void removeUnlessInUse(const std::string& fileSystemPath)
{
    UniqueFd fd(::open(fileSystemPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid() || lockPartialFile(fd.get()))
        ::unlink(fileSystemPath.c_str());
}

PlaceResult placeFile(const std::string& partialPath, const std::string& finalLocalPath)
{
    const std::string finalPath = fileSystemPath(finalLocalPath);
    if (::renameat2(AT_FDCWD, partialPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0)
        return PlaceResult::Placed;
    if (errno == EEXIST)
        return PlaceResult::NameTaken;
    if (errno != EINVAL && errno != ENOSYS)
        return PlaceResult::Failed;
    // File systems without the no-replace rename: a hard link fails when the name is taken.
    if (::link(partialPath.c_str(), finalPath.c_str()) != 0)
        return errno == EEXIST ? PlaceResult::NameTaken : PlaceResult::Failed;
    ::unlink(partialPath.c_str());
    return PlaceResult::Placed;
}

}  // namespace tb::downloads
