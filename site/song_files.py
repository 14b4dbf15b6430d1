"""Song files under /2016/jy/ok1/XII/ for the fixture site (placeholder: one deterministic file
per address, with byte ranges and Content-Length).

serve(request) gets the fixture site's Request object (see fixture_site.Request):
  request.method, request.target, request.path, request.query, request.headers (list of
  (name, value) in order), request.raw_head (bytes up to and including the blank line),
  request.body, request.faults (active faults: key -> parameters dict),
  request.header(name), request.send(bytes), request.close(), and
  request.respond(status, body, content_type, headers) which sends a whole response
  (Connection: close) shaped by the answer faults (close_after, byte_by_byte, no_length, ...).
"""

import zlib

PATTERN = bytes((j * 31) % 251 for j in range(251))


def file_size(path):
    return 200000 + zlib.crc32(path.encode("utf-8")) % 100000


def file_bytes(path, start, end):
    """Bytes start..end-1 of the file at `path`: byte i is PATTERN[(i + seed) % 251]."""
    seed = zlib.crc32(path.encode("utf-8")) % 251
    offset = (start + seed) % 251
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


def serve(request):
    size = file_size(request.path)
    range_header = request.header("Range")
    headers = [("Accept-Ranges", "bytes")]
    if range_header is None:
        request.respond(200, file_bytes(request.path, 0, size), "audio/mp4", headers)
        return
    span = parse_range(range_header, size)
    if span is None:
        request.respond(416, b"", "audio/mp4", headers + [("Content-Range", "bytes */%d" % size)])
        return
    start, end = span
    headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
    request.respond(206, file_bytes(request.path, start, end), "audio/mp4", headers)
