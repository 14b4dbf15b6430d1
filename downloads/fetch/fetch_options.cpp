/*
 * Turns tunebasket-fetch's arguments into Options, or into the exit status that ends the command
 * at once. getopt_long reads the flags, and readNumber or parseByteRate checks each value. The
 * arguments left over are URL LOCAL_PATH pairs, and each becomes an Item through itemFor. Each -i
 * list is then read by readList, in the order given, and its lines are added after the pairs.
 * refuseRepeatedFiles then looks at the whole list. A single file's fault ends the command here;
 * when there are several files, each fault stays on its Item and is reported with the rest.
 */
#include "downloads/fetch/fetch_options.h"

#include "downloads/engine/bandwidth_limit.h"
#include "downloads/fetch/fetch_names.h"
#include "text/charset.h"

#include <getopt.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tb::downloads::fetch {
namespace {

// The full help that -h prints to standard output; nothing else in this file reads it.
constexpr char kHelp[] = R"(Usage: tunebasket-fetch [OPTION]... URL LOCAL_PATH
  or:  tunebasket-fetch [OPTION]... [-i LIST] [URL LOCAL_PATH]...
Download the file at URL (http or https) into LOCAL_PATH over several HTTP range
connections at once.

Several files (several URL LOCAL_PATH pairs, or -i) are fetched one after another, or
N at once with -j N, in one process: the next file from the same server goes over the
connections the ones before left open. Each file keeps its own control record; a
file that fails does not stop the others. At the end a line on standard error says
"N ok, M failed: ..." naming the failed ones (", K saved under another name" after
"failed" when files were numbered because another line took their name), and the exit
status is the highest of the files' (0 when all are complete).

While it runs, a control record LOCAL_PATH.tbrecord beside the partial file says which
bytes have arrived. After Ctrl-C, a kill, a crash or a failure, the partial file and the
record stay, and --continue fetches only the bytes still missing. A complete download
removes its record, and so does a failed one that the server showed nothing could
continue: it ignores ranges, answers them with bytes or a size that do not fit the file,
or its answers kept ending short. A server that stalls, goes away or answers with an
error leaves the partial file and its record for --continue.

Options:
  -c, --continue        continue from the partial file and control record of an earlier
                        run for the same URL; every range request carries If-Range with
                        the server's ETag (or Last-Modified), and when the file on the
                        server has changed the download starts over from byte 0 (said on
                        standard error). Without any ETag or Last-Modified only the size
                        shows it is the same file, and standard error says the check is
                        weak. With no record there, downloads afresh, except
                        when a file is already under the final name: the
                        server is asked for the bytes after its length, and
                        when its file is exactly that long the command says
                        the file is already complete and exits 0 without
                        fetching anything; when its file is of another length
                        the local file is kept and the download is saved
                        under a numbered name, as without --continue.
  -n, --connections=N   use N connections at once (default 5)
      --limit=BYTES     limit each download to BYTES per second (default 0: none)
      --limit-rate=RATE limit all downloads together to RATE bytes per second: a
                        number, or one with k, m or g (1024-based) as in 500k or 2m
                        (default 0: none); the files fetched at once with -j share it
                        equally, and one that needs less leaves the rest to the others
      --retries=N       retry a connection N times in a row when it brings nothing new,
                        waiting 0.2 s, then twice as long each time up to 5 s (default 5);
                        a host that refuses the first connection, or an error answer to
                        the first request, ends the download at once; a 429 or 503
                        answer ("busy") ends only that try: the connection waits for the
                        server's Retry-After (seconds or a date, at most 10 minutes) or
                        the backoff, and asks again (event 20 with --events)
  -i, --input-file=LIST read the files from LIST ("-": standard input), one
                        "URL [LOCAL_PATH]" a line; without LOCAL_PATH the file goes into
                        the current folder under the server's name; blank lines and lines
                        starting with "#" are skipped; a line that is no address fails
                        (exit status 64) and is named by its number in the summary;
                        a line whose LOCAL_PATH names the same file as an earlier
                        line is not fetched, and a file the server names after one
                        an earlier line took is saved under a numbered name: either
                        way the summary names the line and says so (exit status 13)
  -j, --jobs=N          fetch N files at once (default 1)
      --host-connections=K
                        open at most K connections at once to one server (1..64,
                        default 8), shared by all the files being fetched; a connection
                        beyond them waits until one is free (event 21 with --events),
                        and an idle connection kept for the next file is closed first
                        to make room
      --events          print every engine event on standard output, one line each:
                        "event CODE FIRST SECOND THIRD" (event 3: "event 3 TASK SIZE PATH";
                        event 20: "event 20 CONNECTION STATUS WAIT_MS", a busy answer;
                        event 21: "event 21 CONNECTION K 0", a connection waits for one
                        of the K connections to its server)
  -h, --help            show this help and exit
  -V, --version         show the version and exit

A LOCAL_PATH ending in "/" names a folder: the file is named by the server's
Content-Disposition or the end of the address, cleaned as the queue cleans song names (no
leading dots or "-", no control or escape characters, "/" and the characters drawn like it
as "_", white space runs as one space; "download" when nothing is left) and cut at a
character to 235 bytes, keeping its extension. An existing file is never replaced: the
download is saved under the next free numbered name ("song(1).m4a"). Files are named in
GBK, as the program's windows name them: a LOCAL_PATH with a character GBK cannot write
(an emoji, say) is refused. So is, before anything is fetched, a LOCAL_PATH whose file
name is longer than 239 bytes (UTF-8): the partial file NAME.XXXXXX.part and the control
record's temporary NAME.tbrecord.XXXXXX beside it must stay within the file system's 255.

Without --continue, a control record already beside LOCAL_PATH makes the command refuse
with a hint and touch nothing. A record made for another address is never used: the
command refuses it also with --continue.

On a terminal, standard error shows a progress line. SIGINT (Ctrl-C) or SIGTERM stops the
connections within about a second, keeps the partial file and its record, and prints how
many bytes had arrived.

Exit status:
  0     the file is complete under its final name (with --continue: also when it
        already was)
  2     the server could not be reached
  3     the server answered with an error (or a bad redirect)
  4     the server did not say how long the file is
  5     the local file could not be created or written (or is in use by another run)
  6     no free file name was left
  7     the file could not be received completely
  8     the local path is longer than 259 bytes
  9     the address is not http or https
  10    the server sent a web page (an error page, say) in place of the file
  11    the server kept answering 429 or 503 (busy) until the retries were used up
  12    the file name of LOCAL_PATH is longer than 239 bytes, leaving no room for the
        partial file and control record beside it (nothing was fetched)
  13    another line of the list names the same file: this one was not fetched, or
        the server named it after a file an earlier line took and it was saved under
        a numbered name
  64    wrong usage
  65    the address is not accepted
  73    a control record is already beside LOCAL_PATH (see --continue)
  130   stopped by SIGINT (partial file and record kept)
  143   stopped by SIGTERM (partial file and record kept)

Examples:
  tunebasket-fetch http://127.0.0.1:8080/song.m4a /tmp/song.m4a
  tunebasket-fetch -c http://127.0.0.1:8080/song.m4a /tmp/song.m4a
      (after the first run was stopped: fetches only the missing bytes)
  tunebasket-fetch -j 3 -i songs.txt
  tunebasket-fetch -c -j 3 -i songs.txt
      (after Ctrl-C: continues every partial file, skips the complete ones)
  tunebasket-fetch --limit-rate 500k -j 3 -i songs.txt
      (three files at once, at most 500 KiB/s all together)
)";

