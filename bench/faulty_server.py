#!/usr/bin/env python3
"""A file server for the resilience benchmark, on 127.0.0.1: serves files/ NAME under
/clean/NAME (as it is, the same server's baseline), /cut/NAME (every answer ends after 3 MiB
of body), /norange-cut/NAME (ranges ignored, every answer ends after 3 MiB) and /short/NAME
(Content-Length 1 MiB more than the body).

    faulty_server.py FOLDER PORT
"""
import http.server
import os
import re
import socketserver
import sys

CUT = 3 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        match = re.fullmatch(r"/(clean|cut|norange-cut|short)/([\w.-]+)", self.path)
        if not match:
            self.send_error(404)
            return
        mode, name = match.groups()
        path = os.path.join(self.server.folder, name)
        size = os.path.getsize(path)
        start, end = 0, size
        ranged = self.headers.get("Range") if mode != "norange-cut" else None
        if ranged:
            found = re.fullmatch(r"bytes=(\d+)-(\d*)", ranged.strip())
            start = int(found.group(1))
            end = min(size, int(found.group(2)) + 1) if found.group(2) else size
        length = end - start
        self.send_response(206 if ranged else 200)
        self.send_header("Accept-Ranges", "none" if mode == "norange-cut" else "bytes")
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        self.send_header("Content-Length", str(length + (1 << 20) if mode == "short" else length))
        self.send_header("Connection", "close")
        self.end_headers()
        send = min(length, CUT) if mode in ("cut", "norange-cut") else length
        with open(path, "rb") as source:
            try:
                while send > 0:
                    sent = os.sendfile(self.wfile.fileno(), source.fileno(), start, send)
                    if sent <= 0:
                        break
                    start += sent
                    send -= sent
            except OSError:
                pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[2])), Handler)
    server.folder = sys.argv[1]
    server.serve_forever()
