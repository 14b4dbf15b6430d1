#pragma once
// The audio of a song file as a walk over its pieces, one format's layout at a time (used by
// audio_payload.cpp). A walk reads what it needs as it goes, so it holds a few buffers at most,
// whatever the file's size, and checks every size it meets against the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "downloads/tagging/audio_format.h"

namespace tb::downloads {

// Reads of one open file that mostly go forward, through a window of its bytes.
class FileReader {
public:
    static constexpr std::size_t kWindowBytes = 128 * 1024;

    FileReader(int fd, std::uint64_t size);

    std::uint64_t size() const { return m_size; }
    // The count bytes at offset (count at most kWindowBytes), valid until the next call;
    // nothing when they reach past the end or a read fails.
    std::optional<std::string_view> view(std::uint64_t offset, std::size_t count);
    // The count bytes at offset into out; false when they reach past the end or a read fails.
    bool read(std::uint64_t offset, char* out, std::size_t count);

private:
    int m_fd;
    std::uint64_t m_size;
    std::vector<char> m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowBytes = 0;
};

// One piece of the audio: bytes of the file, after one byte of its own for an Ogg segment (the
// segment's lacing value, which says where a packet ends).
struct AudioPiece {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint8_t> lacing;
};

// The pieces of a file's audio, in order.
class PieceWalker {
public:
    virtual ~PieceWalker() = default;
    // The next piece; nothing at the end of the file, or where its layout stops holding what
    // it claims (then broken()).
    virtual std::optional<AudioPiece> next() = 0;
    bool broken() const { return m_broken; }

protected:
    std::nullopt_t fail()
    {
        m_broken = true;
        return std::nullopt;
    }

private:
    bool m_broken = false;
};

// The walk over file read as format (never Unknown: that walk is broken at once). file must
// outlive the walk.
std::unique_ptr<PieceWalker> audioPieces(FileReader& file, AudioFormat format);

// The Ogg Vorbis or Opus walk (ogg_pieces.cpp).
std::unique_ptr<PieceWalker> oggAudioPieces(FileReader& file, AudioFormat format);

std::uint32_t littleEndian32(std::string_view bytes);
std::uint64_t bigEndian(std::string_view bytes);

}  // namespace tb::downloads
