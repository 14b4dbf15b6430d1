/*
 * Tells a song's container from its first bytes by fixed signatures. It checks MP4's ftyp, FLAC,
 * Ogg, where the first packet names the codec, and RIFF WAVE, then finally ID3v2 or a bare MPEG
 * frame header. id3v2TagSize and isMpegFrameHeader are also used on their own by the layout
 * checks.
 */
#include "downloads/tagging/audio_format.h"

#include <algorithm>
#include <cstdint>

namespace tb::downloads {
namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// The first packet of an Ogg stream starts right after the first page's segment table.
AudioFormat oggCodecOf(std::string_view bytes)
{
    constexpr std::size_t kPageHeaderBytes = 27;
    if (bytes.size() < kPageHeaderBytes)
        return AudioFormat::Unknown;
    // The page header is 27 bytes, and byte 26 counts the segment table's entries. With one
    // segment, the packet starts at 28. min leaves an empty view when the probe is shorter.
    const std::string_view packet = bytes.substr(std::min(bytes.size(), kPageHeaderBytes + byteAt(bytes, 26)));
    if (packet.starts_with("\x01vorbis"))
        return AudioFormat::OggVorbis;
    if (packet.starts_with("OpusHead"))
        return AudioFormat::OggOpus;
    return AudioFormat::Unknown;
}

}  // namespace

bool isMpegFrameHeader(std::string_view bytes)
{
    if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || (byteAt(bytes, 1) & 0xE0) != 0xE0)
        return false;
    // A frame is refused when a field holds a reserved value: version 1, layer 0, bit rate 15 or
    // sample rate 3.
    const int version = (byteAt(bytes, 1) >> 3) & 3;
    const int layer = (byteAt(bytes, 1) >> 1) & 3;
    const int bitRate = byteAt(bytes, 2) >> 4;
    const int sampleRate = (byteAt(bytes, 2) >> 2) & 3;
    return version != 1 && layer != 0 && bitRate != 15 && sampleRate != 3;
}

std::size_t id3v2TagSize(std::string_view firstBytes)
{
    constexpr std::size_t kHeaderBytes = 10;
    if (firstBytes.size() < kHeaderBytes || !firstBytes.starts_with("ID3"))
        return 0;
    std::size_t size = 0;
    // Bytes 6 to 9 give 28 bits of size. For example, 00 00 02 01 gives 2 * 128 + 1 = 257, so the
    // tag spans 267 bytes.
    for (std::size_t i = 6; i < kHeaderBytes; ++i) {
        if (byteAt(firstBytes, i) & 0x80)  // sizes are "synchsafe": seven bits a byte
            return 0;
        size = (size << 7) | byteAt(firstBytes, i);
    }
    // Flag bit 0x10 in byte 5 adds a 10-byte footer.
    const bool footer = byteAt(firstBytes, 5) & 0x10;
    return kHeaderBytes + size + (footer ? kHeaderBytes : 0);
}

AudioFormat audioFormatOf(std::string_view firstBytes)
{
    if (firstBytes.size() >= 8 && firstBytes.substr(4, 4) == "ftyp")
        return AudioFormat::Mp4;
    if (firstBytes.starts_with("fLaC"))
        return AudioFormat::Flac;
    if (firstBytes.starts_with("OggS"))
        return oggCodecOf(firstBytes);
    if (firstBytes.starts_with("RIFF") && firstBytes.size() >= 12 && firstBytes.substr(8, 4) == "WAVE")
        return AudioFormat::Wav;
    // The MPEG test comes last because its sync check is the loosest of all the signatures.
    if (id3v2TagSize(firstBytes) > 0 || isMpegFrameHeader(firstBytes))
        return AudioFormat::Mpeg;
    return AudioFormat::Unknown;
}

}  // namespace tb::downloads
