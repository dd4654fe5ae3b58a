#!/usr/bin/env python3
"""Writes a content file of action-site messages, one of each kind, built with
the standard email package, and prints one line per message: its kind, the
byte range [start, end) and the message id.

  analysis_messages.py OUT [QUESTIONS]

QUESTIONS, when given, is the body of the old-style analysis (question lines);
the analysis names message 42 of the site http://relay.example/named.
Kinds: other, old, single, new, template, twoactions, digest, image."""
import sys
from email import policy
from email.message import Message
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def leaf(content_type, body, fields=()):
    part = Message()
    part.set_type(content_type)
    for name, value in fields:
        part[name] = value
    part.set_payload(body)
    return part


def related(*parts, type_parameter=None):
    outer = MIMEMultipart("related")
    if type_parameter:
        outer.set_param("type", type_parameter)
    for part in parts:
        outer.attach(part)
    return outer


def text(body="Please look at this"):
    return MIMEText(body, "plain")


def action():
    return leaf("application/x-klonda-tovicant-action", "activate-when: true\r\n\r\n// script\r\n")


questions = sys.argv[2] if len(sys.argv) > 2 else "q1: 1\r\n"
messages = [
    ("other", text()),
    ("old", leaf("application/x-klonda-tovicant-analysis", questions,
                 [("Site-Context", "http://relay.example/named"), ("Remedon-Context", "42")])),
    ("single", related(text(), action())),
    ("new", related(text(), type_parameter="application/x-klonda-tovicant-analysis")),
    ("template", related(text(), leaf("application/x-klonda-analysis-template", "property: 1\r\n"))),
    ("twoactions", related(text(), action(), action())),
    ("digest", MIMEMultipart("digest")),
    ("image", leaf("image/gif", "GIF89a")),
]
out = b""
lines = []
for number, (kind, message) in enumerate(messages, start=1):
    message["Subject"] = kind
    message["X-Remedon-Id"] = str(number)
    data = message.as_bytes(policy=policy.SMTP)
    lines.append("%s %d %d %d" % (kind, len(out), len(out) + len(data), number))
    out += data
with open(sys.argv[1], "wb") as f:
    f.write(out)
print("\n".join(lines))
