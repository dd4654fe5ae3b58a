"""Reads a saved property list with struct and prints one line per record:
"base <seconds>", then "<key> <report seconds> <file seconds>" for each
property. A record is '[' + u32 (length + 1) + ']' + text + NUL."""
import struct
import sys


def read_string(data, at):
    if data[at:at + 1] != b'[' or data[at + 5:at + 6] != b']':
        raise ValueError('bad record at %d' % at)
    (count,) = struct.unpack('>I', data[at + 1:at + 5])
    text = data[at + 6:at + 6 + count]
    if len(text) != count or text[-1:] != b'\0':
        raise ValueError('bad text at %d' % at)
    return text[:-1].decode('latin-1'), at + 6 + count


data = open(sys.argv[1], 'rb').read()
text, at = read_string(data, 0)
assert text == 'PropertyListStart-1', text
(base,) = struct.unpack('>I', data[at:at + 4])
at += 4
print('base %d' % base)
while True:
    text, at = read_string(data, at)
    if text == 'PropertyListEnd':
        break
    reported, modified = struct.unpack('>II', data[at:at + 8])
    at += 8
    print('%s %d %d' % (text, reported, modified))
assert at == len(data), 'trailing bytes'
