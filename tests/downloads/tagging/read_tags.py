#!/usr/bin/python3
"""Reads song files' tags with mutagen, another program's reader, for the tests that check
what Tunebasket wrote. Run with /usr/bin/python3 (Debian's python3-mutagen).

    read_tags.py FILE...

Prints one block of key=value lines per file, a blank line after each block:
  format    MP4, MP3, FLAC, OggVorbis, OggOpus, WAVE, or unknown
  title, artist, date, comment, uploader   (empty when the file has no such tag)
  audio     sha256 of the audio alone, independent of tags and of where they sit: the MP4
            samples as the sample tables place them, the MPEG frames between the tags, the
            FLAC frames after the metadata blocks, the Ogg packets after the stream headers,
            the WAVE data chunk;
            for an unknown format, of the whole file
Exits 1 when a file cannot be read.
"""

import hashlib
import io
import struct
import sys

import mutagen
from mutagen.flac import FLAC
from mutagen.mp3 import MP3
from mutagen.mp4 import MP4
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.ogg import OggPage
from mutagen.wave import WAVE

FIELDS = ("title", "artist", "date", "comment", "uploader")


def mp4_tags(tags):
    def text(key):
        values = tags.get(key, []) if tags else []
        return "".join(v.decode("utf-8") if isinstance(v, bytes) else str(v) for v in values[:1])
    return {"title": text("\xa9nam"), "artist": text("\xa9ART"), "date": text("\xa9day"),
            "comment": text("\xa9cmt"), "uploader": text("----:com.apple.iTunes:UPLOADER")}


def id3_tags(tags):
    def text(key):
        frame = tags.get(key) if tags else None
        return str(frame.text[0]) if frame and frame.text else ""
    comments = [f for f in (tags.getall("COMM") if tags else []) if f.desc == ""]
    return {"title": text("TIT2"), "artist": text("TPE1"), "date": text("TDRC"),
            "comment": str(comments[0].text[0]) if comments else "", "uploader": text("TXXX:UPLOADER")}


def xiph_tags(tags):
    def text(key):
        values = tags.get(key, []) if tags else []
        return values[0] if values else ""
    return {field: text(field) for field in FIELDS}


def boxes(data, start, end):
    """(type, body start, body end) of the MP4 boxes in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        if size < head:
            raise ValueError("broken MP4 box")
        yield kind, at + head, at + size
        at += size


def child(data, parent, kind):
    for found in boxes(data, parent[1], parent[2]):
        if found[0] == kind:
            return found
    return None


def mp4_audio(data):
    """The samples of the first sound track, found through stsz, stsc and stco/co64: a tag
    write that moves the media without mending the offsets changes this."""
    moov = [b for b in boxes(data, 0, len(data)) if b[0] == b"moov"][0]
    for trak in boxes(data, moov[1], moov[2]):
        if trak[0] != b"trak":
            continue
        mdia = child(data, trak, b"mdia")
        if data[child(data, mdia, b"hdlr")[1] + 8:][:4] != b"soun":
            continue
        stbl = child(data, child(data, mdia, b"minf"), b"stbl")
        body = lambda kind: data[child(data, stbl, kind)[1] + 4:child(data, stbl, kind)[2]]  # after version, flags
        fixed, count = struct.unpack(">II", body(b"stsz")[:8])
        sizes = [fixed] * count if fixed else struct.unpack(">%dI" % count, body(b"stsz")[8:8 + 4 * count])
        stsc = body(b"stsc")
        runs = [struct.unpack(">III", stsc[4 + 12 * i:16 + 12 * i]) for i in range(struct.unpack(">I", stsc[:4])[0])]
        wide = child(data, stbl, b"co64") is not None
        co = body(b"co64" if wide else b"stco")
        offsets = struct.unpack(">%d%s" % (struct.unpack(">I", co[:4])[0], "Q" if wide else "I"), co[4:])
        digest, sample = hashlib.sha256(), 0
        for chunk, offset in enumerate(offsets, 1):
            for _ in range([r for r in runs if r[0] <= chunk][-1][1]):
                digest.update(data[offset:offset + sizes[sample]])
                offset += sizes[sample]
                sample += 1
        if sample != count:
            raise ValueError("the sample tables do not add up")
        return digest.hexdigest()
    raise ValueError("no sound track")


def mp3_audio(data):
    start = 0
    if data[:3] == b"ID3":
        size = 0
        for byte in data[6:10]:
            size = (size << 7) | byte
        start = 10 + size + (10 if data[5] & 0x10 else 0)
    end = len(data) - (128 if data[-128:-125] == b"TAG" else 0)
    return hashlib.sha256(data[start:end]).hexdigest()


def flac_audio(data):
    at = data.find(b"fLaC") + 4
    while True:
        last, length = data[at] & 0x80, int.from_bytes(data[at + 1:at + 4], "big")
        at += 4 + length
        if last:
            return hashlib.sha256(data[at:]).hexdigest()


def ogg_audio(data, header_packets):
    stream = io.BytesIO(data)
    packets, pending = [], b""
    while stream.tell() < len(data):
        page = OggPage(stream)
        for i, packet in enumerate(page.packets):
            pending += packet
            if i < len(page.packets) - 1 or page.complete:
                packets.append(pending)
                pending = b""
    digest = hashlib.sha256()
    for packet in packets[header_packets:]:
        digest.update(struct.pack(">I", len(packet)) + packet)
    return digest.hexdigest()


def wave_audio(data):
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"data":
            return hashlib.sha256(data[at + 8:at + 8 + size]).hexdigest()
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    song = mutagen.File(path)
    if isinstance(song, MP4):
        return "MP4", mp4_tags(song.tags), mp4_audio(data)
    if isinstance(song, MP3):
        return "MP3", id3_tags(song.tags), mp3_audio(data)
    if isinstance(song, FLAC):
        return "FLAC", xiph_tags(song.tags), flac_audio(data)
    if isinstance(song, OggVorbis):
        return "OggVorbis", xiph_tags(song.tags), ogg_audio(data, 3)
    if isinstance(song, OggOpus):
        return "OggOpus", xiph_tags(song.tags), ogg_audio(data, 2)
    if isinstance(song, WAVE):
        return "WAVE", id3_tags(song.tags), wave_audio(data)
    return "unknown", dict.fromkeys(FIELDS, ""), hashlib.sha256(data).hexdigest()


def main(paths):
    for path in paths:
        try:
            song_format, tags, audio = describe(path)
        except Exception as error:  # mutagen raises many kinds for a broken file
            print("%s: %s" % (path, error), file=sys.stderr)
            return 1
        print("format=" + song_format)
        for field in FIELDS:
            print("%s=%s" % (field, tags[field].replace("\n", " ")))
        print("audio=" + audio)
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
