#!/usr/bin/env python3
"""The Tunebasket demo and fixture site: a small HTTP server on 127.0.0.1 that answers like
the music site as far as the program sees it, keeps a byte-exact request log, switches on
faults for tests, and forwards absolute-form requests as a plain HTTP proxy.

Standard library only. Start:  python3 site/fixture_site.py [--port N] [--host 127.0.0.1] [--demo]
It prints exactly one line "PORT <n>" on stdout once it listens (port 0 picks a free one).
See site/README.md for the control endpoints and the faults.
"""

import argparse
import json
import os
import select
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hostile_pages  # noqa: E402  (pages of a hostile or broken site)
import site_pages  # noqa: E402  (the site's HTML pages)
import song_files  # noqa: E402  (song files under SONG_FILE_PREFIX)

MAX_HEAD_BYTES = 1 << 20
MAX_BODY_BYTES = 64 << 20
STALL_LIMIT_SECONDS = 300
SONG_FILE_PREFIX = "/2016/jy/ok1/XII/"
LOCAL_HOSTS = ("127.0.0.1", "localhost")


class SiteState:
    """What all connection threads share: the request log and the fault set."""

    def __init__(self):
        self.lock = threading.Lock()
        self.log = []       # raw requests (head + body), in the order they were received
        self.times = []     # (seconds since the epoch, request line) of each logged request
        self.faults = {}    # fault key -> parameters (a dict)
        self.connections = set()  # sockets of the connections open now (control ones left out)
        self.most_connections = 0  # the most open at once since the last clear

    def record(self, raw):
        with self.lock:
            self.log.append(raw)
            self.times.append((time.time(), raw.split(b"\r\n", 1)[0].decode("latin-1")))

    def log_times(self):
        with self.lock:
            return [{"time": t, "line": line} for t, line in self.times]

    def log_bytes(self):
        with self.lock:
            return b"".join(self.log)

    def clear_log(self):
        with self.lock:
            self.log.clear()
            self.times.clear()

    def connection_opened(self, sock):
        with self.lock:
            self.connections.add(sock)

    def count_connections(self):
        """Counts the connections open now into the most, on the thread of a connection that
        has just brought a request (not in the accept loop, which must not be held up). A
        connection whose client has closed its end no longer counts, even before this server
        has read to its end and closed it: the client's close came before its next connect.
        The kernel may apply that close only once the thread sending on the socket lets go of
        it, so a new most is counted only after the others have had a few milliseconds to
        settle."""
        for attempt in range(SETTLE_LOOKS):
            with self.lock:
                self.connections = {s for s in self.connections if client_still_connected(s)}
                if len(self.connections) <= self.most_connections or attempt == SETTLE_LOOKS - 1:
                    self.most_connections = max(self.most_connections, len(self.connections))
                    return
            time.sleep(SETTLE_SECONDS)

    def connection_closed(self, sock):
        with self.lock:
            self.connections.discard(sock)

    def connection_counts(self):
        with self.lock:
            return {"most": self.most_connections, "open": len(self.connections)}

    def clear_connection_counts(self):
        with self.lock:
            self.most_connections = len(self.connections)

    def set_faults(self, faults):
        with self.lock:
            self.faults = faults

    def faults_for(self, target):
        """The faults whose optional "path" prefix matches the request target. A fault with
        "requests" applies to that many matching requests, then is gone (a fault's own "count"
        means something else: rows, answers)."""
        with self.lock:
            chosen = {key: params for key, params in self.faults.items()
                      if target.startswith(params.get("path", ""))}
            for key, params in chosen.items():
                if "requests" in params:
                    params["requests"] = int(params["requests"]) - 1
                    if params["requests"] <= 0:
                        del self.faults[key]
            return chosen


TCP_ESTABLISHED = 1
SETTLE_LOOKS = 4
SETTLE_SECONDS = 0.005


def client_still_connected(sock):
    """Whether the connection is still established: not closed here, nor by the client (whose
    close leaves it in CLOSE_WAIT, the first byte of the kernel's tcp_info)."""
    try:
        return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] == TCP_ESTABLISHED
    except OSError:
        return False


def parse_faults(body):
    """A JSON object of fault key -> parameter object; a bare number stands for {"ms": n}
    (delay) or {"bytes": n} (close_after, big_headers) to keep test code short."""
    data = json.loads(body.decode("utf-8") or "{}")
    if not isinstance(data, dict):
        raise ValueError("faults must be a JSON object")
    faults = {}
    for key, params in data.items():
        if isinstance(params, (int, float)) and not isinstance(params, bool):
            params = {"bytes" if key in ("close_after", "big_headers") else "ms": params}
        elif params is True or params is None:
            params = {}
        if not isinstance(params, dict):
            raise ValueError("fault %r needs an object" % key)
        faults[key] = params
    return faults