// Reads a whole number from least up to 2^31 - 1 into target; false (target untouched) for
// anything else.
bool readNumber(const char* text, long least, int& target)
{
    // strtol sets end to the first character it did not use, which is what the checks below rely
    // on.
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Refuses text with no digits (end == text), text with something after the number ("5x" leaves
    // *end on 'x'), and values outside least..2^31-1. For example, "0" fails for -n, where least
    // is 1, but passes for --retries, where least is 0.
    if (end == text || *end != '\0' || value < least || value > 0x7fffffff)
        return false;
    // The upper bound checked above is what makes this narrowing to int lossless.
    target = static_cast<int>(value);
    return true;
}

// The path in local text for the engine; an empty fault when it can be written.
Item itemFor(std::string url, std::string localPath, int line)
{
    // engineLocalPath and fault start empty, and faultStatus keeps the struct's default
    // kUsageError (64). A path that fails the GBK conversion below therefore fails with status 64.
    Item item{std::move(url), std::move(localPath), {}, line, {}};
    // The engine names files in local text; a name it cannot write would be saved under
    // another one ("?" in place of the character), so it is refused here.
    if (auto local = tb::text::utf8ToLocalExactly(item.localPath))
        item.engineLocalPath = std::move(*local);
    else
        item.fault = item.localPath + " cannot be written in GBK, the text the engine names files in: choose a path "
                                      "without those characters";
    // Refused here, before any request: the side files could not be made, and a record beside
    // such a name could not even be looked for.
    if (std::string refusal = sideFilesRefusal(item.localPath); item.fault.empty() && !refusal.empty()) {
        // This is reached only when the GBK conversion found no fault. The GBK message wins over
        // the length one, even though sideFilesRefusal has already been called in the if's
        // initializer.
        item.fault = std::move(refusal);
        item.faultStatus = kNameTooLong;
    }
    // An item is returned even when it has a fault; the caller decides whether that fault ends the
    // command or is only counted.
    return item;
}

// Strips spaces, tabs and carriage returns from both ends, so lists saved with CRLF line ends read
// the same. Text made only of these characters gives an empty string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // The length is last - first + 1. For " ab " that is first 1 and last 2, giving substr(1, 2),
    // which is "ab".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One "URL [LOCAL_PATH]" a line; blank lines and lines starting with "#" are skipped. Without
// a path the file goes into the current folder under the name the server gives.
bool readList(const char* path, std::vector<Item>& items)
{
    std::ifstream file;
    // The name "-" reads standard input in place of a file, and no file is opened for it.
    const bool fromStdin = std::string(path) == "-";
    if (!fromStdin) {
        file.open(path);
        if (!file) {
            // The message is printed here, so the caller marks the usage error as already
            // explained (saidWhy).
            std::fprintf(stderr, "%s: the list %s cannot be read\n", kName, path);
            return false;
        }
    }
    std::istream& in = fromStdin ? std::cin : file;
    // The count goes up for every line read, including blank and "#" lines, so an item's number is
    // its real line in the list.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // The address ends at the first space or tab. Without one, substr(0, npos) takes the whole
        // line as the address.
        const auto gap = line.find_first_of(" \t");
        const std::string url = line.substr(0, gap);
        // A line with no path gets "./", which is a folder path, so the server's name is used in
        // the current folder. Only the first gap splits the line, so "URL my song.m4a" gives the
        // path "my song.m4a".
        const std::string localPath = gap == std::string::npos ? "./" : trimmed(line.substr(gap));
        // itemFor runs even for a bad address. The check below then replaces any GBK or
        // name-length fault with the address fault and status 64.
        Item item = itemFor(url, localPath, number);
        // The only test of an address here is that "://" appears somewhere in it.
        if (url.find("://") == std::string::npos) {
            item.fault = "\"" + url + "\" is not an address";
            item.faultStatus = kUsageError;
        }
        // Faulty lines are kept too, so that the summary can count them as failed and name their
        // line.
        items.push_back(std::move(item));
    }
    return true;
}

}  // namespace

