#!/usr/bin/python3
"""Test peer of the download tests: serves the files of a folder over HTTP/1.0
on 127.0.0.1, standard library only.

Usage: DownloadServer.py ROOT PORTFILE LOG

A GET of /NAME answers with ROOT/NAME, honouring "Range: bytes=K-" with a
206 and its Content-Range. ROOT/rules.json, read at every request, may hold
per path a rule (a JSON object) that changes the answer:
  {"norange": true}      ignore Range, always 200 with the whole file
  {"status": 500}        that status, empty body
  {"raw": "TEXT"}        these bytes (latin-1) as the whole reply, then close
  {"cut": N}             200 with the full Content-Length but N body bytes
  {"hang": true}         read the request, never answer
The path /cgi-bin/rovuvever/ForwardGet.exe is the relay-service stand-in: it
fetches x-kld-downloadservice-forwarding-url with the request's Range and
answers with the upstream's status and Content-Range, no Content-Length, and
the body as frames (type 0, type 1 pieces of at most "piece" bytes, type 2),
each frame written by itself; the rule of that path may instead give
{"frames": [[type, length, "payload"], ...]} to send verbatim.
Every request appends one JSON line to LOG: path, range, status, and the
request's header lines in order.
"""
import http.server
import json
import os
import socketserver
import struct
import sys
import time
import urllib.error
import urllib.request

ROOT, PORTFILE, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
SERVICE = "/cgi-bin/rovuvever/ForwardGet.exe"


def rules():
    try:
        with open(os.path.join(ROOT, "rules.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def frame(kind, payload):
    return struct.pack(">II", kind, len(payload)) + payload


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, status):
        with open(LOG, "a") as f:
            f.write(json.dumps({"path": self.path, "range": self.headers.get("Range"), "status": status,
                                "headers": [line.rstrip("\r\n") for line in self.headers.as_string().splitlines()
                                            if line.strip()]}) + "\n")

    def send_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        rule = rules().get(self.path, {})
        if rule.get("hang"):
            self.record(0)
            time.sleep(3600)
            return
        if "raw" in rule:
            self.record(-1)
            self.send_raw(rule["raw"].encode("latin-1"))
            return
        if "status" in rule:
            self.record(rule["status"])
            self.send_response(rule["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == SERVICE:
            self.service(rule)
            return
        path = os.path.join(ROOT, self.path.lstrip("/"))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.record(404)
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first = 0
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and not rule.get("norange"):
            first = int(wanted[6:-1])
        if first > 0 and first < len(data):
            self.record(206)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
            body = data[first:]
        else:
            self.record(200)
            self.send_response(200)
            body = data
        self.send_header("Content-Length", str(len(data) - first if first else len(data)))
        self.end_headers()
        if "cut" in rule:
            body = body[:rule["cut"]]
        self.send_raw(body)

    def service(self, rule):
        if "frames" in rule:
            self.record(200)
            self.send_response(200)
            self.end_headers()
            for kind, length, payload in rule["frames"]:
                self.send_raw(struct.pack(">II", kind, length) + payload.encode("latin-1"))
            return
        url = self.headers.get("x-kld-downloadservice-forwarding-url")
        upstream = urllib.request.Request(url)
        if self.headers.get("Range"):
            upstream.add_header("Range", self.headers.get("Range"))
        try:
            reply = urllib.request.urlopen(upstream)
        except urllib.error.HTTPError as error:
            reply = error
        self.record(reply.status)
        self.send_response(reply.status)
        if reply.headers.get("Content-Range"):
            self.send_header("Content-Range", reply.headers.get("Content-Range"))
        self.end_headers()
        piece = rule.get("piece", 4096)
        body = reply.read()
        self.send_raw(frame(0, b""))
        for at in range(0, len(body), piece):
            self.send_raw(frame(1, body[at:at + piece]))
        self.send_raw(frame(2, b""))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", int(sys.argv[4]) if len(sys.argv) > 4 else 0), Handler)
with open(PORTFILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".part", PORTFILE)
server.serve_forever()
