"""Writes the files bench/hostile_attacks.py plays: FLAC streams made frame by frame
(plain sample frames, or CONSTANT frames that decode to far more than their size) and
SoundFont 2 files whose presets flatten into huge zone tables.
"""
import math
import struct


def crc8(data):
    """FLAC frame header checksum: polynomial x^8 + x^2 + x + 1."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def _crc16_table():
    table = []
    for n in range(256):
        crc = n << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
        table.append(crc)
    return table


_CRC16 = _crc16_table()


def crc16(data):
    """FLAC frame checksum: polynomial x^16 + x^15 + x^2 + 1."""
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ _CRC16[(crc >> 8) ^ b]
    return crc


def coded_number(n):
    """A frame number in the UTF-8-like coding of FLAC frame headers."""
    if n < 0x80:
        return bytes([n])
    count = 2 if n < 0x800 else 3 if n < 0x10000 else 4 if n < 0x200000 else 5
    tail = []
    for _ in range(count - 1):
        tail.insert(0, 0x80 | (n & 0x3F))
        n >>= 6
    return bytes([((0xFF00 >> count) & 0xFF) | n] + tail)


def streaminfo(block, declared_samples, rate=44100):
    """fLaC marker and a last-block STREAMINFO for mono 16-bit audio."""
    info = struct.pack(">HH", block, block) + b"\0" * 6
    info += struct.pack(">Q", (rate << 44) | (15 << 36) | (declared_samples & 0xFFFFFFFFF))
    info += b"\0" * 16  # MD5 unknown
    return b"fLaC" + b"\x80\x00\x00\x22" + info


def constant_flac(frames, value=1000, declared=True):
    """frames CONSTANT frames of 65 535 samples each, about 15 bytes apiece. declared=False
    leaves the length out of STREAMINFO, so only decoding finds how long it is."""
    out = bytearray(streaminfo(65535, frames * 65535 if declared else 0))
    for f in range(frames):
        # Sync, fixed blocks; 16-bit block size - 1 follows, 44.1 kHz; mono, 16 bits.
        head = b"\xFF\xF8\x79\x08" + coded_number(f) + b"\xFF\xFE"
        frame = head + bytes([crc8(head), 0]) + struct.pack(">h", value)
        out += frame + struct.pack(">H", crc16(frame))
    return bytes(out)


def sine_flac(seconds, hz=440.0, amplitude=0.5, rate=44100):
    """A mono 16-bit sine in VERBATIM frames of 4096 samples (about 88 KB a second)."""
    block = 4096
    frames = max(1, int(seconds * rate) // block)
    out = bytearray(streaminfo(block, frames * block, rate))
    step = 2.0 * math.pi * hz / rate
    for f in range(frames):
        # Block size code 12 (4096), 44.1 kHz; mono, 16 bits.
        head = b"\xFF\xF8\xC9\x08" + coded_number(f)
        first = f * block
        pcm = struct.pack(">%dh" % block, *(int(amplitude * 32767 * math.sin(step * (first + i)))
                                            for i in range(block)))
        frame = head + bytes([crc8(head), 0x02]) + pcm  # VERBATIM subframe
        out += frame + struct.pack(">H", crc16(frame))
    return bytes(out)


def _chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def _name20(name):
    return name.encode()[:20].ljust(20, b"\0")


def zone_bomb_sf2(presets, zones):
    """A SoundFont of `presets` presets (bank 0, programs 0..) that all play one instrument
    of `zones` zones on one short sample: it flattens into presets * zones zones."""
    points = 200
    smpl = struct.pack("<%dh" % points, *(i * 100 for i in range(points))) + b"\0" * 92
    phdr = b"".join(_name20("Huge%d" % p) + struct.pack("<HHHIII", p, 0, p, 0, 0, 0)
                    for p in range(presets))
    phdr += _name20("EOP") + struct.pack("<HHHIII", 0, 0, presets, 0, 0, 0)
    pbag = b"".join(struct.pack("<HH", p, 0) for p in range(presets + 1))
    pgen = struct.pack("<HH", 41, 0) * presets + b"\0" * 4  # instrument 0
    inst = _name20("Inst") + struct.pack("<H", 0) + _name20("EOI") + struct.pack("<H", zones)
    ibag = b"".join(struct.pack("<HH", z, 0) for z in range(zones + 1))
    igen = struct.pack("<HH", 53, 0) * zones + b"\0" * 4  # sampleID 0
    shdr = _name20("0S") + struct.pack("<IIIIIbbHH", 0, points, 0, 0, 44100, 60, 0, 0, 1)
    shdr += _name20("EOS") + b"\0" * 26
    info = _chunk(b"ifil", struct.pack("<HH", 2, 1)) + _chunk(b"INAM", b"Bomb\0")
    pdta = b"".join(_chunk(cid, data) for cid, data in (
        (b"phdr", phdr), (b"pbag", pbag), (b"pmod", b"\0" * 10), (b"pgen", pgen),
        (b"inst", inst), (b"ibag", ibag), (b"imod", b"\0" * 10), (b"igen", igen),
        (b"shdr", shdr)))
    body = b"sfbk" + _chunk(b"LIST", b"INFO" + info) + _chunk(b"LIST", b"sdta" + _chunk(b"smpl", smpl))
    body += _chunk(b"LIST", b"pdta" + pdta)
    return b"RIFF" + struct.pack("<I", len(body)) + body
