"""Site versions as a relay serves them, written from the formats alone.

file_list(entries, headers, boundary) -> bytes: the list message
  (multipart/x-directory2, one text/plain part per entry).
compressed(raw) -> bytes: the compressed container (zlib form).
records(files) -> bytes: archive or difference records, end mark included.
diff_instructions(ops) -> bytes: the instructions of one difference record.
"""
import hashlib
import struct
import zlib



def compressed(raw):
    # Only the compressed container needs crcmod: lists can be written
    # without it.
    import crcmod.predefined
    crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')
    return b'##SC001\0' + crc(raw).to_bytes(4, 'big') + zlib.compress(raw)


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def entry(url, name, modified, size=None, digest=None, kind='FILE', hash_field='hash', content_type=True,
          extra=b''):
    """One part: fields given as text; None leaves a field out."""
    lines = []
    if content_type is True:
        lines.append(b'Content-Type: text/plain')
    elif content_type:
        lines.append(b'Content-Type: ' + content_type.encode())
    body = []
    for field, value in (('type', kind), ('url', url), ('name', name), ('modified', modified),
                         ('size', None if size is None else str(size)), (hash_field, digest)):
        if value is not None:
            body.append(field.encode() + b': ' + value.encode('latin-1'))
    return b''.join(line + b'\r\n' for line in lines) + b'\r\n' + b'\r\n'.join(body) + b'\r\n' + extra


def file_list(parts, headers, boundary='=_list'):
    head = [b'Content-Type: multipart/x-directory2; boundary="' + boundary.encode() + b'"']
    for name, value in headers:
        head.append(name.encode() + b': ' + value.encode('latin-1'))
    out = b'\r\n'.join(head) + b'\r\n\r\n'
    for part in parts:
        out += b'--' + boundary.encode() + b'\r\n' + part + b'\r\n'
    return out + b'--' + boundary.encode() + b'--\r\n'


def record(name, date, data, length=None):
    name = name.encode('latin-1') if isinstance(name, str) else name
    date = date.encode()
    return (b'_' + bytes([len(name)]) + name + bytes([len(date)]) + date +
            struct.pack('<I', len(data) if length is None else length) + data)


def records(files):
    return b''.join(record(*f) for f in files) + b'_\0'


def diff_instructions(ops):
    """ops: ('insert', bytes) | ('skip', n) | ('copy', n); operands in 4 bytes."""
    out = b''
    for op, value in ops:
        if op == 'insert':
            out += bytes([0x14]) + struct.pack('<I', len(value)) + value
        else:
            out += bytes([0x24 if op == 'skip' else 0x44]) + struct.pack('<I', value)
    return out
