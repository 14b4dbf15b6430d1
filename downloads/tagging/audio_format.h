#pragma once

#include <cstddef>
#include <string_view>

namespace tb::downloads {

// The containers whose tags a finished song gets, told apart by their first bytes.
enum class AudioFormat { Mp4, Mpeg, Flac, OggVorbis, OggOpus, Wav, Unknown };

// How many first bytes audioFormatOf needs to tell every format apart.
constexpr std::size_t kAudioFormatProbeBytes = 64;

// The format of a file that starts with firstBytes (kAudioFormatProbeBytes of them, fewer
// for a shorter file): an MP4 `ftyp` box, an ID3v2 tag or an MPEG audio frame header, `fLaC`,
// an Ogg page whose first packet opens a Vorbis or Opus stream, or a RIFF WAVE header.
// Anything else is Unknown,
// also raw AAC (ADTS) and Ogg streams of other codecs.
AudioFormat audioFormatOf(std::string_view firstBytes);

// The size of the ID3v2 tag firstBytes start with (header, body and footer), 0 without one.
// A FLAC file may carry such a tag ahead of its `fLaC`: what follows it tells the format.
std::size_t id3v2TagSize(std::string_view firstBytes);

// Whether bytes start with an MPEG-1/2/2.5 audio frame header of layer I, II or III: eleven
// sync bits, and version, layer, bit rate and sample rate fields that are not reserved. ADTS
// (AAC) has layer 0.
bool isMpegFrameHeader(std::string_view bytes);

}  // namespace tb::downloads
