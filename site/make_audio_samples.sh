#!/usr/bin/env bash
# Makes the small song files the fixture site serves under the `audio` fault (site/audio/):
# four seconds of a two-note tune in each container the queue writes tags into, and song.bin,
# bytes of no audio format. Run once by a developer (needs ffmpeg); the results are committed,
# so tests and CI never need ffmpeg. Every output is the same on every run of the same ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/audio"

tune="sine=frequency=440:duration=2:sample_rate=22050,aformat=channel_layouts=mono[a];"
tune+="sine=frequency=659.25:duration=2:sample_rate=22050,aformat=channel_layouts=mono[b];"
tune+="[a][b]concat=n=2:v=0:a=1,volume=0.5"

encode() {
  local out=$1
  shift
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$tune" -map_metadata -1 \
    -fflags +bitexact -flags:a +bitexact "$@" "$out"
}

# The moov box ahead of the audio, as files made for playing while they download are: writing
# tags then has to move the audio and mend the chunk offsets.
encode song.m4a -c:a aac -b:a 32k -movflags +faststart
encode song.mp3 -c:a libmp3lame -b:a 32k
encode song.flac -c:a flac -ar 8000 -sample_fmt s16
encode song.ogg -c:a libvorbis -q:a 0
encode song.opus -c:a libopus -b:a 16k
# What the demo site serves: the player plays WAV everywhere.
encode song.wav -c:a pcm_u8 -ar 8000

# 100 KiB of a fixed pseudo-random sequence: no container starts like it.
/usr/bin/python3 - <<'PY'
import random
data = random.Random(22).randbytes(100 * 1024)
open("song.bin", "wb").write(b"TBNOAUDIO" + data)
PY
ls -l