class Request:
    """One received request as the route handlers (site_pages, song_files) see it.

    method, target (as on the request line), path and query (of the origin-form target,
    query without "?"), headers: list of (name, value) in order, raw_head: the bytes up to and
    including the blank line, body: bytes, faults: the active faults dict (key -> params).
    send(bytes) writes to the socket, close() ends the connection; respond(...) builds a whole
    response and applies the answer-shaping faults."""

    def __init__(self, sock, raw_head, body, faults):
        self.sock = sock
        self.raw_head = raw_head
        self.body = body
        self.faults = faults
        lines = raw_head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.headers = []
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                self.headers.append((name, value.strip()))
        origin = self.target
        if origin.lower().startswith("http://"):
            origin = "/" + origin[7:].partition("/")[2]
        self.path, _, self.query = origin.partition("?")
        self.closed = False

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def query_value(self, name):
        """The raw (still percent-encoded) value of one query parameter, or None."""
        for pair in self.query.split("&"):
            key, _, value = pair.partition("=")
            if key == name:
                return value
        return None

    def send(self, data):
        if not self.closed:
            self.sock.sendall(data)

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def respond(self, status, body=b"", content_type="text/html; charset=utf-8", headers=(),
                reason=None):
        """Sends a whole response (Connection: close), shaped by the active faults."""
        write_response(self, status, body, content_type, list(headers), reason)


REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found", 416: "Range Not Satisfiable",
           429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
           503: "Service Unavailable"}


def write_response(request, status, body, content_type, headers, reason=None):
    faults = request.faults
    if "error" in faults:
        status = int(faults["error"].get("status", 500))
        body = faults["error"].get("body", "fixture error").encode("utf-8")
        content_type = "text/plain; charset=utf-8"
        headers = headers + [(name, str(value)) for name, value in faults["error"].get("headers", {}).items()]
    head = ["HTTP/1.1 %d %s" % (status, reason or REASONS.get(status, "Status"))]
    if content_type:
        head.append("Content-Type: " + content_type)
    if "length" in faults:
        head.append("Content-Length: %s" % faults["length"].get("value", ""))
    elif "no_length" not in faults and not any(n.lower() == "content-length" for n, _ in headers):
        head.append("Content-Length: %d" % len(body))
    head += ["%s: %s" % (name, value) for name, value in headers]
    for cookie in faults.get("set_cookies", {}).get("cookies", []):
        head.append("Set-Cookie: " + cookie)
    head += filler_headers(int(faults.get("big_headers", {}).get("bytes", 0)))
    head.append("Connection: close")
    data = ("\r\n".join(head) + "\r\n\r\n").encode("utf-8")
    if request.method != "HEAD":
        data += body
    send_shaped(request, data, len(data) - len(body) if request.method != "HEAD" else len(data))


def filler_headers(total):
    """Header lines of about `total` bytes in all, to overflow a client's header buffer."""
    lines = []
    index = 0
    while total > 0:
        value = "x" * max(1, min(200, total - 20))
        line = "X-Filler-%d: %s" % (index, value)
        lines.append(line)
        total -= len(line) + 2
        index += 1
    return lines


def send_shaped(request, data, head_length):
    faults = request.faults
    if "close_after" in faults:
        # Ends the connection after `bytes` bytes of the body (the head is sent whole).
        data = data[:head_length + int(faults["close_after"].get("bytes", 0))]
        request.send(data)
        request.close()
        return
    if "byte_by_byte" in faults:
        pause = float(faults["byte_by_byte"].get("ms", 0)) / 1000.0
        for i in range(len(data)):
            request.send(data[i:i + 1])
            if pause:
                time.sleep(pause)
        return
    request.send(data)


