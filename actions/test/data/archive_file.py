#!/usr/bin/env python3
"""Writes an archive file: in the compressed file format, members each "_",
the name's length with its NUL (one byte), the name and NUL, the date's
length (one byte) and text, the content's length (four bytes, least
significant first) and the content; "_" and a zero byte end it.

  archive_file.py OUT JSON   (JSON: [[name, content], ...], latin-1 texts)
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compressed_file import compressed  # noqa: E402

date = b"Sun, 04 Jan 2004 13:05:09 +0000"
out = b""
for name, content in json.loads(sys.argv[2]):
    name, content = name.encode("latin-1"), content.encode("latin-1")
    out += b"_" + bytes([len(name) + 1]) + name + b"\0" + bytes([len(date)]) + date
    out += struct.pack("<I", len(content)) + content
with open(sys.argv[1], "wb") as f:
    f.write(compressed(out + b"_\0"))
