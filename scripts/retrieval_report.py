#!/usr/bin/env python3
"""Prints the tables of scripts/bench-retrieval from the JSON files that
retrieval_bench writes (--benchmark_out_format=json).

    retrieval_report.py loopback LINES JSON
    retrieval_report.py relay COUNT LINES RTT=JSON [RTT=JSON ...]
    retrieval_report.py dele COUNT RESULTS

For "relay", each JSON holds the runs made through a relay with a round
trip of RTT ms; one round trip may have several files (the whole mailbox
and a smaller one). A client measured on fewer than COUNT messages has its
time for COUNT worked out from its rate, and is marked "*".
RESULTS for "dele" holds lines "RTT MODE MESSAGES SECONDS", one per run.
"""
import json
import statistics
import sys

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
CLIENTS = [
    ("BM_CheckRetrieval", "quillmere core"),
    ("BM_PoplibReference", "poplib, one at a time"),
    ("BM_PipelinedReference", "pipelined, 200 in flight"),
]
# The same mailbox over IMAP: the core's check of an IMAP account, and
# imaplib fetching the same items with one UID FETCH.
IMAP_CLIENTS = [
    ("BM_ImapCheckRetrieval", "quillmere core, IMAP"),
    ("BM_ImaplibReference", "imaplib, one UID FETCH"),
]


def runs(path: str) -> dict:
    """Maps each benchmark's name to (median seconds, messages, runs), from
    its single runs: with one repetition the library writes no median."""
    with open(path) as fh:
        data = json.load(fh)["benchmarks"]
    failed = [b["run_name"] for b in data if b.get("error_occurred")]
    if failed:
        sys.exit("failed: %s; see the output above" % ", ".join(sorted(set(failed))))
    times, msgs = {}, {}
    for b in data:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        times.setdefault(name, []).append(b["real_time"] * SCALE[b["time_unit"]])
        msgs[name] = int(b["msgs"])
    return {n: (statistics.median(t), msgs[n], len(t)) for n, t in times.items()}


def loopback(lines: str, path: str) -> None:
    got = runs(path)
    if "BM_CheckRetrieval" not in got or "BM_PoplibReference" not in got:
        sys.exit("the JSON lacks the check or the poplib reference")
    n = got["BM_CheckRetrieval"][1]
    print()
    print("retrieval of %d messages (TOP n %s), median of %d runs each:" %
          (n, lines, got["BM_CheckRetrieval"][2]))
    # The check over TLS is measured on loopback only.
    for name, label in CLIENTS[:1] + [("BM_CheckRetrievalTls", "quillmere core over TLS")] + CLIENTS[1:]:
        if name in got:
            t, m, _ = got[name]
            print("  %-26s %8.3f s  %9.0f msgs/s" % (label, t, m / t))
    t_ours, t_ref = got["BM_CheckRetrieval"][0], got["BM_PoplibReference"][0]
    print("  time ratio ours/poplib: %.2f (target: at most 1.20)" % (t_ours / t_ref))
    if "BM_PipelinedReference" in got:
        print("  time ratio ours/pipelined: %.2f" % (t_ours / got["BM_PipelinedReference"][0]))
    if "BM_CheckRetrievalTls" in got:
        print("  time ratio ours TLS/plain: %.2f" % (got["BM_CheckRetrievalTls"][0] / t_ours))
    imap_rows(got)


def imap_rows(got: dict, count: int = 0, indent: str = "  ") -> None:
    """The IMAP clients' lines, when they were measured, and their ratio."""
    if not any(name in got for name, _ in IMAP_CLIENTS):
        return
    full = {}
    for name, label in IMAP_CLIENTS:
        if name not in got:
            print("%s%-26s (not measured)" % (indent, label))
            continue
        t, m, n_runs = got[name]
        full[name] = count * t / m if count else t
        print("%s%-26s %8.3f s  %9.0f msgs/s  (%d messages, %d runs)" %
              (indent, label, full[name], m / t, m, n_runs))
    if len(full) == 2:
        print("%stime ratio ours IMAP/imaplib: %.2f" %
              (indent, full["BM_ImapCheckRetrieval"] / full["BM_ImaplibReference"]))


def relay(count: int, lines: str, pairs: list) -> None:
    by_rtt = {}
    for pair in pairs:
        rtt, _, path = pair.partition("=")
        by_rtt.setdefault(rtt, {}).update(runs(path))
    print()
    print("retrieval of %d messages (TOP n %s) through a delay relay, median of the runs;" %
          (count, lines))
    print("* measured on fewer messages, the time for %d worked out from the rate (a little\n"
          "  high: the log-in counts once per run, here spread over fewer messages)" % count)
    for rtt, got in by_rtt.items():
        print("  round trip %s ms:" % rtt)
        full = {}
        for name, label in CLIENTS:
            if name not in got:
                print("    %-26s (not measured)" % label)
                continue
            t, m, n_runs = got[name]
            rate = m / t
            full[name] = count / rate
            mark = "*" if m < count else " "
            print("    %-26s %8.3f s%s %9.0f msgs/s  (%d messages, %d runs)" %
                  (label, full[name], mark, rate, m, n_runs))
        if "BM_CheckRetrieval" in full:
            for name, label in CLIENTS[1:]:
                if name in full:
                    print("    time ratio ours/%s: %.2f" %
                          (label.split(",")[0], full["BM_CheckRetrieval"] / full[name]))
        imap_rows(got, count, "    ")


def dele(count: int, path: str) -> None:
    table = {}
    with open(path) as fh:
        for line in fh:
            rtt, mode, n, seconds = line.split()
            table.setdefault((rtt, mode), []).append((int(n), float(seconds)))
    print()
    print("removal of %d marked messages (DELE, no QUIT) through the relay, by the reference:"
          % count)
    for (rtt, mode), results in table.items():
        t = statistics.median(s for _, s in results)
        n = results[0][0]
        print("  round trip %4s ms  %-10s %8.3f s  %9.0f msgs/s  (%d runs)" %
              (rtt, mode, t, n / t, len(results)))


def main() -> int:
    if len(sys.argv) >= 4 and sys.argv[1] == "loopback":
        loopback(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 5 and sys.argv[1] == "relay":
        relay(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "dele":
        dele(int(sys.argv[2]), sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
