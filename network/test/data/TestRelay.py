#!/usr/bin/env python3
"""A relay for the tests that talk to a relay.

Usage: TestRelay.py ADDRESS PORT RULES.json LOG

Listens on ADDRESS:PORT (PORT 0: a free port), prints the port on one line,
and answers every GET or POST with the first rule whose "match" text occurs
in the request target (no rule: 404). A rule has "status" (default 200),
"headers" (a list of header lines), "body" (latin-1 text), "body_size" (that
many "x" bytes in place of the body) and "delay" (seconds to wait before
answering). Every reply carries Content-Length. Every request target is
appended to LOG, one line each, as it arrives; the raw bytes of request N
(from 1: request line, header lines and body as they came) go to LOG.N.
"""
import http.server
import json
import socketserver
import sys
import threading
import time

address, port, rules_path, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rules = json.load(open(rules_path))
counter_lock = threading.Lock()
counter = [0]


class Recorder:
    """Keeps every byte read through it."""

    def __init__(self, stream):
        self.stream = stream
        self.seen = bytearray()

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.seen += line
        return line

    def read(self, *args):
        data = self.stream.read(*args)
        self.seen += data
        return data

    def close(self):
        self.stream.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length > 0:
            self.rfile.read(length)
        with counter_lock:
            counter[0] += 1
            number = counter[0]
            with open("%s.%d" % (log_path, number), "wb") as raw:
                raw.write(bytes(self.rfile.seen))
            with open(log_path, "a") as log:
                log.write(self.path + "\n")
        rule = next((r for r in rules if r.get("match", "") in self.path), None)
        if rule is None:
            rule = {"status": 404, "body": ""}
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if "body_size" in rule:
            body = b"x" * int(rule["body_size"])
        else:
            body = rule.get("body", "").encode("latin-1")
        self.send_response_only(rule.get("status", 200))
        for line in rule.get("headers", []):
            name, _, value = line.partition(":")
            self.send_header(name.strip(), value.strip())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((address, port), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
