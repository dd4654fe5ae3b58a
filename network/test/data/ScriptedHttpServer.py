#!/usr/bin/env python3
"""A scripted HTTP peer for the client tests.

Usage: ScriptedHttpServer.py PLAN.json FOLDER

Listens on the plan's address (default 127.0.0.1) on a free port, prints the
port on one line, and answers each connection with the next entry of the
plan's "connections" list (the last entry serves all further connections).
Every request (header and Content-Length body) is saved as FOLDER/request-N.
An entry has:
  "reply":  bytes to send (latin-1 text), or
  "pieces": list of such texts, sent one by one with a pause between them;
  "pause": that pause in seconds (default 0.05);
  "body_bytes": N more bytes of a fixed pattern after the reply;
  "body_rate": those bytes at that many a second (default: at once);
  "reply_sha1": true to end the reply with the SHA-1 (hex) of the request body;
  "then": "close" (default), "keep" (leave the connection open until the
          client closes it), "hang" (read the request, never answer) or
          "reset" (after the reply, end the connection with a TCP reset).
"""
import hashlib
import json
import socket
import socketserver
import struct
import sys
import threading
import time

plan = json.load(open(sys.argv[1]))
folder = sys.argv[2]
connections = plan["connections"]
counter = [0]
lock = threading.Lock()
PATTERN = bytes(range(251)) * 1024


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body, body


def wait_for_close(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with lock:
            index = counter[0]
            counter[0] += 1
        entry = connections[min(index, len(connections) - 1)]
        request, body = read_request(sock)
        with open("%s/request-%d" % (folder, index), "wb") as out:
            out.write(request)
        then = entry.get("then", "close")
        if then == "hang":
            wait_for_close(sock)
            return
        try:
            if "pieces" in entry:
                for piece in entry["pieces"]:
                    sock.sendall(piece.encode("latin-1"))
                    time.sleep(entry.get("pause", 0.05))
            else:
                reply = entry.get("reply", "").encode("latin-1")
                if entry.get("reply_sha1"):
                    reply += hashlib.sha1(body).hexdigest().encode()
                sock.sendall(reply)
            remaining = entry.get("body_bytes", 0)
            rate = entry.get("body_rate")
            # At a rate: a tenth of a second's worth at a time, on schedule.
            step = max(1, int(rate / 10)) if rate else len(PATTERN)
            start, sent = time.monotonic(), 0
            while remaining > 0:
                piece = PATTERN[: min(remaining, step)]
                sock.sendall(piece)
                remaining -= len(piece)
                sent += len(piece)
                if rate:
                    time.sleep(max(0.0, start + sent / rate - time.monotonic()))
            if then == "keep":
                wait_for_close(sock)
            elif then == "reset":
                # A close with a zero linger time sends a reset, not a FIN.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                sock.close()
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((plan.get("address", "127.0.0.1"), 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
