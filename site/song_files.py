"""Song files under /2016/jy/ok1/XII/ for the fixture site: one deterministic file per address,
served with byte ranges and Content-Length, plus the faults the download engine's tests use.

serve(request) gets the fixture site's Request object (see fixture_site.Request).

Song-file faults (keys of request.faults; each may carry "path" like every fault):
  size            {"bytes": n}            the file is n bytes long instead of 200000..299999
  ignore_range    {}                      answers every request with the whole file (200)
  wrong_range     {"shift": n, "count": c} a 206 answer whose Content-Range and bytes start n
                                          bytes after the asked position (c answers, default all)
  drop            {"bytes": n, "count": c} cuts the first c file answers (default 1) after n
                                          body bytes
  trickle         {"bytes": n, "ms": t}   sends the body n bytes at a time, t ms apart
  disposition     {"value": text}         adds "Content-Disposition: <text>"
  lower_case      {}                      header names in lower case ("content-length: ...")
  html_page       {"bom": b, "content_type": t}
                                          a small HTML error page in place of the song, with a
                                          UTF-8 byte order mark when b is true, served as t
                                          (default "text/html; charset=utf-8"); with "size" it
                                          is padded to that many bytes, so that several
                                          connections share it
  audio           {"format": f, "patch": [[at, hex], ...], "cut": n}
                                          serves site/audio/song.<f> (m4a, mp3, flac, ogg, opus,
                                          wav, bin) as every song file, with its Content-Type;
                                          "patch" overwrites the bytes at each offset `at` with
                                          the hex bytes (a crafted file whose sizes lie), "cut"
                                          keeps only its first n bytes
  validators      {"etag": e, "last_modified": m, "version": v, "ignore_if_range": b}
                                          answers carry "ETag: <e>" and "Last-Modified: <m>"
                                          (each only when given); version v (default 1) is
                                          another file of the same size: its byte i is byte
                                          i + v - 1 of version 1. If-Range is honoured (a range
                                          whose If-Range names neither validator gets the whole
                                          file, 200) unless b is true: then every range is
                                          answered 206, as by a server that changed the file
                                          and ignores If-Range
"""

import functools
import math
import os
import random
import struct
import threading
import time
import zlib

PATTERN = bytes((j * 31) % 251 for j in range(251))

# Set by the site's --demo switch: every song file is then a short tune the player can play
# (8 kHz mono WAV) instead of the fixed byte pattern the tests check against.
DEMO_AUDIO = False
DEMO_RATE = 8000
PENTATONIC = (261.63, 293.66, 329.63, 392.00, 440.00, 523.25, 587.33, 659.25)


@functools.lru_cache(maxsize=16)
def demo_tune(path):
    """A 20..29 second melody of quarter-second notes, chosen by the address."""
    melody = random.Random(zlib.crc32(path.encode("utf-8")))
    note_samples = DEMO_RATE // 4
    samples = bytearray()
    for _ in range(melody.randint(80, 119)):
        frequency = melody.choice(PENTATONIC)
        step = 2.0 * math.pi * frequency / DEMO_RATE
        for i in range(note_samples):
            envelope = min(1.0, i / 200.0) * (1.0 - i / note_samples) ** 2
            samples.append(128 + int(90 * envelope * math.sin(step * i)))
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, DEMO_RATE, DEMO_RATE, 1, 8)
    header += b"data" + struct.pack("<I", len(samples))
    return bytes(header + samples)


# Real song files in the containers the queue writes tags into, made by make_audio_samples.sh.
AUDIO_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio")
AUDIO_TYPES = {"m4a": "audio/mp4", "mp3": "audio/mpeg", "flac": "audio/flac", "ogg": "audio/ogg",
               "opus": "audio/ogg", "wav": "audio/wav", "bin": "application/octet-stream"}


@functools.lru_cache(maxsize=8)
def audio_sample(song_format):
    if song_format not in AUDIO_TYPES:
        raise ValueError("no audio sample of format %r" % song_format)
    with open(os.path.join(AUDIO_FOLDER, "song." + song_format), "rb") as sample:
        return sample.read()


@functools.lru_cache(maxsize=8)
def crafted_sample(song_format, patches, cut):
    """The sample with `patches` ((offset, hex), ...) written over it, cut to `cut` bytes."""
    song = bytearray(audio_sample(song_format))
    for at, hex_bytes in patches:
        replacement = bytes.fromhex(hex_bytes)
        song[at:at + len(replacement)] = replacement
    return bytes(song if cut is None else song[:cut])


def served_sample(faults):
    """The bytes every song file is under the `audio` fault."""
    audio = faults["audio"]
    patches = tuple((int(at), str(hex_bytes)) for at, hex_bytes in audio.get("patch", []))
    cut = int(audio["cut"]) if "cut" in audio else None
    return crafted_sample(sample_format(faults), patches, cut)


def sample_format(faults):
    """The format of the sample every song file is under the `audio` fault, else None."""
    audio = faults.get("audio") if faults else None
    return audio.get("format", "m4a") if audio is not None else None


def content_type(faults=None):
    song_format = sample_format(faults)
    if song_format is not None:
        return AUDIO_TYPES.get(song_format, "application/octet-stream")
    return "audio/wav" if DEMO_AUDIO else "audio/mp4"


ERROR_PAGE = (b"<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>\r\n"
              b"<body><h1>Not Found</h1><p>The file you asked for is not here.</p>\r\n")
PAGE_FILLER = b"<p>Try the song page again later.</p>\r\n"


