#pragma once
// How long the texts that reach the queue from outside may be, and the one cut that holds
// them to it. Titles, uploaders and dates come from the site (through the list or a follow
// check), from the queue's database and from the tags; templates, folders and keywords from
// the settings file and the windows. Each is cut where it enters, so whatever a page or a file
// holds, the work done on it later (naming, tagging, storing) stays small.

#include <QString>
#include <cstddef>

namespace tb::downloads::queue {

// A song's title, uploader or date, a followed keyword or uploader, a found song's rule: far
// more than any real one, and enough for a file name (239 bytes) and every tag.
inline constexpr std::size_t kMostFieldBytes = 2048;
// An address kept with a song (its page): the engine's own limit for the addresses it keeps.
inline constexpr std::size_t kMostAddressBytes = 8192;
// A name template or a folder: more than the longest path the system takes (PATH_MAX), so
// that a longer one could never give a path.
inline constexpr std::size_t kMostPathBytes = 4096;

// text cut to at most maxBytes of UTF-8, at a character boundary (text/bounded_text.h); only
// the start of a long text is looked at.
QString boundedText(const QString& text, std::size_t maxBytes);

}  // namespace tb::downloads::queue
