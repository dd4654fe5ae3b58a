#!/usr/bin/env python3
"""A relay for the tests that talk to a relay.

Usage: TestRelay.py ADDRESS PORT RULES.json LOG

Listens on ADDRESS:PORT (PORT 0: a free port), prints the port on one line,
and answers every GET or POST with the first rule whose "match" text occurs
in the request target (no rule: 404). A rule has "status" (default 200),
"headers" (a list of header lines), "body" (latin-1 text), "body_size" (that
many "x" bytes in place of the body) and "delay" (seconds to wait before
answering). For served trees: "root" (a folder: the target's path after the
"match" text, query cut, names a file under it, read when asked: 404 when
missing or outside the folder) and "file" (a file whose bytes, read when
asked, are the body). Faults: "append" (latin-1 text added to the body),
"cut_after" (the body's first N bytes only, then the connection closes;
Content-Length still names the whole body), "stall" (seconds: after
the headers and the body's first "cut_after" bytes, or none, the reply
stops that long, then the connection closes), "times" (the rule answers
only its first N matching requests; later ones go on to the next rules),
"endless" (after the body, "x" bytes without end, until the peer goes; the
reply carries no Content-Length unless "stated_length" names one),
"stated_length" (the Content-Length the reply states, whatever it sends).
Every other reply carries Content-Length. The connection closes after each
reply, except after a rule with "keep": true, whose reply says HTTP/1.1 and
"Connection: keep-alive" and waits on the connection for the next request.

The rules file is read again whenever it changes (replace it whole, by a
rename), so a test can publish a new version of a site or start and end a
fault while the relay runs; the "times" counts start again with it.

Every request target is appended to LOG, one line each, as it arrives; the
raw bytes of request N (from 1: request line, header lines and body as they
came) go to LOG.N; and LOG.json gets one JSON object a line: "n", "time"
(seconds since the epoch, on arrival), "method", "path", "query", "headers"
(name and value pairs as sent), "body_size", "body_sha1" and "peer" (the
client's port: requests on one connection share it).
"""
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time

address, port, rules_path, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
counter_lock = threading.Lock()
counter = [0]


class Rules:
    """The rules file as last read, and how often each rule answered."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.rules = []
        self.used = []

    def pick(self, target):
        with self.lock:
            status = os.stat(self.path)
            stamp = (status.st_mtime_ns, status.st_size, status.st_ino)
            if stamp != self.stamp:
                try:
                    with open(self.path) as f:
                        self.rules = json.load(f)
                    self.used = [0] * len(self.rules)
                    self.stamp = stamp
                except ValueError:
                    pass  # caught mid-write: the last rules answer, and it is read again next time
            for index, rule in enumerate(self.rules):
                if rule.get("match", "") not in target:
                    continue
                if "times" in rule and self.used[index] >= int(rule["times"]):
                    continue
                self.used[index] += 1
                return rule
        return None


rules = Rules(rules_path)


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
        arrived = time.time()
        length = int(self.headers.get("Content-Length", "0") or "0")
        request_body = self.rfile.read(length) if length > 0 else b""
        with counter_lock:
            counter[0] += 1
            number = counter[0]
            with open("%s.%d" % (log_path, number), "wb") as raw:
                raw.write(bytes(self.rfile.seen))
            # The next request on a kept connection is recorded from its start.
            self.rfile.seen = bytearray()
            path, _, query = self.path.partition("?")
            record = {"n": number, "time": arrived, "method": self.command, "path": path, "query": query,
                      "headers": [[name, value] for name, value in self.headers.items()],
                      "body_size": len(request_body), "body_sha1": hashlib.sha1(request_body).hexdigest(),
                      "peer": self.client_address[1]}
            with open(log_path + ".json", "a") as log:
                log.write(json.dumps(record) + "\n")
            with open(log_path, "a") as log:
                log.write(self.path + "\n")
        rule = rules.pick(self.path)
        if rule is None:
            rule = {"status": 404, "body": ""}
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        status = rule.get("status", 200)
        if "body_size" in rule:
            body = b"x" * int(rule["body_size"])
        elif "root" in rule or "file" in rule:
            path = rule.get("file")
            if path is None:
                root = os.path.realpath(rule["root"])
                rest = self.path.split("?", 1)[0]
                rest = rest[rest.find(rule.get("match", "")) + len(rule.get("match", "")):]
                path = os.path.realpath(os.path.join(root, rest.lstrip("/")))
                if not path.startswith(root + os.sep):
                    path = None
            try:
                body = open(path, "rb").read() if path else None
            except OSError:
                body = None
            if body is None:
                status, body = 404, b""
        else:
            body = rule.get("body", "").encode("latin-1")
        body += rule.get("append", "").encode("latin-1")
        keep = bool(rule.get("keep")) and not ("cut_after" in rule or "stall" in rule)
        self.protocol_version = "HTTP/1.1" if keep else "HTTP/1.0"
        self.close_connection = not keep
        self.send_response_only(status)
        if keep:
            self.send_header("Connection", "keep-alive")
        for line in rule.get("headers", []):
            name, _, value = line.partition(":")
            self.send_header(name.strip(), value.strip())
        if "stated_length" in rule:
            self.send_header("Content-Length", str(rule["stated_length"]))
        elif not rule.get("endless"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut_after" in rule or "stall" in rule:
            body = body[:int(rule.get("cut_after", 0))]
            self.close_connection = True
        try:
            self.wfile.write(body)
            if rule.get("stall"):
                self.wfile.flush()
                time.sleep(float(rule["stall"]))
            if rule.get("endless"):
                self.close_connection = True
                filler = b"x" * 65536
                while True:
                    self.wfile.write(filler)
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
