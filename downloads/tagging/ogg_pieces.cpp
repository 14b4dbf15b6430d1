// The audio of an Ogg Vorbis or Opus file: its pages walked one at a time, the segments of the
// header packets skipped, every later segment a piece with its lacing value, so that two
// files compare equal exactly when they carry the same audio packets, however the pages that
// carry them are cut.

#include "downloads/tagging/audio_pieces.h"

#include <array>
#include <span>
#include <string_view>

namespace tb::downloads {
namespace {

constexpr std::size_t kPageHeadBytes = 27;
constexpr std::uint8_t kContinuedPacket = 0x01;
constexpr std::uint8_t kFirstPage = 0x02;
constexpr std::uint8_t kLongestLacing = 255;  // a segment of 255 bytes leaves its packet open

constexpr std::array<std::string_view, 3> kVorbisHeaders = {"\x01vorbis", "\x03vorbis", "\x05vorbis"};
constexpr std::array<std::string_view, 2> kOpusHeaders = {"OpusHead", "OpusTags"};

class OggPieces final : public PieceWalker {
public:
    OggPieces(FileReader& file, AudioFormat format) : m_file(file)
    {
        if (format == AudioFormat::OggVorbis)
            m_headers = {kVorbisHeaders.begin(), kVorbisHeaders.size()};
        else
            m_headers = {kOpusHeaders.begin(), kOpusHeaders.size()};
    }

    std::optional<AudioPiece> next() override
    {
        while (!broken()) {
            if (m_segment == m_segments) {
                if (m_nextPage == m_file.size())  // a stream cut before its header packets end is no song
                    return m_packets < m_headers.size() ? fail() : std::nullopt;
                if (!loadPage())
                    return fail();
                continue;
            }
            const std::uint8_t lacing = m_lacing[m_segment++];
            const std::uint64_t at = m_segmentAt;
            m_segmentAt += lacing;
            const bool packetStarts = !m_packetOpen;
            m_packetOpen = lacing == kLongestLacing;
            if (m_packets >= m_headers.size())
                return AudioPiece{at, lacing, lacing};
            if (packetStarts && !headerStartsRight(at, lacing))
                return fail();
            m_packets += m_packetOpen ? 0 : 1;
        }
        return std::nullopt;
    }

private:
    // A header packet opens with its own signature ("\x03vorbis" for the comments).
    bool headerStartsRight(std::uint64_t at, std::uint8_t lacing)
    {
        const std::string_view signature = m_headers[m_packets];
        if (lacing < signature.size())
            return false;
        const std::optional<std::string_view> start = m_file.view(at, signature.size());
        return start && *start == signature;
    }

    // The page at m_nextPage: within the file, of the one stream that began on the first page,
    // and continuing a packet exactly when the page before left one open.
    bool loadPage()
    {
        const std::uint64_t at = m_nextPage;
        const std::optional<std::string_view> head = m_file.view(at, kPageHeadBytes);
        if (!head || !head->starts_with("OggS") || (*head)[4] != 0)
            return false;
        const auto flags = static_cast<std::uint8_t>((*head)[5]);
        const std::uint32_t serial = littleEndian32(head->substr(14, 4));
        m_segments = static_cast<std::uint8_t>((*head)[26]);
        const bool first = at == 0;
        if (first != ((flags & kFirstPage) != 0) || (!first && serial != m_serial))
            return false;
        m_serial = serial;
        if (((flags & kContinuedPacket) != 0) != m_packetOpen)
            return false;
        const std::optional<std::string_view> table = m_file.view(at + kPageHeadBytes, m_segments);
        if (!table)
            return false;
        std::uint64_t bodyBytes = 0;
        for (std::size_t i = 0; i < m_segments; ++i) {
            m_lacing[i] = static_cast<std::uint8_t>((*table)[i]);
            bodyBytes += m_lacing[i];
        }
        const std::uint64_t body = at + kPageHeadBytes + m_segments;
        if (bodyBytes > m_file.size() - body)
            return false;
        m_segment = 0;
        m_segmentAt = body;
        m_nextPage = body + bodyBytes;
        return true;
    }

    FileReader& m_file;
    std::span<const std::string_view> m_headers;
    std::uint64_t m_nextPage = 0;
    std::array<std::uint8_t, 255> m_lacing{};
    std::size_t m_segments = 0;
    std::size_t m_segment = 0;
    std::uint64_t m_segmentAt = 0;
    bool m_packetOpen = false;  // the last segment read left its packet unfinished
    std::size_t m_packets = 0;  // header packets finished so far
    std::uint32_t m_serial = 0;
};

}  // namespace

std::unique_ptr<PieceWalker> oggAudioPieces(FileReader& file, AudioFormat format)
{
    return std::make_unique<OggPieces>(file, format);
}

}  // namespace tb::downloads
