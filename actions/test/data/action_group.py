#!/usr/bin/env python3
"""Writes one group action built with the standard email package: a
multipart/digest whose header holds the group's fields and whose parts are
the member messages given. Reads a JSON object on standard input:
  fields: [[name, value], ...] of the group's header
  members: the member messages' bytes (as latin-1)
Writes a JSON list of each member's [start, end] byte range, a line end, then
the group's bytes."""
import email
import json
import sys
from email import policy
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart

request = json.load(sys.stdin)
group = MIMEMultipart("digest")
for name, value in request["fields"]:
    group[name] = value
members = [m.encode("latin-1") for m in request["members"]]
for member in members:
    group.attach(MIMEMessage(email.message_from_bytes(member, policy=policy.SMTP)))
out = group.as_bytes(policy=policy.SMTP.clone(max_line_length=None))
ranges, at = [], 0
for member in members:
    start = out.find(member, at)
    if start < 0:
        sys.exit("member not found whole in the group")
    ranges.append([start, start + len(member)])
    at = start + len(member)
sys.stdout.buffer.write(json.dumps(ranges).encode() + b"\n" + out)
