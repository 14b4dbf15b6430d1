/*
 * Reads each file's audio through a PieceWalker and FileReader as one byte stream. AudioBytes
 * joins the pieces and puts an Ogg lacing byte before its segment. compareAudio fills equal
 * buffers from both streams in step and compares them, and audioLayoutHolds walks every piece only
 * to see whether the walker breaks.
 */
#include "downloads/tagging/audio_payload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloads/tagging/audio_pieces.h"
#include "downloads/tagging/mp4_layout.h"

namespace tb::downloads {
namespace {

constexpr std::size_t kCompareBytes = 64 * 1024;

std::optional<std::uint64_t> sizeOf(int fd)
{
    struct stat status {};
    // Only a regular file with a non-negative size is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// A file's audio as one stream of bytes: its pieces in order, an Ogg segment's lacing value
// ahead of the segment's bytes.
class AudioBytes {
public:
    // m_file is declared before m_pieces, so it is built first and audioPieces gets a constructed
    // reader.
    AudioBytes(int fd, std::uint64_t size, AudioFormat format) : m_file(fd, size), m_pieces(audioPieces(m_file, format)) {}

    // The next bytes, as many as fit in out and fewer only at the end of the audio; nothing
    // when the layout stops holding or a read fails.
    std::optional<std::size_t> fill(char* out, std::size_t capacity)
    {
        std::size_t filled = 0;
        while (filled < capacity) {
            // Moves on when there is no piece yet, or when the current one is fully given out with
            // its lacing byte already sent.
            if (!m_piece || (m_done == m_piece->size && !m_piece->lacing)) {
                m_piece = m_pieces->next();
                m_done = 0;
                if (!m_piece)
                    return m_pieces->broken() ? std::nullopt : std::optional(filled);
                continue;
            }
            // A piece's lacing byte goes out before any of its bytes.
            if (m_piece->lacing) {
                out[filled++] = static_cast<char>(*m_piece->lacing);
                m_piece->lacing.reset();
                continue;
            }
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(capacity - filled, m_piece->size - m_done));
            if (!m_file.read(m_piece->offset + m_done, out + filled, count))
                return std::nullopt;
            filled += count;
            m_done += count;
        }
        return filled;
    }

private:
    FileReader m_file;
    std::unique_ptr<PieceWalker> m_pieces;
    std::optional<AudioPiece> m_piece;
    std::uint64_t m_done = 0;  // bytes of m_piece given out
};

}  // namespace

std::optional<AudioFormat> audioFormatOfFile(int fd)
{
    const std::optional<std::string> head = readBytesAt(fd, 0, kAudioFormatProbeBytes);
    if (!head)
        return std::nullopt;
    // An ID3v2 tag may stand in front of fLaC, so the bytes behind the tag are probed. If they are
    // not FLAC, the head decides.
    if (const std::size_t id3Size = id3v2TagSize(*head); id3Size > 0) {
        const std::optional<std::string> behind = readBytesAt(fd, id3Size, kAudioFormatProbeBytes);
        if (behind && audioFormatOf(*behind) == AudioFormat::Flac)
            return AudioFormat::Flac;
    }
    return audioFormatOf(*head);
}

bool audioLayoutHolds(int fd, AudioFormat format)
{
    const std::optional<std::uint64_t> size = sizeOf(fd);
    if (!size)
        return false;
    FileReader file(fd, *size);
    const std::unique_ptr<PieceWalker> pieces = audioPieces(file, format);
    // The pieces are walked only so the walker can check the whole layout.
    while (pieces->next()) {
    }
    return !pieces->broken();
}

AudioMatch compareAudio(int servedFd, int resultFd, AudioFormat format)
{
    const std::optional<std::uint64_t> servedSize = sizeOf(servedFd);
    const std::optional<std::uint64_t> resultSize = sizeOf(resultFd);
    if (!servedSize || !resultSize)
        return AudioMatch::Unreadable;
    AudioBytes served(servedFd, *servedSize, format);
    AudioBytes result(resultFd, *resultSize, format);
    std::vector<char> servedBytes(kCompareBytes);
    std::vector<char> resultBytes(kCompareBytes);
    // Each fill returns a full buffer except at the end, so equal audio gives equal counts at
    // every step. For 100 KiB, that is 64 KiB, then 36 KiB, then 0, which is Same.
    for (;;) {
        const std::optional<std::size_t> servedCount = served.fill(servedBytes.data(), servedBytes.size());
        const std::optional<std::size_t> resultCount = result.fill(resultBytes.data(), resultBytes.size());
        // A failed read on either side wins over a difference.
        if (!servedCount || !resultCount)
            return AudioMatch::Unreadable;
        if (*servedCount != *resultCount || std::memcmp(servedBytes.data(), resultBytes.data(), *servedCount) != 0)
            return AudioMatch::Different;
        if (*servedCount == 0)
            return AudioMatch::Same;
    }
}

}  // namespace tb::downloads
