"""Checks a property results file: every line ends with CR LF, begins with a
decimal key, lower-case letters and ": ", and the keys of the blocks run in
ascending order (one block per key). Prints "ok <lines>" or the fault, and
exits 1 on a fault."""
import re
import sys

LINE = re.compile(rb'^([0-9]+)[a-z]*: ')


def check(data):
    if data and not data.endswith(b'\r\n'):
        return 'no CR LF at the end'
    lines = data.split(b'\r\n')[:-1] if data else []
    last = None
    done = set()
    for number, line in enumerate(lines, 1):
        if b'\r' in line or b'\n' in line:
            return 'bare break in line %d' % number
        match = LINE.match(line)
        if not match:
            return 'line %d: %r' % (number, line[:60])
        key = int(match.group(1))
        if key != last:
            if key in done or (last is not None and key < last):
                return 'line %d: key %d out of order' % (number, key)
            if last is not None:
                done.add(last)
            last = key
    return 'ok %d' % len(lines)


if __name__ == '__main__':
    verdict = check(open(sys.argv[1], 'rb').read())
    print(verdict)
    sys.exit(0 if verdict.startswith('ok') else 1)