void printUsageHint()
{
    // Both %s take kName, so the hint names the command the same way as every other message.
    std::fprintf(stderr,
                 "usage: %s [-c] [-n CONNECTIONS] [--limit BYTES_PER_SECOND] [--limit-rate RATE] [--retries N] [--events] "
                 "[-j N] [--host-connections K] [-i LIST] [URL LOCAL_PATH]...\n"
                 "Try '%s --help' for more.\n",
                 kName, kName);
}

Parsed parseOptions(int argc, char** argv)
{
    // These values start at 256 so they cannot equal any short option character that getopt_long
    // returns.
    enum { kLimit = 256, kLimitRate, kEvents, kRetries, kHostConnections };
    // The all-zero entry at the end marks where the table stops for getopt_long.
    static const option kLong[] = {
        {"continue", no_argument, nullptr, 'c'},
        {"connections", required_argument, nullptr, 'n'},
        {"limit", required_argument, nullptr, kLimit},
        {"limit-rate", required_argument, nullptr, kLimitRate},
        {"events", no_argument, nullptr, kEvents},
        {"retries", required_argument, nullptr, kRetries},
        {"input-file", required_argument, nullptr, 'i'},
        {"jobs", required_argument, nullptr, 'j'},
        {"host-connections", required_argument, nullptr, kHostConnections},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int option = 0;
    // The lists are only collected while the flags are read. They are read after the pairs, so
    // items from the command line always come first.
    std::vector<const char*> lists;
    // For an unknown option or a missing argument, getopt_long returns '?', which falls to the
    // default case.
    while ((option = ::getopt_long(argc, argv, "cn:i:j:hV", kLong, nullptr)) != -1) {
        switch (option) {
        case 'c': options.continuing = true; break;
        case 'n':
            // A failed value gives no options and status 64, and the caller prints the usage hint.
            if (!readNumber(optarg, 1, options.connections))
                return {std::nullopt, kUsageError};
            break;
        case kLimit:
            if (!readNumber(optarg, 0, options.speedLimit))
                return {std::nullopt, kUsageError};
            break;
        case kLimitRate:
            // parseByteRate reads the number and its optional k, m or g suffix; an empty result is
            // a usage error.
            if (const auto rate = parseByteRate(optarg))
                options.bandwidthLimit = *rate;
            else
                return {std::nullopt, kUsageError};
            break;
        case kRetries:
            if (!readNumber(optarg, 0, options.retries))
                return {std::nullopt, kUsageError};
            break;
        // -i may be given more than once, and every list is read in turn.
        case 'i': lists.push_back(optarg); break;
        case 'j':
            if (!readNumber(optarg, 1, options.jobs))
                return {std::nullopt, kUsageError};
            break;
        case kHostConnections:
            // The value must be at least 1 and at most the engine's kMostHostConnections.
            if (!readNumber(optarg, 1, options.hostConnections) || options.hostConnections > tb::downloads::kMostHostConnections)
                return {std::nullopt, kUsageError};
            break;
        case kEvents: options.events = true; break;
        // Help and version end the command with status 0. Because options is empty, the caller
        // fetches nothing.
        case 'h': std::fputs(kHelp, stdout); return {std::nullopt, 0};
        case 'V': std::printf("%s (Tunebasket) %s\n", kName, TUNEBASKET_VERSION); return {std::nullopt, 0};
        default: return {std::nullopt, kUsageError};
        }
    }
    // optind is the first argument getopt_long left unread, which it may have moved there from
    // among the options. An odd count, such as a URL with no LOCAL_PATH, is a usage error. So is
    // no pair at all without -i.
    const int pairs = argc - optind;
    if (pairs % 2 != 0 || (pairs == 0 && lists.empty()))
        return {std::nullopt, kUsageError};
    for (int index = optind; index < argc; index += 2)
        options.items.push_back(itemFor(argv[index], argv[index + 1], 0));
    for (const char* list : lists) {
        if (!readList(list, options.items))
            return {std::nullopt, kUsageError, true};
    }
    // Any -i list, even one with a single line, turns on the summary. So do two or more pairs.
    options.several = !lists.empty() || options.items.size() > 1;
    // This runs only after every source has been read, so a list line repeating a command-line
    // path is caught too.
    refuseRepeatedFiles(options.items);
    // When several is false there was no list, and the pairs check guarantees exactly one item, so
    // front() is valid. Its fault is printed and its status returned, for example 12 for a name
    // that is too long.
    if (!options.several && !options.items.front().fault.empty()) {
        std::fprintf(stderr, "%s: %s\n", kName, options.items.front().fault.c_str());
        return {std::nullopt, options.items.front().faultStatus, true};
    }
    // With several files, faulty items are handed to the run, which reports them and goes on with
    // the others.
    return {options, 0};
}

}  // namespace tb::downloads::fetch
