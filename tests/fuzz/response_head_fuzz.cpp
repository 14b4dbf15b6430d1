// The engine's reading of a random response head: the status line, the header lines, the
// length, Content-Range, where a Location points and the file name a Content-Disposition
// proposes. Whatever the server sends, the local name stays a plain name inside the folder.

#include "downloads/engine/address.h"
#include "downloads/engine/local_file.h"
#include "downloads/engine/response_head.h"
#include "fuzz_support.h"
#include "text/charset.h"

#include <cstdint>
#include <string>

using namespace tb::downloads;

namespace {

const std::string kAnsweringAddress = "http://127.0.0.1:8080/2016/jy/ok1/XII/a%20b.m4a";

ResponseHead headOf(const std::string& text)
{
    ResponseHead head;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first)
            head.status = statusOfLine(line);
        else
            addFieldLine(head, line);
        first = false;
        at = end + 1;
    }
    return head;
}

// A plain name (local text): one entry of a folder, not hidden, not read as an option, and
// short enough for the side files and a numbered form. Checked in the file system's UTF-8,
// where a GBK character's second byte cannot pass for "\\".
void checkPlainName(const std::string& name)
{
    const std::string onDisk = tb::text::localToUtf8(name);
    FUZZ_CHECK(!onDisk.empty() && onDisk != "." && onDisk != "..");
    FUZZ_CHECK(onDisk.front() != '.' && onDisk.front() != '-' && onDisk.front() != ' ');
    for (const char c : onDisk) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F);
    }
    FUZZ_CHECK(onDisk.size() <= kMaxServerNameBytes);
}

// The name a server proposes (UTF-8) as the engine stores it: reduced to a plain name in
// local text, joined to the folder and turned into the file system's form. It must stay one
// entry of the folder.
void checkStoredName(const std::string& proposed)
{
    const std::string folder = "/folder/";
    const std::string path = folder + plainFileName(proposed);
    FUZZ_CHECK(path.rfind(folder, 0) == 0);
    checkPlainName(path.substr(folder.size()));
    const std::string onDisk = fileSystemPath(path);
    FUZZ_CHECK(onDisk.rfind(folder, 0) == 0);
    const std::string entry = onDisk.substr(folder.size());
    FUZZ_CHECK(!entry.empty() && entry != "." && entry != ".." && entry.find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ResponseHead head = headOf(std::string(reinterpret_cast<const char*>(data), size));
    if (const auto length = contentLength(head))
        FUZZ_CHECK(*length >= 0);
    if (const auto range = contentRange(head)) {
        FUZZ_CHECK(range->first >= 0 && range->first <= range->last);
        FUZZ_CHECK(!range->total || *range->total >= 0);
    }
    if (const auto total = unsatisfiedRangeTotal(head))
        FUZZ_CHECK(*total >= 0);

    if (const auto location = head.field("Location")) {
        const std::string target = resolveLocation(kAnsweringAddress, *location);
        if (!target.empty()) {
            const auto address = parseAddress(target);
            FUZZ_CHECK(address && address->isHttp());
            wireUrl(*address);
            defaultReferer(target);
            checkStoredName(lastAddressPart(target));
        }
        if (const auto address = parseAddress(*location))
            resolveLocation(wireUrl(*address), *location);
    }

    const std::string proposed = dispositionFileName(head.field("Content-Disposition").value_or(""));
    const std::string name = plainFileName(proposed);
    checkStoredName(proposed);
    const std::string numbered = nextNumberedPath("/folder/" + name);
    FUZZ_CHECK(numbered.empty() || numbered.rfind("/folder/", 0) == 0);
    return 0;
}
