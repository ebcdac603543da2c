#!/usr/bin/env python3
"""The yardstick of an IMAP check for retrieval_bench: Python's imaplib logs
in, EXAMINEs INBOX (read-only, nothing becomes \\Seen) and fetches every
message's UID, size, flags, header and the first bytes of its body with one
UID FETCH, the items the core's check asks for.

    imap_reference.py --port PORT --user USER --password PASSWORD [--bytes B]

Prints "MESSAGES SECONDS": the messages fetched and the time from connecting
to the log-out. It only ever connects to 127.0.0.1.
"""
import argparse
import imaplib
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--bytes", type=int, default=16384)
    args = parser.parse_args()
    start = time.perf_counter()
    imap = imaplib.IMAP4("127.0.0.1", args.port)
    imap.login(args.user, args.password)
    typ, _ = imap.select("INBOX", readonly=True)
    if typ != "OK":
        sys.exit("EXAMINE INBOX failed")
    items = "(UID RFC822.SIZE FLAGS BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.%d>)" % args.bytes
    typ, data = imap.uid("FETCH", "1:*", items)
    if typ != "OK":
        sys.exit("UID FETCH failed")
    # Each message's header arrives as a literal: one tuple per message.
    messages = sum(1 for d in data if isinstance(d, tuple) and b"BODY[HEADER]" in d[0])
    imap.logout()
    print("%d %.6f" % (messages, time.perf_counter() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
