"""The agent's compressed file format, written with the standard zlib module:
the magic "##SC001", a zero byte, the big-endian CRC-32/BZIP2 of the content
(computed here bit by bit), then one zlib stream of the content."""
import zlib


def crc32_bzip2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc ^ 0xFFFFFFFF


assert crc32_bzip2(b"123456789") == 0xFC891918


def compressed(raw, bad_crc=False):
    crc = crc32_bzip2(raw)
    if bad_crc:
        crc ^= 1
    return b"##SC001\0" + crc.to_bytes(4, "big") + zlib.compress(raw)
