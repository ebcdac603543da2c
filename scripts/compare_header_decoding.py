#!/usr/bin/env python3
"""Compares the display decoding of From and Subject with Python's email package.

    compare_header_decoding.py CORPUS_TEST_BINARY [CORPUS_DIR] [--examples N]

CORPUS_TEST_BINARY is the built tests/messages/corpus_decode_test.cpp; run
with QM_DECODE_DUMP it writes what the program shows for every corpus
message's From and Subject. Each is compared with what Python's email package
(email.policy.default) decodes from the same message: the Subject as its
str(), the From as "display_name <addr_spec>" per address, joined by ", "
(the form the program shows; Python's own str() would quote some names).

Prints the number of headers compared, how many differ, the differences
sorted by a likely reason, and N examples of each reason (default 3).
CORPUS_DIR defaults to QM_CORPUS_DIR, else the cache folder the tests use.
"""
import collections
import email
import email.policy
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

GROUPS = ["easy-ham-1", "easy-ham-2", "hard-ham-1", "spam-1", "spam-2"]


def default_corpus_dir():
    if os.environ.get("QM_CORPUS_DIR"):
        return os.environ["QM_CORPUS_DIR"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ.get("HOME", ""), ".cache")
    return os.path.join(cache, "quillmere", "corpus", "package", "data")


def run_dump(binary, corpus_dir):
    fd, path = tempfile.mkstemp(suffix=".tsv")
    os.close(fd)
    env = dict(os.environ, QM_DECODE_DUMP=path, QM_CORPUS_DIR=corpus_dir)
    subprocess.run([binary, "--gtest_filter=*EveryMessage*"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    shown = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t", 2)
            if len(parts) == 3:
                shown[(parts[0], parts[1])] = parts[2]
    os.unlink(path)
    return shown


def python_from(header):
    try:
        parts = []
        for a in header.addresses:
            parts.append(f"{a.display_name} <{a.addr_spec}>" if a.display_name else a.addr_spec)
        if parts:
            return ", ".join(parts)
    except Exception:
        pass
    return str(header)


def python_value(msg, field):
    try:
        header = msg[field]
    except Exception as e:  # the header registry raises on some broken fields
        return None, f"python error: {type(e).__name__}"
    if header is None:
        return "", None
    try:
        value = python_from(header) if field == "from" else str(header)
    except Exception as e:
        return None, f"python error: {type(e).__name__}"
    return value, None


def raw_field(raw, field):
    m = re.search(rb"(?im)^" + field.encode() + rb"[ \t]*:(.*(?:\r?\n[ \t].*)*)", raw.split(b"\n\n", 1)[0])
    return m.group(1) if m else b""


def reason(raw, mine, theirs):
    """A likely reason for a difference, from the raw header bytes."""
    if theirs is None:
        return "python could not parse the field"
    collapse = lambda s: " ".join(s.split())
    if theirs == f"{mine} <{mine}>":
        return "name equal to the address (the program shows it once)"
    if collapse(mine) == collapse(theirs):
        return "white space only (folding, tabs; the program shows one space)"
    if "\ufffd" in theirs or any(0xD800 <= ord(c) <= 0xDFFF for c in theirs):
        if re.search(rb"[\x80-\xff]", raw):
            return "raw 8-bit bytes (program: UTF-8 where valid, else windows-1252; python: U+FFFD)"
        return "charset python lacks or rejects (python: U+FFFD)"
    if any(unicodedata.category(c) == "Cc" or 0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069
           for c in theirs):
        return "control or bidi characters (removed by the program)"
    if re.search(rb"=\?[^?]*\?[bBqQ]\?", raw) and ("=?" in theirs) != ("=?" in mine):
        if "=?" in theirs:
            return "encoded word python leaves undecoded (glued to text, '?' inside, ...)"
        return "encoded word the program leaves as written (malformed)"
    if re.search(rb"(?i)iso-8859-1|latin-?1", raw) and re.search(rb"(?i)=[89][0-9a-f]", raw):
        return "0x80-0x9F in latin-1 (program: windows-1252 characters)"
    if "(" in raw.decode("latin-1") and "<" not in raw.decode("latin-1"):
        return "address (Name): the program shows the comment as the name"
    if collapse(mine.replace('"', "")) == collapse(theirs.replace('"', "")):
        return "quotes (program unquotes names)"
    return "other"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    examples = 3
    if "--examples" in sys.argv:
        examples = int(sys.argv[sys.argv.index("--examples") + 1])
        args = [a for a in args if a != str(examples)]
    if not args:
        print(__doc__)
        return 2
    binary = args[0]
    corpus_dir = args[1] if len(args) > 1 else default_corpus_dir()
    shown = run_dump(binary, corpus_dir)

    compared = 0
    differ = collections.defaultdict(list)
    for group in GROUPS:
        folder = os.path.join(corpus_dir, group)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".txt"):
                continue
            rel = f"{group}/{name}"
            with open(os.path.join(folder, name), "rb") as f:
                raw = f.read()
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            for field in ("from", "subject"):
                if (rel, field) not in shown:
                    continue
                compared += 1
                mine = shown[(rel, field)]
                theirs, error = python_value(msg, field)
                if theirs is not None and mine == theirs.strip():
                    continue
                differ[reason(raw_field(raw, field), mine, theirs)].append(
                    (rel, field, raw_field(raw, field), mine, theirs if theirs is not None else error))

    total = sum(len(v) for v in differ.values())
    print(f"{compared} headers compared, {total} decoded differently from Python's email package")
    for why, rows in sorted(differ.items(), key=lambda kv: -len(kv[1])):
        print(f"\n{len(rows):5}  {why}")
        for rel, field, raw, mine, theirs in rows[:examples]:
            print(f"       {rel} {field}")
            print(f"         raw:     {raw.strip()[:150]!r}")
            print(f"         program: {mine[:150]!r}")
            print(f"         python:  {theirs[:150]!r}" if isinstance(theirs, str) else f"         python:  {theirs}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
