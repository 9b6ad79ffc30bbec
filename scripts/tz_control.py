#!/usr/bin/python3
"""Talks to the control port of tzCcPeer or tzKernelStandIn: one line out, the answer back.

    tz_control.py PORT LINE...   sends each LINE, prints each answer (exit 1 on an error answer)

The peer answers one line, "ok ..." or "err ..."; the stand-in answers any number of lines
ending with "ok" or "error <reason>". Both end on a line that starts with "ok" or "err".
"""
import socket
import sys


class Control:
    """One control link on 127.0.0.1."""

    def __init__(self, port, timeout=120.0):
        self._sock = socket.create_connection(("127.0.0.1", int(port)), timeout=timeout)
        self._file = self._sock.makefile("r", encoding="utf-8", errors="replace", newline="\n")

    def close(self):
        self._file.close()
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def ask(self, line):
        """Sends one line; returns (ok, body lines, last line)."""
        self._sock.sendall((line.rstrip("\n") + "\n").encode())
        body = []
        while True:
            got = self._file.readline()
            if not got:
                raise ConnectionError("control link closed after: " + line)
            got = got.rstrip("\r\n")
            if got == "ok" or got.startswith("ok ") or got.startswith("err"):
                return got.startswith("ok"), body, got
            body.append(got)


def ask(port, line, timeout=120.0):
    with Control(port, timeout) as c:
        return c.ask(line)


def parse_pairs(text):
    """"ok a=1 b=2" -> {"a": "1", "b": "2"}."""
    pairs = {}
    for word in text.split():
        if "=" in word:
            key, _, value = word.partition("=")
            pairs[key] = value
    return pairs


def main(argv):
    if len(argv) < 3:
        print("usage: tz_control.py PORT LINE...", file=sys.stderr)
        return 2
    status = 0
    with Control(argv[1]) as c:
        for line in argv[2:]:
            ok, body, last = c.ask(line)
            for b in body:
                print(b)
            print(last)
            if not ok:
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
