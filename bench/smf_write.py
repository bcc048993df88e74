"""Writes Standard MIDI Files for the comparison scripts in bench/.

Events are (tick, bytes) pairs: a channel message, or a meta event starting with 0xFF.
"""
import struct


def vlq(v):
    """A MIDI variable-length quantity: 7 bits per byte, high bit set on all but the last."""
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out)


def track_chunk(events, running_status=False):
    """An MTrk chunk of events in the order given, ending with end-of-track.

    With running_status, a channel message whose status equals the last one omits it."""
    data, last, status = bytearray(), 0, None
    for t, msg in events:
        data += vlq(t - last)
        last = t
        if running_status and msg[0] < 0xF0 and msg[0] == status:
            data += msg[1:]
        else:
            data += msg
            status = msg[0] if msg[0] < 0xF0 else None
    data += b"\x00\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def write_smf(path, tracks, tpq, running_status=False):
    """Writes format 0 for one track, else format 1; tracks are lists of sorted events."""
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0 if len(tracks) == 1 else 1, len(tracks), tpq))
        for events in tracks:
            f.write(track_chunk(events, running_status))


# 500 000 microseconds per quarter: 120 bpm.
TEMPO_120 = b"\xFF\x51\x03\x07\xA1\x20"
