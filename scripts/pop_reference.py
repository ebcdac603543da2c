#!/usr/bin/env python3
"""The yardstick of the retrieval benchmark: Python's poplib holding the same
conversation as a check (USER, PASS, UIDL, STAT, one TOP per message, in
turn), against a server on 127.0.0.1.

Prints one line, "MESSAGES SECONDS", timed from the connection to the last
TOP reply; the connection is then closed without QUIT, as a check does.

    pop_reference.py --port PORT --user USER --password PASSWORD [--lines N]
"""
import argparse
import poplib
import sys
import time

# poplib refuses lines over 2048 bytes; real mail (the corpus has some) has
# longer header lines, which a client must take.
poplib._MAXLINE = 1 << 20


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--lines", type=int, default=10)
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        print("pop_reference.py: only a server on this machine is measured", file=sys.stderr)
        return 2

    start = time.perf_counter()
    pop = poplib.POP3(args.host, args.port, timeout=60)
    try:
        pop.user(args.user)
        pop.pass_(args.password)
        pop.uidl()
        count, _size = pop.stat()
        for n in range(1, count + 1):
            pop.top(n, args.lines)
        seconds = time.perf_counter() - start
    finally:
        pop.close()
    print(f"{count} {seconds:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