def wait_for_client_to_leave(sock, seconds):
    """Holds the connection without answering until the client closes it (or `seconds`)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if ready:
            try:
                if not sock.recv(4096):
                    return
            except OSError:
                return


def read_request(sock, buffered):
    """Reads one request head and its Content-Length body. Returns (head, body) or None."""
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD_BYTES:
            return None
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head, rest = data[:end], data[end:]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = min(int(value.strip()), MAX_BODY_BYTES)
            except ValueError:
                length = 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head, rest[:length]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        received = read_request(self.request, b"")
        if received is None:
            return
        head, body = received
        first_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        target = first_line.split(" ")[1] if first_line.count(" ") >= 1 else ""
        if target.startswith("/__"):
            state.connection_closed(self.request)  # the test's own requests are not counted
            control(Request(self.request, head, body, {}), state)
            return
        state.record(head + body)
        state.count_connections()
        if target.lower().startswith("http://"):
            proxy(Request(self.request, head, body, {}))
            return
        request = Request(self.request, head, body, state.faults_for(target))
        try:
            answer(request)
        except (BrokenPipeError, ConnectionResetError):
            pass


def answer(request):
    faults = request.faults
    if "delay" in faults:
        time.sleep(float(faults["delay"].get("ms", 0)) / 1000.0)
    if "stall" in faults:
        wait_for_client_to_leave(request.sock, float(faults["stall"].get("seconds", STALL_LIMIT_SECONDS)))
        return
    if "raw" in faults:
        fault = faults["raw"]
        request.send(bytes.fromhex(fault["hex"]) if "hex" in fault else fault.get("text", "").encode("utf-8"))
        request.close()
        return
    if "redirect" in faults:
        status = int(faults["redirect"].get("status", 302))
        location = faults["redirect"].get("location", "/")
        request.respond(status, b"moved", headers=[("Location", location)])
        return
    if "hostile" in faults:
        hostile_pages.serve(request, faults["hostile"])
        return
    if "body" in faults:
        fault = faults["body"]
        payload = bytes.fromhex(fault["hex"]) if "hex" in fault else fault.get("text", "").encode("utf-8")
        payload *= int(fault.get("repeat", 1))
        request.respond(int(fault.get("status", 200)), payload,
                        fault.get("content_type", "text/html; charset=utf-8"))
        return
    if request.path.startswith(SONG_FILE_PREFIX):
        song_files.serve(request)
        return
    status, content_type, payload = site_pages.page_for(request.path, request.query)
    request.respond(status, payload, content_type)


def control(request, state):
    path = request.path
    if request.method == "GET" and path == "/__log/times":
        request.respond(200, json.dumps(state.log_times()).encode("utf-8"), "application/json")
    elif request.method == "GET" and path == "/__connections":
        request.respond(200, json.dumps(state.connection_counts()).encode("utf-8"), "application/json")
    elif request.method == "POST" and path == "/__connections/clear":
        state.clear_connection_counts()
        request.respond(200, b"ok", "text/plain")
    elif request.method == "POST" and path == "/__uploads":
        try:
            site_pages.add_uploads(json.loads(request.body.decode("utf-8")).get("songs", []))
        except (ValueError, AttributeError, TypeError, UnicodeDecodeError) as error:
            request.respond(400, str(error).encode("utf-8"), "text/plain")
            return
        request.respond(200, b"ok", "text/plain")
    elif request.method == "POST" and path == "/__uploads/clear":
        site_pages.clear_uploads()
        request.respond(200, b"ok", "text/plain")
    elif request.method == "GET" and path == "/__log":
        request.respond(200, state.log_bytes(), "application/octet-stream")
    elif request.method == "POST" and path == "/__log/clear":
        state.clear_log()
        request.respond(200, b"ok", "text/plain")
    elif request.method == "POST" and path == "/__faults/clear":
        state.set_faults({})
        request.respond(200, b"ok", "text/plain")
    elif request.method == "POST" and path == "/__faults":
        try:
            state.set_faults(parse_faults(request.body))
        except (ValueError, UnicodeDecodeError) as error:
            request.respond(400, str(error).encode("utf-8"), "text/plain")
            return
        request.respond(200, b"ok", "text/plain")
    elif request.method == "GET" and path == "/__faults":
        with state.lock:
            text = json.dumps(state.faults)
        request.respond(200, text.encode("utf-8"), "application/json")
    else:
        request.respond(404, b"unknown control endpoint", "text/plain")


def proxy(request):
    """Forwards an absolute-form request to a server on this machine and relays its answer
    unchanged. Only loopback targets are allowed: this is a test proxy, not an open relay."""
    authority = request.target[7:].partition("/")[0]
    host, _, port_text = authority.partition(":")
    try:
        port = int(port_text or "80")
    except ValueError:
        port = -1
    if host.lower() not in LOCAL_HOSTS or not 0 < port < 65536:
        request.respond(403, b"the fixture proxy forwards to 127.0.0.1 only", "text/plain")
        return
    origin_target = "/" + request.target[7:].partition("/")[2]
    first_line, _, rest = request.raw_head.partition(b"\r\n")
    words = first_line.split(b" ")
    words[1] = origin_target.encode("latin-1")
    try:
        upstream = socket.create_connection(("127.0.0.1", port), timeout=STALL_LIMIT_SECONDS)
    except OSError:
        request.respond(502, b"upstream unreachable", "text/plain")
        return
    with upstream:
        upstream.sendall(b" ".join(words) + b"\r\n" + rest + request.body)
        while True:
            try:
                chunk = upstream.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            request.send(chunk)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address):
        super().__init__(address, Handler)
        self.state = SiteState()

    def process_request(self, request, client_address):
        self.state.connection_opened(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        self.state.connection_closed(request)
        super().shutdown_request(request)


def main():
    parser = argparse.ArgumentParser(description="Tunebasket demo and fixture site")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--demo", action="store_true", help="serve the demo data: the same pages, song files that play")
    args = parser.parse_args()
    song_files.DEMO_AUDIO = args.demo
    server = Server((args.host, args.port))
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
