#!/usr/bin/env python3
"""Prints the tables of scripts/bench-retrieval from the JSON files that
retrieval_bench writes (--benchmark_out_format=json) and the peak memory it
measured.

    retrieval_report.py loopback LINES JSON
    retrieval_report.py relay COUNT LINES RTT=JSON [RTT=JSON ...]
    retrieval_report.py accounts ACCOUNTS EACH RTT JSON
    retrieval_report.py memory COUNT MSG_FILE RESULTS

For "relay", each JSON holds the runs made through a relay with a round
trip of RTT ms; one round trip may have several files (POP3 and IMAP).
Every client there was measured on the whole mailbox. RESULTS for "memory"
holds lines "WHAT KIB": the peak resident set of the check, the reference
and identify; MSG_FILE is the offline file the check saved, whose stored
texts are the list's text.

Ratios are Quillmere's time over the reference's: below 1 Quillmere is the
faster.
"""
import json
import statistics
import struct
import sys

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
CLIENTS = [
    ("BM_CheckRetrieval", "quillmere core"),
    ("BM_PoplibReference", "poplib, one at a time"),
    ("BM_PipelinedReference", "pipelined, 200 in flight"),
    ("BM_AllInFlightReference", "pipelined, all in flight"),
]
# The same mailbox over IMAP: the core's check of an IMAP account, and
# imaplib fetching the same items with one UID FETCH.
IMAP_CLIENTS = [
    ("BM_ImapCheckRetrieval", "quillmere core, IMAP"),
    ("BM_ImaplibReference", "imaplib, one UID FETCH"),
]
# What the figures ask: Quillmere's time at most this many times the
# reference's.
TARGETS = {"BM_AllInFlightReference": 1.2, "BM_ImaplibReference": 1.2,
           "BM_AccountsReference": 1.5}


def runs(path: str) -> dict:
    """Maps each benchmark's name to (median seconds, messages, runs), from
    its single runs: with one repetition the library writes no median."""
    with open(path) as fh:
        data = json.load(fh)["benchmarks"]
    failed = [b["run_name"] for b in data if b.get("error_occurred")]
    if failed:
        sys.exit("failed: %s; see the benchmark's output" % ", ".join(sorted(set(failed))))
    times, msgs = {}, {}
    for b in data:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        times.setdefault(name, []).append(b["real_time"] * SCALE[b["time_unit"]])
        msgs[name] = int(b["msgs"])
    return {n: (statistics.median(t), msgs[n], len(t)) for n, t in times.items()}


def ratio_line(indent: str, ours: float, ref: float, label: str, ref_name: str) -> None:
    target = TARGETS.get(ref_name)
    print("%stime ratio ours/%s: %.2f%s" %
          (indent, label, ours / ref, " (target: at most %.2f)" % target if target else ""))


def client_rows(got: dict, clients: list, indent: str) -> None:
    for name, label in clients:
        if name not in got:
            continue
        t, m, n_runs = got[name]
        print("%s%-26s %8.3f s  %9.0f msgs/s  (%d messages, %d runs)" %
              (indent, label, t, m / t, m, n_runs))


def ratios(got: dict, clients: list, indent: str) -> None:
    ours_name = clients[0][0]
    if ours_name not in got:
        return
    for name, label in clients[1:]:
        if name in got:
            ratio_line(indent, got[ours_name][0], got[name][0], label, name)


def loopback(lines: str, path: str) -> None:
    got = runs(path)
    if "BM_CheckRetrieval" not in got:
        sys.exit("the JSON lacks the check")
    n = got["BM_CheckRetrieval"][1]
    print()
    print("retrieval of %d messages (TOP n %s) on loopback, median of %d runs each:" %
          (n, lines, got["BM_CheckRetrieval"][2]))
    client_rows(got, CLIENTS[:1] + [("BM_CheckRetrievalTls", "quillmere core over TLS")] +
                CLIENTS[1:], "  ")
    ratios(got, CLIENTS, "  ")
    if "BM_CheckRetrievalTls" in got:
        print("  time ratio ours TLS/plain: %.2f" %
              (got["BM_CheckRetrievalTls"][0] / got["BM_CheckRetrieval"][0]))
    client_rows(got, IMAP_CLIENTS, "  ")
    ratios(got, IMAP_CLIENTS, "  ")


