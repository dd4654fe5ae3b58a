#!/usr/bin/env python3
"""Checks a report file against the report format.

Usage: report_validator.py REPORT
Prints "ok", then the header fields as NAME=VALUE lines in order, then one
line per section: its header fields joined by ";" and, after " :", its body
lines joined by ",". Exits 1 with a message at the first fault.
"""
import email.utils
import re
import sys

data = open(sys.argv[1], "rb").read()


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(1)


if not data.endswith(b"\r\n"):
    fail("the report does not end with CR LF")
lines = data[:-2].split(b"\r\n")
for line in lines:
    if b"\r" in line or b"\n" in line:
        fail("a lone CR or LF: %r" % line)

order = ["ResultsMessageVersion", "ComputerID", "ComputerName", "DivadeVovoEpoch", "Date",
         "ReportSequenceRangeStart", "ReportSequenceRangeEnd", "Charset"]
required = {"ResultsMessageVersion", "ComputerID", "ComputerName", "Date",
            "ReportSequenceRangeStart", "ReportSequenceRangeEnd"}
header = []
i = 0
while i < len(lines) and lines[i] != b"":
    name, sep, value = lines[i].partition(b": ")
    if not sep:
        fail("header line without ': ': %r" % lines[i])
    header.append((name.decode(), value.decode("latin-1")))
    i += 1
if i == len(lines):
    fail("no empty line after the header")
names = [n for n, _ in header]
if [n for n in order if n in names] != names or not required <= set(names):
    fail("header fields out of order or missing: %s" % names)
fields = dict(header)
if fields["ResultsMessageVersion"] not in ("1.3", "1.4"):
    fail("bad version")
for n in ("ComputerID", "ReportSequenceRangeStart", "ReportSequenceRangeEnd"):
    if not re.fullmatch(r"0|[1-9][0-9]*", fields[n]):
        fail("bad number in " + n)
try:
    email.utils.parsedate_to_datetime(fields["Date"])
except (TypeError, ValueError):
    fail("Date does not parse: " + fields["Date"])
i += 1

sections = []
if i < len(lines):
    if lines[-1] != b"===":
        fail("no closing ===")
    body = lines[i:-1]
    if body and body[0] != b"===":
        fail("a section does not open with ===")
    current = None
    for line in body:
        if line == b"===":
            current = {"head": [], "lines": [], "in_head": True}
            sections.append(current)
            continue
        if current["in_head"]:
            if line == b"":
                current["in_head"] = False
                continue
            name, sep, value = line.partition(b": ")
            if not sep:
                fail("section header line without ': ': %r" % line)
            current["head"].append((name.decode(), value.decode("latin-1")))
        else:
            current["lines"].append(line.decode("latin-1"))
    for s in sections:
        if s["in_head"]:
            fail("a section header without its empty line")
        head = [n for n, _ in s["head"]]
        if head[:3] != ["SiteName", "SiteVersion", "SiteURL"] or len(head) < 4 or head[3] != "SiteType":
            fail("section header fields out of order: %s" % head)
        kind = dict(s["head"])["SiteType"]
        if kind == "Remedon":
            for line in s["lines"]:
                if not re.fullmatch(r"[-+=!][0-9]+", line):
                    fail("bad state line %r" % line)
        elif kind != "Questions":
            fail("bad SiteType " + kind)
print("ok")
for n, v in header:
    print("%s=%s" % (n, v))
for s in sections:
    print(";".join("%s=%s" % nv for nv in s["head"]) + " :" + ",".join(s["lines"]))
