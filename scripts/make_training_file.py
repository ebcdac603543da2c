#!/usr/bin/env python3
"""Writes an offline message file for teaching the Tarnwick from the corpus.

    make_training_file.py CORPUS_DIR OUT.msg COUNT [SKIP]

Takes COUNT messages from the end of the corpus's groups (so they differ from
the first ones, which fill_maildir.py puts in the demo mailbox), spread over
the groups, but never one of the first SKIP of a group (default 0: give the
number fill_maildir.py takes of each group, so that no message of the
mailbox is learnt), each as a check would have stored it: the TOP reply of the
header and ten body lines, "+ok N octets" first, CR LF line ends, A-Z
lowered. Messages of the spam groups are marked "SPAM", the others "Keep",
as a user who sorted them would have.
"""
import os
import struct
import sys


def stored_text(raw):
    lines = raw.replace(b"\r\n", b"\n").split(b"\n")
    try:
        blank = lines.index(b"")
    except ValueError:
        blank = len(lines)
    top = lines[: blank + 1 + 10]
    text = b"+ok %d octets\r\n" % len(raw) + b"\r\n".join(top) + b"\r\n"
    return text.lower()[: 64 * 1024]


def encode(s):
    n = len(s)
    if n < 255:
        return bytes([n]) + s
    if n < 65534:
        return b"\xff" + struct.pack("<H", n) + s
    return b"\xff\xff\xff" + struct.pack("<I", n) + s


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    corpus, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    skip = int(sys.argv[4]) if len(sys.argv) == 5 else 0
    groups = sorted(g for g in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, g)))
    files = {g: sorted(f for f in os.listdir(os.path.join(corpus, g)) if f.endswith(".txt"))
             for g in groups}
    per_group = max(1, count // max(1, len(groups)))
    records = []
    for g in groups:
        status = b"SPAM" if g.startswith("spam") else b"Keep"
        for name in files[g][skip:][-per_group:]:
            with open(os.path.join(corpus, g, name), "rb") as fh:
                raw = fh.read()
            records.append((status, b"Demo", b"t" + str(len(records) + 1).encode(), stored_text(raw)))
    parts = [struct.pack("<i", len(records))]
    for rec in records:
        parts.extend(encode(s) for s in rec)
    body = b"".join(parts)
    tmp = out + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(body)
    os.replace(tmp, out)
    print("%d training messages in %s" % (len(records), out), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
