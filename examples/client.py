#!/usr/bin/env python3
"""A minimal client for the engine's control socket, using only the standard library.

    python3 examples/client.py 'VOICE|5|Factory_RhodesEP|60|100|1.0|1.0|0|0|0'
    python3 examples/client.py --socket /tmp/other.sock PANIC
    python3 examples/client.py --query STATUS
    python3 examples/client.py --no-replies 'MASTER|0.8'

A command is one line ending in a line feed. The query words (LIST_VOICES, LIST_PRESETS,
STATUS) answer with lines of '|'-separated fields ending with a line "END". After
"REPLIES|1" the engine also answers every other line: "OK", or "ERR|reason" when it could
not carry the line out as asked; this client asks for that unless --no-replies is given,
prints each ERR on standard error and exits 1 if any line failed. Read every reply you
ask for: the engine disconnects a client that leaves more than 1 MiB of replies unread.
"""
import argparse
import os
import socket
import struct
import sys
import time


class ForeignServer(OSError):
    """The socket is served by another user, who would read everything sent."""


class CommandFailed(Exception):
    """The engine answered ERR: it could not carry the line out as asked."""


class SamplerClient:
    def __init__(self, path="/tmp/Veldrun_Sampler", timeout=3.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.pending = b""  # reply bytes read but not yet returned
        self.replies = False  # whether the engine answers every line (REPLIES|1)
        self.sock.connect(path)
        # In a shared folder such as /tmp another user could listen at the path first.
        creds = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("iII"))
        _pid, uid, _gid = struct.unpack("iII", creds)
        if uid != os.geteuid():
            self.sock.close()
            raise ForeignServer(f"the server at {path} belongs to uid {uid}, not to you "
                                f"(uid {os.geteuid()}); nothing was sent")

    def _read_line(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the engine closed the connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace")

    def _write(self, fields):
        line = "|".join(str(f) for f in fields)
        if "\n" in line:
            raise ValueError("a command is a single line")
        self.sock.sendall(line.encode() + b"\n")
        return line

    def enable_replies(self):
        """Asks the engine to answer every line from now on ("OK" or "ERR|reason")."""
        self._write(["REPLIES", 1])
        answer = self._read_line()
        if answer != "OK":
            raise ConnectionError(f"the engine does not answer REPLIES|1 ({answer!r})")
        self.replies = True

    def send(self, *fields):
        """Sends one command; fields are joined with '|' (numbers are formatted for you).
        With replies on, waits for the answer and raises CommandFailed on ERR."""
        line = self._write(fields)
        if self.replies:
            answer = self._read_line()
            if answer.startswith("ERR|"):
                raise CommandFailed(f"{line!r}: {answer[4:]}")

    def query(self, word):
        """Sends a query word and returns its reply lines, without the closing "END"."""
        self._write([word])
        lines = []
        while True:
            line = self._read_line()
            if line == "END":
                return lines
            if not lines and self.replies and line.startswith("ERR|"):
                raise CommandFailed(f"{word!r}: {line[4:]}")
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
    parser.add_argument("--no-replies", action="store_true",
                        help="do not ask the engine to answer each line")
    parser.add_argument("commands", nargs="*", help="command lines; none plays a short arpeggio")
    args = parser.parse_args()
    try:
        client = SamplerClient(args.socket)
        if not args.no_replies:
            client.enable_replies()
    except ForeignServer as err:
        print(f"client.py: {err}", file=sys.stderr)
        return 1
    except socket.timeout:
        print(f"client.py: the engine at {args.socket} did not take the connection", file=sys.stderr)
        return 1
    except OSError as err:
        print(f"client.py: no engine on {args.socket}: {err.strerror}", file=sys.stderr)
        return 1
    failures = 0
    try:
        if args.query:
            for line in client.query(args.query):
                print(line)
        elif args.commands:
            for line in args.commands:
                try:
                    client.send(line)
                except CommandFailed as err:
                    print(f"client.py: {err}", file=sys.stderr)
                    failures += 1
        else:
            for n in (60, 64, 67, 72):
                client.note("Factory_RhodesEP", n, seconds=1.5)
                time.sleep(0.25)
    except CommandFailed as err:
        print(f"client.py: {err}", file=sys.stderr)
        failures += 1
    except OSError as err:
        print(f"client.py: the engine at {args.socket} ended the connection: {err}", file=sys.stderr)
        return 1
    client.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