def relay(count: int, lines: str, pairs: list) -> None:
    by_rtt = {}
    for pair in pairs:
        rtt, _, path = pair.partition("=")
        by_rtt.setdefault(rtt, {}).update(runs(path))
    print()
    print("retrieval of %d messages (TOP n %s) through a delay relay, every client on the whole\n"
          "mailbox, median of the runs:" % (count, lines))
    for rtt, got in by_rtt.items():
        print("  round trip %s ms:" % rtt)
        client_rows(got, CLIENTS, "    ")
        ratios(got, CLIENTS, "    ")
        client_rows(got, IMAP_CLIENTS, "    ")
        ratios(got, IMAP_CLIENTS, "    ")


def accounts(n_accounts: str, each: str, rtt: str, path: str) -> None:
    got = runs(path)
    clients = [("BM_CheckAccounts", "quillmere core, Check!"),
               ("BM_AccountsReference", "all at once, all in flight")]
    print()
    print("%s accounts of %s messages each through a %s ms round trip, median of the runs:" %
          (n_accounts, each, rtt))
    client_rows(got, clients, "  ")
    ratios(got, clients, "  ")


def stored_text_bytes(path: str) -> tuple:
    """(records, bytes of their stored texts) of an offline file of version
    1 or 2 (messages/offline_file.h)."""
    data = open(path, "rb").read()
    pos = 0

    def u16():
        nonlocal pos
        pos += 2
        return struct.unpack_from("<H", data, pos - 2)[0]

    def u32():
        nonlocal pos
        pos += 4
        return struct.unpack_from("<I", data, pos - 4)[0]

    def string() -> int:
        nonlocal pos
        n = data[pos]
        pos += 1
        if n == 0xFF:
            n = u16()
            if n == 0xFFFF:
                n = u32()
            elif n == 0xFFFE:
                sys.exit("%s: 16-bit strings are not counted here" % path)
        pos += n
        return n

    fields, version = 4, 1
    if data[:8] == b"\xff\xff\xff\xffQMSG":
        pos = 8
        version = u32()
        fields = 6
    count = struct.unpack_from("<i", data, pos)[0]
    pos += 4
    text = 0
    for _ in range(count):
        sizes = [string() for _ in range(fields)]
        text += sizes[3]
        if version >= 2:
            pos += 4
    return count, text


def memory(count: str, msg_file: str, results: str) -> None:
    peaks = {}
    with open(results) as fh:
        for line in fh:
            what, kib = line.split()
            peaks[what] = int(kib) * 1024
    records, text = stored_text_bytes(msg_file)
    mb = 1024 * 1024
    print()
    print("peak memory (resident set) with a list of %d messages (%s asked), whose stored texts "
          "are %.1f MB:" % (records, count, text / mb))
    for what, label in (("check", "quillmere-cli check"), ("identify", "quillmere-cli identify"),
                        ("reference", "pipelined, all in flight")):
        if what not in peaks:
            continue
        extra = "" if what == "reference" else \
            "  %.2f times the text (target: at most 2)" % (peaks[what] / text)
        print("  %-26s %8.1f MB%s" % (label, peaks[what] / mb, extra))
    if "reference" in peaks:
        print("  (the reference keeps no text: it reads each reply and drops it)")


def main() -> int:
    if len(sys.argv) >= 4 and sys.argv[1] == "loopback":
        loopback(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 5 and sys.argv[1] == "relay":
        relay(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 6 and sys.argv[1] == "accounts":
        accounts(*sys.argv[2:6])
    elif len(sys.argv) == 5 and sys.argv[1] == "memory":
        memory(*sys.argv[2:5])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
