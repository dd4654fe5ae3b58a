# DER helpers of MakePKI.sh: the to-be-signed part of a CRL file and the
# certificate set form ([1] IMPLICIT SET OF, elements sorted).
def element(data, offset):
    length = data[offset + 1]
    header = 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[offset + 2:offset + 2 + count], 'big')
        header += count
    return header, length


def der_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(octets)]) + octets


def tbs(crl_path):
    crl = open(crl_path, 'rb').read()
    header, _ = element(crl, 0)
    tbs_header, tbs_length = element(crl, header)
    return crl[header:header + tbs_header + tbs_length]


def certset(paths):
    body = b''.join(sorted(open(p, 'rb').read() for p in paths))
    return b'\xa1' + der_length(len(body)) + body
