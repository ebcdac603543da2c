#!/usr/bin/env python3
"""The yardstick of the retrieval benchmark: a plain Python client holding
the same conversation as a check (USER, PASS, UIDL, STAT, one TOP per
message), against a server on 127.0.0.1.

Two ways of talking:
  sequential (default)  Python's poplib, one command, then its reply, in turn
  --pipelined           up to --window commands in flight (RFC 2449
                        PIPELINING, when the server's CAPA lists it), the
                        replies read in order as they come

With --dele N the conversation ends in N DELE commands (messages 1..N)
instead of the TOPs: the cost of removing marked messages. Nothing is
removed, since the connection is closed without QUIT.

Prints one line, "MESSAGES SECONDS", timed from the connection to the last
TOP (or DELE) reply; the connection is then closed without QUIT, as a check
does.

    pop_reference.py --port PORT --user USER --password PASSWORD [--lines N]
                     [--pipelined [--window W]] [--dele N]
"""
import argparse
import poplib
import socket
import sys
import time

# poplib refuses lines over 2048 bytes; real mail (the corpus has some) has
# longer header lines, which a client must take.
poplib._MAXLINE = 1 << 20


class ProtocolError(Exception):
    pass


def sequential(args: argparse.Namespace) -> int:
    pop = poplib.POP3(args.host, args.port, timeout=60)
    try:
        pop.user(args.user)
        pop.pass_(args.password)
        pop.uidl()
        count, _size = pop.stat()
        if args.dele is not None:
            count = min(count, args.dele)
            for n in range(1, count + 1):
                pop.dele(n)
        else:
            for n in range(1, count + 1):
                pop.top(n, args.lines)
    finally:
        pop.close()
    return count


class PipelinedClient:
    """A bare POP3 client: commands are written as they are asked for and
    the replies read in the order they were sent, so a caller may keep many
    in flight."""

    def __init__(self, host: str, port: int) -> None:
        self.sock = socket.create_connection((host, port), timeout=60)
        # Commands are small and each one should leave at once.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.sock.makefile("rb", buffering=1 << 16)

    def close(self) -> None:
        self.reader.close()
        self.sock.close()

    def send(self, commands: list) -> None:
        self.sock.sendall(b"".join(c + b"\r\n" for c in commands))

    def status(self) -> bytes:
        line = self.reader.readline(1 << 20)
        if not line:
            raise ProtocolError("the server closed the connection")
        if not line.startswith(b"+OK"):
            raise ProtocolError(line.decode("latin-1").rstrip())
        return line

    def multiline(self) -> list:
        """Reads a multi-line reply's status and body; returns the body's
        lines, dot-unstuffed."""
        self.status()
        lines = []
        while True:
            line = self.reader.readline(1 << 20)
            if not line:
                raise ProtocolError("the server closed the connection in a reply")
            if line == b".\r\n" or line == b".\n":
                return lines
            lines.append(line[1:] if line.startswith(b"..") else line)

    def command(self, command: bytes, multiline: bool = False):
        self.send([command])
        return self.multiline() if multiline else self.status()


def pipelined(args: argparse.Namespace) -> int:
    pop = PipelinedClient(args.host, args.port)
    try:
        pop.status()  # greeting
        capabilities = [c.strip().upper() for c in pop.command(b"CAPA", multiline=True)]
        # Without the capability, the server may take commands one at a
        # time only; the client then falls back to a window of one.
        window = args.window if b"PIPELINING" in capabilities else 1
        pop.command(b"USER " + args.user.encode())
        pop.command(b"PASS " + args.password.encode())
        pop.command(b"UIDL", multiline=True)
        count = int(pop.command(b"STAT").split()[1])
        if args.dele is not None:
            count = min(count, args.dele)
            commands = [b"DELE %d" % n for n in range(1, count + 1)]
            read = pop.status
        else:
            commands = [b"TOP %d %d" % (n, args.lines) for n in range(1, count + 1)]
            read = pop.multiline
        sent = received = 0
        while received < len(commands):
            # Top the window up in one write, then take one reply.
            if sent - received < window and sent < len(commands):
                batch = commands[sent:received + window]
                pop.send(batch)
                sent += len(batch)
            read()
            received += 1
    finally:
        pop.close()
    return count


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--lines", type=int, default=10)
    parser.add_argument("--pipelined", action="store_true",
                        help="keep up to --window commands in flight")
    parser.add_argument("--window", type=int, default=200)
    parser.add_argument("--dele", type=int, metavar="N",
                        help="send DELE for messages 1..N instead of the TOPs")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        print("pop_reference.py: only a server on this machine is measured", file=sys.stderr)
        return 2
    if args.window < 1 or (args.dele is not None and args.dele < 0):
        print("pop_reference.py: --window must be at least 1, --dele at least 0", file=sys.stderr)
        return 2

    start = time.perf_counter()
    try:
        count = pipelined(args) if args.pipelined else sequential(args)
    except (OSError, ProtocolError, poplib.error_proto, ValueError, IndexError) as e:
        print(f"pop_reference.py: {e}", file=sys.stderr)
        return 1
    seconds = time.perf_counter() - start
    print(f"{count} {seconds:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
