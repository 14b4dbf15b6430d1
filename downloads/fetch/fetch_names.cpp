/*
 * Keeps two downloads from writing one file. Paths become a key that resolves relative parts, and
 * links where the path exists, so different spellings of one file match. Repeated keys in a list
 * are faulted before fetching, and a locked table maps keys to the items claiming them while
 * downloads run. An item claims its path when it starts and settles once its final path is known;
 * claimant then finds another item on a path.
 */
#include "downloads/fetch/fetch_names.h"

#include <filesystem>
#include <system_error>

#include "downloads/engine/local_file.h"
#include "text/charset.h"

namespace tb::downloads::fetch {

std::string sideFilesRefusal(const std::string& localPath)
{
    // An empty path or one ending in '/' has no file name to check, so an empty string comes back,
    // meaning no refusal.
    if (localPath.empty() || localPath.back() == '/')
        return {};
    const std::string name = tb::downloads::pathFileName(localPath);
    if (name.size() <= tb::downloads::kMaxFinalNameBytes)
        return {};
    return "the file name of " + localPath + " is " + std::to_string(name.size())
           + " bytes long; the partial file and the control record kept beside it add up to "
           + std::to_string(tb::downloads::kSideFileTailBytes) + " bytes, past the file system's "
           + std::to_string(tb::downloads::kMaxFileNameBytes) + ": choose a name of at most "
           + std::to_string(tb::downloads::kMaxFinalNameBytes) + " bytes";
}

std::string sameFileKey(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When no absolute form can be made, the path is only normalized as written; for example
    // "a/../b" still gives "b".
    if (error)
        return std::filesystem::path(path).lexically_normal().string();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : resolved).string();
}

std::string whereIs(const Item& item) { return item.line > 0 ? "line " + std::to_string(item.line) : item.url; }

void refuseRepeatedFiles(std::vector<Item>& items)
{
    std::map<std::string, const Item*> named;
    for (Item& item : items) {
        if (!item.fault.empty() || item.localPath.empty() || item.localPath.back() == '/')
            continue;
        // The first item with a key keeps it and each later one is faulted, naming it; items
        // already faulted or without a file name are skipped.
        const auto [first, isNew] = named.emplace(sameFileKey(item.localPath), &item);
        if (isNew)
            continue;
        item.fault = "not fetched: " + whereIs(*first->second) + " names the same file (" + first->second->localPath + ")";
        item.faultStatus = kSameFileStatus;
    }
}

void NamesInUse::claim(const std::string& localPath, std::size_t item)
{
    const std::string key = sameFileKey(tb::text::localToUtf8(localPath));
    std::lock_guard lock(m_mutex);
    m_claims[key].insert(item);
}

void NamesInUse::settle(std::size_t item, const std::string& finalPath)
{
    const std::string key = finalPath.empty() ? std::string() : sameFileKey(tb::text::localToUtf8(finalPath));
    std::lock_guard lock(m_mutex);
    // The item leaves every key and is filed again under its final path, which may differ from the
    // one claimed; an empty final path only drops its claims.
    for (auto& [path, items] : m_claims)
        items.erase(item);
    if (!key.empty())
        m_claims[key].insert(item);
}

std::optional<std::size_t> NamesInUse::claimant(const std::string& localPath, std::size_t item) const
{
    const std::string key = sameFileKey(tb::text::localToUtf8(localPath));
    std::lock_guard lock(m_mutex);
    const auto found = m_claims.find(key);
    if (found == m_claims.end())
        return std::nullopt;
    // The asking item itself never counts as a claimant.
    for (const std::size_t other : found->second)
        if (other != item)
            return other;
    return std::nullopt;
}

}  // namespace tb::downloads::fetch
