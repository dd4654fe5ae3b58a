#!/usr/bin/env python3
"""Reads a measure log by its record grammar.

Usage: measure_log.py LOG
Prints one line per record: the mark, then its fields separated by "|"
(for "S "/"E ": seconds|n|executable|version|name). Exits 1 with a message
at the first byte that breaks the grammar.
"""
import re
import sys

data = open(sys.argv[1], "rb").read()
at = 0
out = []
number = rb"(0|[1-9][0-9]*)"


def fail(why):
    sys.stderr.write("offset %d: %s\n" % (at, why))
    sys.exit(1)


def counted(pos, what):
    """A length field, its comma and that many bytes; the field and the end."""
    m = re.match(number + rb",", data[pos:])
    if not m:
        fail("bad %s length" % what)
    length = int(m.group(1))
    start = pos + m.end()
    return data[start:start + length], start + length


while at < len(data):
    end = data.find(b"\r\n", at)
    if end < 0:
        fail("record without CR LF")
    mark = data[at:at + 2]
    if mark in (b"> ", b"F "):
        m = re.fullmatch(number + rb"," + number, data[at + 2:end])
        if not m or (mark == b"F " and m.group(2) != b"0"):
            fail("bad %r record" % mark)
        out.append("%s%s|%s" % (mark.decode(), m.group(1).decode(), m.group(2).decode()))
        at = end + 2
        continue
    if mark not in (b"S ", b"E "):
        fail("unknown mark %r" % mark)
    pos = at + 2
    fields = []
    for _ in range(3):
        m = re.match(number + rb",", data[pos:])
        if not m:
            fail("bad number field")
        fields.append(m.group(1).decode())
        pos += m.end()
    version, pos = counted(pos, "version")
    if data[pos:pos + 1] != b",":
        fail("version length does not end at a comma")
    name, pos = counted(pos + 1, "name")
    if data[pos:pos + 2] != b"\r\n":
        fail("name length does not end at the line end")
    if b"\r" in version + name or b"\n" in version + name:
        fail("CR or LF inside a field")
    out.append("%s%s|%s" % (mark.decode(), "|".join(fields),
                              version.decode("latin-1") + "|" + name.decode("latin-1")))
    at = pos + 2
print("\n".join(out))
