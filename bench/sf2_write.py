"""Writes small SoundFont 2 files for the comparison scripts in bench/: one preset, one
instrument with one zone, one mono sample."""
import struct


def _chunk(cid, data):
    if len(data) % 2:
        data += b"\0"
    return cid + struct.pack("<I", len(data)) + data


def _name20(name):
    return name.encode()[:19].ljust(20, b"\0")


def write_sf2(path, points, loop_start, loop_end, generators, rate=44100, root_key=60):
    """points: the sample's 16-bit values; generators: (number, amount) pairs of the one
    instrument zone, in file order (keyRange first if any); sampleID is added last."""
    info = (_chunk(b"ifil", struct.pack("<HH", 2, 4)) + _chunk(b"isng", b"EMU8000\0") +
            _chunk(b"INAM", b"Bench font\0"))
    smpl = struct.pack("<%dh" % len(points), *points) + b"\0" * 92  # 46 zero points after
    phdr = (_name20("Bench") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) +
            _name20("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0))
    pbag = struct.pack("<HHHH", 0, 0, 1, 0)
    pmod = b"\0" * 10
    pgen = struct.pack("<Hh", 41, 0) + b"\0" * 4
    inst = _name20("Bench") + struct.pack("<H", 0) + _name20("EOI") + struct.pack("<H", 1)
    gens = list(generators) + [(53, 0)]
    ibag = struct.pack("<HHHH", 0, 0, len(gens), 0)
    imod = b"\0" * 10
    igen = b"".join(struct.pack("<Hh", g, a) if g != 43 else struct.pack("<HBB", g, a[0], a[1])
                    for g, a in gens) + b"\0" * 4
    shdr = (_name20("Tone") + struct.pack("<IIIIIBbHH", 0, len(points), loop_start, loop_end,
                                          rate, root_key, 0, 0, 1) +
            _name20("EOS") + b"\0" * 26)
    pdta = b"".join(_chunk(c, d) for c, d in (
        (b"phdr", phdr), (b"pbag", pbag), (b"pmod", pmod), (b"pgen", pgen), (b"inst", inst),
        (b"ibag", ibag), (b"imod", imod), (b"igen", igen), (b"shdr", shdr)))
    body = (b"sfbk" + _chunk(b"LIST", b"INFO" + info) +
            _chunk(b"LIST", b"sdta" + _chunk(b"smpl", smpl)) + _chunk(b"LIST", b"pdta" + pdta))
    with open(path, "wb") as f:
        f.write(_chunk(b"RIFF", body))
