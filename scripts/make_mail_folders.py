#!/usr/bin/env python3
"""Writes corpus messages as the mail folders a user keeps, to learn from.

    make_mail_folders.py CORPUS_DIR OUT_DIR [SPAM_COUNT [GOOD_COUNT]]

CORPUS_DIR holds the SpamAssassin corpus groups (spam-1, easy-ham-1, ...).
OUT_DIR gets
  Junk    an mbox file (as Thunderbird keeps one) of SPAM_COUNT (2500, or
          as many as the corpus has) spam messages, "From " lines in bodies
          quoted the mboxrd way,
  Inbox/  a Maildir of GOOD_COUNT good messages (by default as many as make
          5000 in all), half in cur (seen), half in new,
so that `quillmere-cli learn --spam OUT_DIR/Junk --good OUT_DIR/Inbox` can
be timed on real mail.
"""
import os
import re
import sys


def messages(corpus, prefix):
    groups = sorted(g for g in os.listdir(corpus)
                    if g.startswith(prefix) and os.path.isdir(os.path.join(corpus, g)))
    for g in groups:
        folder = os.path.join(corpus, g)
        for name in sorted(f for f in os.listdir(folder) if f.endswith(".txt")):
            with open(os.path.join(folder, name), "rb") as fh:
                text = fh.read()
            # The corpus keeps each message behind its mbox postmark.
            if text.startswith(b"From "):
                text = text.split(b"\n", 1)[1] if b"\n" in text else b""
            yield text


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    corpus, out = sys.argv[1], sys.argv[2]
    spam_count = int(sys.argv[3]) if len(sys.argv) > 3 else 2500
    good_count = int(sys.argv[4]) if len(sys.argv) > 4 else None
    os.makedirs(out, exist_ok=True)
    quote = re.compile(rb"^(>*From )", re.M)
    written = 0
    with open(os.path.join(out, "Junk"), "wb") as mbox:
        for text in messages(corpus, "spam"):
            if written == spam_count:
                break
            if not text.endswith(b"\n"):
                text += b"\n"
            mbox.write(b"From - Mon Jan  1 00:00:00 2001\n" + quote.sub(rb">\1", text) + b"\n")
            written += 1
    spam_written, written = written, 0
    if good_count is None:
        good_count = 5000 - spam_written
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(out, "Inbox", sub), exist_ok=True)
    for text in messages(corpus, "easy-ham"):
        if written == good_count:
            break
        sub, flags = ("cur", ":2,S") if written % 2 == 0 else ("new", "")
        name = "%d.M%dP1.corpus%s" % (1000000000 + written, written, flags)
        with open(os.path.join(out, "Inbox", sub, name), "wb") as fh:
            fh.write(text)
        written += 1
    print("%d spam in %s, %d good in %s" % (spam_written, os.path.join(out, "Junk"), written,
                                            os.path.join(out, "Inbox")))


if __name__ == "__main__":
    main()
