#!/usr/bin/env python3
"""A minimal client for the engine's control socket, using only the standard library.

    python3 examples/client.py 'VOICE|5|Factory_RhodesEP|60|100|1.0|1.0|0|0|0'
    python3 examples/client.py --socket /tmp/other.sock PANIC
    python3 examples/client.py --query STATUS

A command is one line ending in a line feed, fire and forget. Only the query words
(LIST_VOICES, LIST_PRESETS, STATUS) answer: lines of '|'-separated fields ending with a
line "END". Read every reply you ask for: the engine disconnects a client that leaves
more than 1 MiB of replies unread.
"""
import argparse
import os
import socket
import struct
import sys
import time


class ForeignServer(OSError):
    """The socket is served by another user, who would read everything sent."""


class SamplerClient:
    def __init__(self, path="/tmp/Veldrun_Sampler", timeout=3.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.pending = b""  # reply bytes read but not yet returned
        self.sock.connect(path)
        # In a shared folder such as /tmp another user could listen at the path first.
        creds = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("iII"))
        _pid, uid, _gid = struct.unpack("iII", creds)
        if uid != os.geteuid():
            self.sock.close()
            raise ForeignServer(f"the server at {path} belongs to uid {uid}, not to you "
                                f"(uid {os.geteuid()}); nothing was sent")

    def send(self, *fields):
        """Sends one command; fields are joined with '|' (numbers are formatted for you)."""
        line = "|".join(str(f) for f in fields)
        if "\n" in line:
            raise ValueError("a command is a single line")
        self.sock.sendall(line.encode() + b"\n")

    def query(self, word):
        """Sends a query word and returns its reply lines, without the closing "END"."""
        self.send(word)
        lines = []
        while True:
            while b"\n" not in self.pending:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the engine closed the connection")
                self.pending += chunk
            line, self.pending = self.pending.split(b"\n", 1)
            if line == b"END":
                return [l.decode(errors="replace") for l in lines]
            lines.append(line)

    def note(self, voice, note, velocity=100, seconds=1.0, channel=5):
        self.send("VOICE", channel, voice, note, velocity, seconds, 1.0, 0, 0, 0)

    def close(self):
        self.sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", default="/tmp/Veldrun_Sampler")
    parser.add_argument("--query", choices=["LIST_VOICES", "LIST_PRESETS", "STATUS"],
                        help="send a query word and print its reply")
    parser.add_argument("commands", nargs="*", help="command lines; none plays a short arpeggio")
    args = parser.parse_args()
    try:
        client = SamplerClient(args.socket)
    except ForeignServer as err:
        print(f"client.py: {err}", file=sys.stderr)
        return 1
    except socket.timeout:
        print(f"client.py: the engine at {args.socket} did not take the connection", file=sys.stderr)
        return 1
    except OSError as err:
        print(f"client.py: no engine on {args.socket}: {err.strerror}", file=sys.stderr)
        return 1
    if args.query:
        for line in client.query(args.query):
            print(line)
    elif args.commands:
        for line in args.commands:
            client.send(line)
    else:
        for n in (60, 64, 67, 72):
            client.note("Factory_RhodesEP", n, seconds=1.5)
            time.sleep(0.25)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
