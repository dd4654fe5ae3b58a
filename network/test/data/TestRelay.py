#!/usr/bin/env python3
"""A relay for the relay-query and relay-selection tests.

Usage: TestRelay.py ADDRESS PORT RULES.json LOG

Listens on ADDRESS:PORT (PORT 0: a free port), prints the port on one line,
and answers every GET with the first rule whose "match" text occurs in the
request target (no rule: 404). A rule has "status" (default 200), "headers"
(a list of header lines) and "body" (latin-1 text). Every request target is
appended to LOG, one line each, as it arrives.
"""
import http.server
import json
import socketserver
import sys

address, port, rules_path, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rules = json.load(open(rules_path))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + "\n")
        rule = next((r for r in rules if r.get("match", "") in self.path), None)
        if rule is None:
            rule = {"status": 404, "body": ""}
        body = rule.get("body", "").encode("latin-1")
        self.send_response_only(rule.get("status", 200))
        for line in rule.get("headers", []):
            name, _, value = line.partition(":")
            self.send_header(name.strip(), value.strip())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((address, port), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
