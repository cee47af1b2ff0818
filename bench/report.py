#!/usr/bin/env python3
"""Formats korvo_bench's JSON output as a table: each operation through the
record manager next to its baseline, and their ratio.

Each benchmark <name>/<records> runs both sides in one loop and reports their
time per operation in the counters ours_ns and base_ns. With repetitions, the
table shows the medians of both and the median of the repetitions' ratios.
Reads count CPU time; writes, Open and the windows count wall time.
"""
import json
import math
import statistics
import sys

# name -> (text, what the baseline is, target ratio or None)
OPERATIONS = {
    "GetNext": ("Get Next, key 0", "raw stepping", 1.5),
    "GetPrevious": ("Get Previous, key 0", "raw stepping", 1.5),
    "GetNextName": ("Get Next, key 1", "raw index stepping", 1.5),
    "StepNext": ("Step Next", "raw stepping by position", 1.5),
    "GetEqual": ("Get Equal, random codes", "raw point lookup", 1.3),
    "WalkAfterCommit": ("Get Next walk, key 0, after a commit here", "raw stepping after its commit", 1.3),
    "WalkAfterOtherCommit": ("Get Next walk, key 0, after another's commit", "raw stepping, the same", 1.3),
    "GetEqualFirst": ("Get Equal, codes not read before", "raw lookups in one read transaction", 1.3),
    "GetEqualFirstLmdb": ("Get Equal, codes not read before", "LMDB lookup", 3.0),
    "GetNextLmdb": ("Get Next, key 0", "LMDB cursor step", 3.0),
    "GetEqualLmdb": ("Get Equal, random codes", "LMDB lookup", 3.0),
    "LockingGetEqual": ("Get Equal +200 (single lock)", "plain Get Equal", 1.3),
    "GetDirect": ("Get Direct + Get Position", "raw position lookup", None),
    "GetNextExtended": ("Get Next Extended, 1,000 a call", "Get Next one by one", 0.1),
    "GetNextExtendedRaw": ("Get Next Extended, 1,000 a call", "raw stepping", None),
    "WrapperGetNext": ("Get Next via BtrOperation", "BTRCALL Get Next", None),
    "TraceUnsetGetNext": ("Get Next, key 0, trace unset", "a build without the trace", 1.05),
    "EncryptedGetNext": ("Get Next, key 0, encrypted", "the same file plain", 1.5),
    "EncryptedGetNextSmallCache": ("Get Next, encrypted, 2 MiB cache", "the same file plain", None),
    "EncryptedGetEqual": ("Get Equal, encrypted", "the same file plain", 1.5),
    "ServerGetNext": ("Get Next, PostgreSQL", "libpq cursor, 1,024 a fetch", 1.5),
    "ServerGetEqual": ("Get Equal, PostgreSQL", "raw prepared lookup", 1.3),
    "Insert": ("Insert, durable", "raw insert + commit", 1.3),
    "BulkLoad": ("Bulk load (BulkInsert)", "raw batch insert", 1.5),
    "InsertsInOneTransaction": ("100 inserts in one transaction", "100 durable inserts", 0.05),
    "BatchAgainstRawSqlite": ("100 inserts in one transaction", "raw BEGIN IMMEDIATE, 100 INSERT, COMMIT", 1.3),
    "InsertExtended": ("Insert Extended, 1,000 a call", "1,000 durable Inserts", 0.05),
    "RawInsertBatch": ("raw BEGIN IMMEDIATE, 1,000 INSERT, COMMIT", "1,000 raw durable INSERTs", None),
    "RawInsertBatch100": ("raw BEGIN IMMEDIATE, 100 INSERT, COMMIT", "100 raw durable INSERTs", None),
    "GetByPercentage": ("Get By Percentage, key 0", "raw OFFSET to the rank", None),
    "FindPercentage": ("Find Percentage, key 0", "raw count before the key", None),
    "GetByPercentagePhysical": ("Get By Percentage, physical order", "raw OFFSET to the rank", None),
    "FindPercentagePhysical": ("Find Percentage, physical order", "raw count before the key", None),
    "GetByPercentageFirst": ("Get By Percentage, first call after open", "new connection's OFFSET", None),
    "FindPercentageFirst": ("Find Percentage, first call after open", "new connection's OFFSET", None),
    "GetByPercentageFirstAhead": ("Get By Percentage, first call after open, reading ahead",
                                  "new connection's OFFSET", None),
    "TwoFilesAgainstOne": ("Transaction over two files, per change", "over one file", None),
    "OpenGetFirst": ("Open + Get First", "raw open + first", None),
    "CreateIndex": ("Create Index, name with duplicates", "raw CREATE INDEX", None),
    "ClientTail": ("32 clients: longest transaction", "their mean transaction", None),
    "SqlCount": ("korvo sql: SELECT count(*)", "korvo export, the same file", 2.0),
    "SqlKeyEqual": ("korvo sql: WHERE Code = (key 0)", "Open + Get Equal + Close", None),
    "WindowShown": ("Window: start to shown", "bare Qt window", 1.5),
}
# Several client processes inserting into one file: the benchmark's number
# is the count of clients, the baseline one client doing all their work.
CLIENTS = {"ClientInserts": "on disk (SQLite)", "ServerClientInserts": "PostgreSQL",
           "ServerRawClientInserts": "PostgreSQL, libpq alone"}