@functools.lru_cache(maxsize=4)
def html_page(bom, size):
    """The html_page fault's page: ERROR_PAGE (after a UTF-8 BOM), padded to `size` bytes."""
    page = (b"\xef\xbb\xbf" if bom else b"") + ERROR_PAGE
    if size is None:
        return page + b"</body></html>\r\n"
    return (page + PAGE_FILLER * (size // len(PAGE_FILLER) + 1))[:size]


_counts_lock = threading.Lock()


def file_size(path, faults=None):
    if faults and "size" in faults:
        return int(faults["size"].get("bytes", 0))
    if sample_format(faults) is not None:
        return len(served_sample(faults))
    if DEMO_AUDIO:
        return len(demo_tune(path))
    return 200000 + zlib.crc32(path.encode("utf-8")) % 100000


def file_version(faults):
    """The validators fault's version of every file: 1 unless it says otherwise."""
    validators = faults.get("validators") if faults else None
    return int(validators.get("version", 1)) if validators is not None else 1


def file_bytes(path, start, end, faults=None):
    """Bytes start..end-1 of the file at `path`: byte i is PATTERN[(i + seed) % 251], for
    version v of the file PATTERN[(i + v - 1 + seed) % 251]."""
    if sample_format(faults) is not None:
        return served_sample(faults)[start:end]
    if DEMO_AUDIO:
        tune = demo_tune(path)
        if end <= len(tune):
            return tune[start:end]
    seed = zlib.crc32(path.encode("utf-8")) % 251
    offset = (start + file_version(faults) - 1 + seed) % 251
    count = end - start
    repeats = (offset + count) // 251 + 1
    return (PATTERN * repeats)[offset:offset + count]


def parse_range(value, size):
    """(start, end) for a single "bytes=a-b", "bytes=a-" or "bytes=-n" range, else None."""
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[6:].strip().partition("-")
    try:
        if first == "":
            count = int(last)
            return (max(0, size - count), size) if count > 0 else None
        start = int(first)
        end = min(int(last) + 1, size) if last else size
    except ValueError:
        return None
    return (start, end) if start < end else None


def take_turn(params, default_count):
    """True while a counted fault still has answers left; counts this one."""
    with _counts_lock:
        used = params.get("_used", 0)
        if used >= int(params.get("count", default_count)):
            return False
        params["_used"] = used + 1
        return True


HAND_WRITTEN = ("lower_case", "drop", "trickle")


def send_file_answer(request, status, body, headers, body_type=None):
    """A file answer: through request.respond (so the site-wide faults such as error,
    no_length and close_after apply), or written by hand for the song-file faults."""
    faults = request.faults
    body_type = body_type or content_type(faults)
    if not any(key in faults for key in HAND_WRITTEN):
        request.respond(status, body, body_type, headers)
        return
    lower = "lower_case" in faults
    # Whether this answer is cut is settled before its head goes out: a client that starts
    # further requests on seeing the head must not have one of those answers take the turn.
    drop = faults.get("drop")
    dropping = drop is not None and request.method != "HEAD" and take_turn(drop, 1)
    lines = ["HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Partial Content")]
    fields = [("Content-Type", body_type), ("Content-Length", str(len(body)))] + headers
    fields.append(("Connection", "close"))
    lines += ["%s: %s" % (name.lower() if lower else name, value) for name, value in fields]
    request.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    if request.method == "HEAD":
        return
    if dropping:
        body = body[:int(drop.get("bytes", 0))]
        request.send(body)
        request.close()
        return
    trickle = faults.get("trickle")
    if trickle is not None:
        step = max(1, int(trickle.get("bytes", 1000)))
        for at in range(0, len(body), step):
            request.send(body[at:at + step])
            time.sleep(float(trickle.get("ms", 50)) / 1000.0)
        return
    request.send(body)


def validator_headers(faults):
    validators = faults.get("validators") or {}
    headers = []
    if "etag" in validators:
        headers.append(("ETag", str(validators["etag"])))
    if "last_modified" in validators:
        headers.append(("Last-Modified", str(validators["last_modified"])))
    return headers


def if_range_holds(request):
    """Whether a range may be answered as asked: If-Range absent, ignored by the fault, or
    naming the file's ETag or Last-Modified."""
    validators = request.faults.get("validators")
    condition = request.header("If-Range")
    if validators is None or condition is None or validators.get("ignore_if_range"):
        return True
    return condition in (validators.get("etag"), validators.get("last_modified"))


def serve(request):
    faults = request.faults
    size = file_size(request.path, faults)
    body_type = None
    read = lambda start, end: file_bytes(request.path, start, end, faults)
    if "html_page" in faults:
        fault = faults["html_page"]
        page = html_page(bool(fault.get("bom")), size if "size" in faults else None)
        size = len(page)
        body_type = fault.get("content_type", "text/html; charset=utf-8")
        read = lambda start, end: page[start:end]
    headers = [("Accept-Ranges", "bytes")]
    if "disposition" in faults:
        headers.append(("Content-Disposition", faults["disposition"].get("value", "")))
    headers += validator_headers(faults)
    range_header = request.header("Range")
    if range_header is None or "ignore_range" in faults or not if_range_holds(request):
        send_file_answer(request, 200, read(0, size), headers, body_type)
        return
    span = parse_range(range_header, size)
    if span is None:
        request.respond(416, b"", body_type or content_type(faults), headers + [("Content-Range", "bytes */%d" % size)])
        return
    start, end = span
    wrong = faults.get("wrong_range")
    if wrong is not None and take_turn(wrong, 1 << 30):
        start = min(start + int(wrong.get("shift", 1)), end - 1)
    headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
    send_file_answer(request, 206, read(start, end), headers, body_type)
