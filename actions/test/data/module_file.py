#!/usr/bin/env python3
"""Writes a module file as the agent receives it, with the standard email,
zlib and base64 modules: the library in the compressed file format (12-byte
header "##SC001", a zero byte, the big-endian CRC-32/BZIP2 of the content;
then one zlib stream), base64-encoded as an application/x-remedon-module part
of a multipart/digest message, that message again in the compressed format.

  module_file.py OUT LIBRARY [JSON]

JSON object members (all optional):
  name: the "module-name" value (none: no such field)
  encoding: the part's Content-Transfer-Encoding text (default "base64")
  bad_crc: store a wrong checksum for the library
  line: base64 line length (default 76; 0: the whole body on one line)
  second: path of a second library, in a later module part
  wrapper: "digest" (default) or "mixed" (the module part inside a
           multipart/mixed part, so it is not a leaf of the walk)
"""
import base64
import json
import os
import sys
from email import policy
from email.message import Message
from email.mime.multipart import MIMEMultipart

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compressed_file import compressed  # noqa: E402


def module_part(library, options, with_name=True):
    encoded = base64.b64encode(compressed(library, options.get("bad_crc", False))).decode("ascii")
    width = options.get("line", 76)
    lines = [encoded] if width == 0 else [encoded[i:i + width] for i in range(0, len(encoded), width)]
    part = Message()
    part["Content-Type"] = "application/x-remedon-module"
    part["Content-Transfer-Encoding"] = options.get("encoding", "base64")
    if with_name and "name" in options:
        part["module-name"] = options["name"]
    part.set_payload("\r\n".join(lines) + "\r\n")
    return part


def main():
    out, library_path = sys.argv[1], sys.argv[2]
    options = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    library = open(library_path, "rb").read()
    outer = MIMEMultipart("digest")
    text = Message()
    text["Content-Type"] = "text/plain"
    text.set_payload("A module for the agent.\r\n")
    outer.attach(text)
    part = module_part(library, options)
    if options.get("wrapper") == "mixed":
        mixed = MIMEMultipart("mixed")
        mixed.attach(part)
        outer.attach(mixed)
    else:
        outer.attach(part)
    if "second" in options:
        outer.attach(module_part(open(options["second"], "rb").read(), options, with_name=False))
    message = outer.as_bytes(policy=policy.SMTP)
    with open(out, "wb") as f:
        f.write(compressed(message))


main()
