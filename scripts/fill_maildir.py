#!/usr/bin/env python3
"""Fills a Maildir of the private Dovecot with COUNT messages, in order.

    fill_maildir.py [--repeat] MAILDIR COUNT [CORPUS_DIR]

With CORPUS_DIR (the folder holding easy-ham-1, spam-1, ...) the messages are
the corpus's own, taken in turn from each group so that spam and ham
alternate; without it they are generated, every fourth one spam-like. The
corpus holds some 6,000 messages; with --repeat a larger mailbox takes them
again from the first (without it, that is an error).
Dovecot numbers new messages by the time stamp in their file names, so the
names here rise strictly and message 1 is the first one written. Files are
owned by nobody:nogroup, as the server's mail processes run.
"""
import grp
import os
import pwd
import sys
import time


def corpus_messages(corpus, repeat=False):
    while True:
        any_message = False
        for text in corpus_pass(corpus):
            any_message = True
            yield text
        if not repeat or not any_message:
            return


def corpus_pass(corpus):
    groups = sorted(g for g in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, g)))
    files = [sorted(os.path.join(corpus, g, f) for f in os.listdir(os.path.join(corpus, g))
                    if f.endswith(".txt")) for g in groups]
    i = 0
    while any(i < len(f) for f in files):
        for f in files:
            if i < len(f):
                with open(f[i], "rb") as fh:
                    yield fh.read()
        i += 1


def generated():
    n = 0
    while True:
        n += 1
        if n % 4 == 0:
            sender = b"deals%d@cheap-offers.example" % n
            subject = b"LIMITED TIME: Cheap offer %d - act NOW" % n
            lines = [b"Click here for FREE money, offer %d expires today!" % n] * 12
        else:
            sender = b"colleague%d@example.org" % n
            subject = b"Project meeting notes %d" % n
            lines = [b"Line %d of the notes of meeting %d." % (k, n) for k in range(1, 13)]
        yield (b"Return-Path: <" + sender + b">\n"
               b"From: Sender " + str(n).encode() + b" <" + sender + b">\n"
               b"To: demo@example.org\n"
               b"Subject: " + subject + b"\n"
               b"Date: Mon, 06 Jan 2003 10:11:12 +0100\n\n" + b"\n".join(lines) + b"\n")


def main():
    args = sys.argv[1:]
    repeat = bool(args) and args[0] == "--repeat"
    if repeat:
        args = args[1:]
    if len(args) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    maildir, count = args[0], int(args[1])
    corpus = args[2] if len(args) == 3 else ""
    source = corpus_messages(corpus, repeat) if corpus and os.path.isdir(corpus) else generated()
    uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    base = int(time.time()) * 1000000
    written = 0
    for text in source:
        if written == count:
            break
        stamp = base + written
        name = "%d.M%dP%dQ%d.fill" % (stamp // 1000000, stamp % 1000000, os.getpid(), written)
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as fh:
            fh.write(text)
        os.chown(tmp, uid, gid)
        os.rename(tmp, os.path.join(maildir, "new", name))
        written += 1
    if written < count:
        print("fill_maildir.py: only %d messages to write" % written, file=sys.stderr)
        return 1
    from_corpus = bool(corpus) and os.path.isdir(corpus)
    print("%d messages from %s" % (written, "the corpus" if from_corpus else "the generator"),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
