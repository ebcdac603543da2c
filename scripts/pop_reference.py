#!/usr/bin/env python3
"""The yardstick of the retrieval and deletion benchmarks: a plain Python
client holding the same conversation as a check (USER, PASS, UIDL, STAT, one
TOP per message), against a server on 127.0.0.1.

Two ways of talking:
  sequential (default)  Python's poplib, one command, then its reply, in turn
  --pipelined           up to --window commands in flight (RFC 2449
                        PIPELINING, when the server's CAPA lists it), the
                        replies read in order as they come; --window 0 puts
                        every command in flight at once

With --dele N the conversation ends in N DELE commands (messages 1..N)
instead of the TOPs: the cost of removing marked messages. Nothing is
removed, since the connection is closed without QUIT.

With --retr-dele N (pipelined only) it is a deletion with whole copies:
RETR of messages 1..N, then DELE of the same, all in flight in one write,
then QUIT, which removes them; timed to the QUIT's reply.

With --accounts USER:PASSWORD,... (pipelined only) every account is checked
at once, each over its own connection in its own thread, as a client that
checks them together does; timed from the first connection to the last
account's last reply, and the messages of all of them counted.

Prints one line, "MESSAGES SECONDS", timed from the connection to the last
TOP (or DELE) reply; the connection is then closed without QUIT, as a check
does.

    pop_reference.py --port PORT --user USER --password PASSWORD [--lines N]
                     [--pipelined [--window W]] [--dele N | --retr-dele N]
    pop_reference.py --port PORT --accounts USER:PASSWORD,... --pipelined
                     [--window W] [--lines N]
"""
import argparse
import poplib
import socket
import sys
import threading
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


def pipelined(args: argparse.Namespace, user: str = "", password: str = "") -> int:
    pop = PipelinedClient(args.host, args.port)
    try:
        pop.status()  # greeting
        capabilities = [c.strip().upper() for c in pop.command(b"CAPA", multiline=True)]
        # Without the capability, the server may take commands one at a
        # time only; the client then falls back to a window of one.
        window = args.window if b"PIPELINING" in capabilities else 1
        pop.command(b"USER " + (user or args.user).encode())
        pop.command(b"PASS " + (password or args.password).encode())
        pop.command(b"UIDL", multiline=True)
        count = int(pop.command(b"STAT").split()[1])
        if args.retr_dele is not None:
            count = min(count, args.retr_dele)
            # Each command with the reader of its reply.
            commands = ([(b"RETR %d" % n, pop.multiline) for n in range(1, count + 1)] +
                        [(b"DELE %d" % n, pop.status) for n in range(1, count + 1)])
        elif args.dele is not None:
            count = min(count, args.dele)
            commands = [(b"DELE %d" % n, pop.status) for n in range(1, count + 1)]
        else:
            commands = [(b"TOP %d %d" % (n, args.lines), pop.multiline)
                        for n in range(1, count + 1)]
        if window == 0:
            window = len(commands)
        sent = received = 0
        while received < len(commands):
            # Top the window up in one write, then take one reply.
            if sent - received < window and sent < len(commands):
                batch = commands[sent:received + window]
                pop.send([c for c, _ in batch])
                sent += len(batch)
            commands[received][1]()
            received += 1
        if args.retr_dele is not None:
            pop.command(b"QUIT")
    finally:
        pop.close()
    return count


def accounts_at_once(args: argparse.Namespace) -> int:
    """Every account of --accounts checked at once, one thread each; the
    messages of all of them."""
    pairs = [a.split(":", 1) for a in args.accounts.split(",") if a]
    counts = [0] * len(pairs)
    errors = []

    def check(i: int, user: str, password: str) -> None:
        try:
            counts[i] = pipelined(args, user, password)
        except (OSError, ProtocolError, ValueError, IndexError) as e:
            errors.append(f"{user}: {e}")

    threads = [threading.Thread(target=check, args=(i, u, p)) for i, (u, p) in enumerate(pairs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise ProtocolError("; ".join(errors))
    return sum(counts)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--lines", type=int, default=10)
    parser.add_argument("--pipelined", action="store_true",
                        help="keep up to --window commands in flight")
    parser.add_argument("--window", type=int, default=200,
                        help="commands in flight at most; 0: every command at once")
    parser.add_argument("--dele", type=int, metavar="N",
                        help="send DELE for messages 1..N instead of the TOPs")
    parser.add_argument("--retr-dele", type=int, metavar="N",
                        help="RETR, then DELE, messages 1..N, all in flight, then QUIT")
    parser.add_argument("--accounts", metavar="USER:PASSWORD,...",
                        help="check these accounts at once, one connection each")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        print("pop_reference.py: only a server on this machine is measured", file=sys.stderr)
        return 2
    if args.window < 0 or (args.dele is not None and args.dele < 0) or \
            (args.retr_dele is not None and args.retr_dele < 0):
        print("pop_reference.py: --window, --dele and --retr-dele take no negative number",
              file=sys.stderr)
        return 2
    if (args.retr_dele is not None or args.accounts) and not args.pipelined:
        print("pop_reference.py: --retr-dele and --accounts go with --pipelined", file=sys.stderr)
        return 2
    if not args.accounts and not (args.user and args.password):
        print("pop_reference.py: --user and --password, or --accounts", file=sys.stderr)
        return 2

    start = time.perf_counter()
    try:
        if args.accounts:
            count = accounts_at_once(args)
        else:
            count = pipelined(args) if args.pipelined else sequential(args)
    except (OSError, ProtocolError, poplib.error_proto, ValueError, IndexError) as e:
        print(f"pop_reference.py: {e}", file=sys.stderr)
        return 1
    seconds = time.perf_counter() - start
    print(f"{count} {seconds:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