# (name, clients) -> the speed-up wanted: on a server concurrent transactions
# hold only their records, so writers of one file go side by side.
CLIENT_TARGETS = {("ServerClientInserts", 8): 4.0}
ABSOLUTE = {"OpenGetFirst": 5e6, "SqlKeyEqual": 1e7, "GetByPercentage": 2e6, "FindPercentage": 2e6,
            "GetByPercentagePhysical": 2e6, "FindPercentagePhysical": 2e6, "GetByPercentageFirst": 2e6,
            "FindPercentageFirst": 2e6, "GetByPercentageFirstAhead": 2e6}  # ns: under 5 ms, 10 ms, 2 ms
LOG_GROWTH = ["GetNext", "GetPrevious", "GetEqual"]
# First readings (after a commit) beside the warm ones of the same work:
# (what, first, warm); the plot draws each pair in one panel.
FIRST_WARM = [("Walk key 0, here", "WalkAfterCommit", "GetNext"),
              ("Walk key 0, another process", "WalkAfterOtherCommit", "GetNext"),
              ("Get Equal", "GetEqualFirst", "GetEqual")]
MEMORY_MARGIN_MIB = 15


def show(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def load(path):
    """(name, records) -> dict of medians: ours, base, ratio, and the peaks when given."""
    with open(path) as f:
        data = json.load(f)
    reps = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue  # computed here, from the repetitions
        if b.get("error_occurred"):
            print(f"failed: {b['name']}: {b.get('error_message')}", file=sys.stderr)
            continue
        if "ours_ns" not in b:
            continue
        name, records = b["run_name"].split("/")[:2]
        reps.setdefault((name, int(records)), []).append(b)
    results = {}
    for key, runs in reps.items():
        r = {
            "ours": statistics.median(b["ours_ns"] for b in runs),
            "base": statistics.median(b["base_ns"] for b in runs),
            "ratio": statistics.median(b["ours_ns"] / b["base_ns"] for b in runs),
            "reps": len(runs),
        }
        if all("ours_peak_kib" in b for b in runs):
            r["ours_peak"] = max(b["ours_peak_kib"] for b in runs)
            r["base_peak"] = max(b["base_peak_kib"] for b in runs)
        results[key] = r
    return results


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS.json")
    results = load(sys.argv[1])
    rows, worst = [], None
    for name, (text, base_text, target) in OPERATIONS.items():
        for records in sorted(k[1] for k in results if k[0] == name):
            r = results[(name, records)]
            ours, base, ratio = r["ours"], r["base"], r["ratio"]
            goal = f"<= {target}" if target else "-"
            if name in ABSOLUTE:
                goal = f"< {show(ABSOLUTE[name])}"
            met = (target is None or ratio <= target) and (name not in ABSOLUTE or ours < ABSOLUTE[name])
            if name == "BulkLoad" and records != 1000000:
                goal, met = "-", True
            rows.append((text, f"{records:,}" if records else "-", show(ours), show(base), f"{ratio:.2f}",
                         base_text, goal, "" if met else "MISSED"))
            if not name.startswith(("Wrapper", "Window", "ClientTail")) and (worst is None or ratio > worst[0]):
                worst = (ratio, text, records)

    for records in sorted(k[1] for k in results if k[0] == "WindowBrowse"):
        r = results[("WindowBrowse", records)]
        rows.append(("Window: Test + first record", f"{records:,}", show(r["ours"]), "-", "-", "-", "-", ""))
        if "ours_peak" in r:
            mib, base_mib = r["ours_peak"] / 1024, r["base_peak"] / 1024
            more = mib - base_mib
            rows.append(("Window: peak memory, browsed", f"{records:,}", f"{mib:.1f} MiB", f"{base_mib:.1f} MiB",
                         f"{more:+.1f} MiB", "bare Qt window", f"<= +{MEMORY_MARGIN_MIB} MiB",
                         "" if more <= MEMORY_MARGIN_MIB else "MISSED"))

    head = ("Operation", "Records", "Ours", "Baseline", "Ratio", "Baseline is", "Target", "")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]

    def line(r):
        return "  ".join(c.rjust(w) if i in (1, 2, 3, 4) else c.ljust(w)
                         for i, (c, w) in enumerate(zip(r, widths))).rstrip()

    reps = max((r["reps"] for r in results.values()), default=0)
    print(f"Per call (bulk load: per load; windows: per start); medians of {reps} repetitions.")
    print("Reads count CPU time, everything else wall time.")
    print(line(head))
    print(line(tuple("-" * w for w in widths)))
    for r in rows:
        print(line(r))
    print()
    clients = [(name, k) for name in CLIENTS for k in sorted(k[1] for k in results if k[0] == name)]
    if clients:
        print("Clients inserting into one file, 10 inserts a transaction; alone: one client doing the same work.")
        head = ("Where", "Clients", "Inserts/s", "Alone", "Speed-up", "Target")
        table = [(CLIENTS[name], str(k), f"{1e9 / results[(name, k)]['ours']:,.0f}",
                  f"{1e9 / results[(name, k)]['base']:,.0f}", f"x{1 / results[(name, k)]['ratio']:.2f}",
                  f"x{CLIENT_TARGETS[(name, k)]:.0f}" if (name, k) in CLIENT_TARGETS else "")
                 for name, k in clients]
        cw = [max(len(r[i]) for r in table + [head]) for i in range(len(head))]
        for r in [head, tuple("-" * w for w in cw)] + table:
            print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, cw))).rstrip())
        print()
    for name in LOG_GROWTH:
        sizes = sorted(k[1] for k in results if k[0] == name)
        if len(sizes) < 2:
            continue
        lo, hi = results[(name, sizes[0])], results[(name, sizes[-1])]
        allowed = math.log(sizes[-1]) / math.log(sizes[0])
        print(f"{OPERATIONS[name][0]}: cost per call {sizes[0]:,} -> {sizes[-1]:,} records "
              f"x{hi['ours'] / lo['ours']:.2f} (baseline x{hi['base'] / lo['base']:.2f}; "
              f"log n would allow x{allowed:.2f})")
    for text, first, warm in FIRST_WARM:
        for records in sorted(k[1] for k in results if k[0] == first):
            if (warm, records) in results:
                f, w = results[(first, records)], results[(warm, records)]
                print(f"{text}, {records:,} records: first {show(f['ours'])} (x{f['ratio']:.2f} raw), "
                      f"warm {show(w['ours'])} (x{w['ratio']:.2f} raw)")
    if worst:
        print(f"slowest ratio: {worst[0]:.2f}, {worst[1]} at {worst[2]:,} records")


if __name__ == "__main__":
    main()
