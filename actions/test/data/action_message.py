#!/usr/bin/env python3
"""Writes one content message that carries an action, built with the standard
email package: multipart/related with an optional text part and an action
part whose body is the action's own header block, an empty line and the
script. Reads a JSON object on standard input:
  text, subject: the text part (no text part when text is null)
  fields: [[name, value], ...] of the action part's header block
  script: the script text (bytes as latin-1)
  parts: optional list of extra [content-type, body] parts
  outer_type: optional type of the outermost entity (default multipart/related)
Writes the message bytes (CR LF line ends) to standard output."""
import json
import sys
from email import policy
from email.message import Message
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

request = json.load(sys.stdin)
outer_type = request.get("outer_type", "multipart/related")
major, minor = outer_type.split("/")
if major == "multipart":
    outer = MIMEMultipart(minor)
else:
    outer = Message()
    outer.set_type(outer_type)
    outer.set_payload("not a container\r\n")
if major == "multipart":
    if request.get("text") is not None:
        text = MIMEText(request["text"], "plain")
        text["Subject"] = request.get("subject", "")
        outer.attach(text)
    if request.get("action", True):
        action = Message()
        action.set_type("application/x-klonda-tovicant-action")
        header = "".join("%s: %s\r\n" % (name, value) for name, value in request.get("fields", []))
        action.set_payload(header + "\r\n" + request.get("script", ""))
        outer.attach(action)
    for content_type, body in request.get("parts", []):
        part = Message()
        part.set_type(content_type)
        part.set_payload(body)
        outer.attach(part)
outer["Subject"] = request.get("message_subject", "action message")
sys.stdout.buffer.write(outer.as_bytes(policy=policy.SMTP))
