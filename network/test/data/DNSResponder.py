#!/usr/bin/env python3
"""Answers every DNS query on 127.0.0.1 with one fixed reply.

Usage: DNSResponder.py HEX-REPLY

Binds a free UDP port, prints it on one line, and answers each datagram with
the reply whose id is replaced by the query's id.
"""
import socket
import sys

reply = bytes.fromhex(sys.argv[1])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print(sock.getsockname()[1], flush=True)
while True:
    query, peer = sock.recvfrom(4096)
    sock.sendto(query[:2] + reply[2:], peer)
