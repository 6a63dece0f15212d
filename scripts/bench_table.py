#!/usr/bin/env python3
"""Prints the benchmark suite's goals as a table from Google Benchmark's JSON.

    scripts/bench_table.py build-bench/bench.json
    scripts/bench_table.py --merge OUT.json IN.json...   (joins runs into one file)

Each figure is the median over the repetitions of a benchmark's wall-clock
time (and of its counters).  Every goal row shows our figure, the figure it
is held against (a peer's, a floor's, our own, or a fixed limit), their
ratio, the goal's bound on that ratio and whether the goal is met.  A second
table lists every measurement.
"""
import json
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
KEYSETS = ["ifnames", "paths", "random"]
SIZES = {"10k": 10_000, "1m": 1_000_000}
PEERS = ["stdset", "abslbtree", "judysl"]
STRTREE_OPS = ["insert", "find", "miss", "next", "walk", "delete_all"]
STORE_OPS = ["find", "count", "expired_by_user", "update", "clear"]
STORE_SIZES = [1, 1000, 10000]


def load(path):
    """Median wall time (ns) and counters of each benchmark, and its errors."""
    with open(path) as f:
        data = json.load(f)
    runs, errors = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        r = runs.setdefault(name, {"time": [], "counters": {}})
        r["time"].append(b["real_time"] * UNIT_NS[b.get("time_unit", "ns")])
        for k, v in b.items():
            if k in ("bytes_per_key", "heap_bytes_per_key", "key_length", "keys", "updates_per_s", "processes",
                     "failures_recorded", "failures_made", "syscalls", "syncs", "rewrites"):
                r["counters"].setdefault(k, []).append(v)
    med = {}
    for name, r in runs.items():
        t = r["time"]
        cv = statistics.stdev(t) / statistics.mean(t) if len(t) > 1 else 0.0
        med[name] = {"time": statistics.median(t), "reps": len(t), "cv": cv}
        for k, vs in r["counters"].items():
            med[name][k] = statistics.median(vs)
    return data.get("context", {}), med, errors


def fmt_time(ns):
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns / 1e6:.2f} ms"


class Goals:
    def __init__(self, med, errors):
        self.med, self.errors, self.rows = med, errors, []

    def value(self, name, what="time"):
        r = self.med.get(name)
        if r is None or what not in r:
            return None
        v = r[what]
        # String-set figures are per key: an iteration handles `keys` of them.
        return v / r["keys"] if what == "time" and "keys" in r else v

    def missing(self, *names):
        for n in names:
            if n in self.errors:
                return f"error: {self.errors[n]}"
        return "not run"

    def add(self, goal, ours_name, ours, ref_label, ref, bound, at_most=True, shown=fmt_time):
        """A goal row; with `bound` None, a ratio shown beside the goals ("listed")."""
        bound_text = "-" if bound is None else ("≤ " if at_most else "≥ ") + f"{bound:g}"
        if ours is None or ref is None or ref == 0:
            self.rows.append((goal, "-", ref_label, "-", "-", bound_text, self.missing(ours_name, ref_label)))
            return
        ratio = ours / ref
        if bound is None:
            result = "listed"
        else:
            result = "met" if (ratio <= bound if at_most else ratio >= bound) else "MISSED"
        self.rows.append((goal, shown(ours), ref_label, shown(ref), f"{ratio:.2f}", bound_text, result))


def strtree_goals(g):
    for ks in KEYSETS:
        for size in SIZES:
            k = f"{ks}-{size}"
            if size == "10k":
                for op in ("find", "miss", "insert"):
                    peers = {p: g.value(f"{p}/{op}/{k}") for p in PEERS}
                    known = {p: v for p, v in peers.items() if v is not None}
                    best = min(known, key=known.get) if known else None
                    g.add(f"strtree/{op}/{k} vs the best peer", f"strtree/{op}/{k}", g.value(f"strtree/{op}/{k}"),
                          f"{best}/{op}/{k}" if best else f"(peers)/{op}/{k}", known.get(best), 0.8)
            else:
                ours = g.value(f"strtree/find/{k}")
                g.add(f"strtree/find/{k} vs stdset", f"strtree/find/{k}", ours, f"stdset/find/{k}",
                      g.value(f"stdset/find/{k}"), 0.7)
                g.add(f"strtree/find/{k} vs abslbtree", f"strtree/find/{k}", ours, f"abslbtree/find/{k}",
                      g.value(f"abslbtree/find/{k}"), 1.0)
            g.add(f"strtree/next/{k} vs our find", f"strtree/next/{k}", g.value(f"strtree/next/{k}"),
                  f"strtree/find/{k}", g.value(f"strtree/find/{k}"), 1.3)
            g.add(f"strtree/walk/{k} per key vs 50 ns", f"strtree/walk/{k}", g.value(f"strtree/walk/{k}"),
                  "50 ns per key", 50.0 if f"strtree/walk/{k}" in g.med else None, 1.0)
            ins = f"strtree/insert/{k}"
            mem = g.value(ins, "bytes_per_key")
            length = g.value(ins, "key_length")
            bytes_ = lambda v: f"{v:.1f} B"
            g.add(f"strtree/insert/{k} bytes per key vs key length + 24", ins, mem,
                  "key length + 24", None if length is None else length + 24, 1.0, shown=bytes_)
            g.add(f"strtree/insert/{k} bytes per key vs stdset", ins, mem, f"stdset/insert/{k}",
                  g.value(f"stdset/insert/{k}", "bytes_per_key"), 0.5, shown=bytes_)


def store_goals(g):
    for op in STORE_OPS:
        # A rewrite is held against the least that a rewrite through a second
        # file costs when it must survive a power cut.
        floor = "floor/read" if op in ("find", "count", "expired_by_user") else "floor/rewrite_durable"
        for n in STORE_SIZES:
            g.add(f"lockstore/{op}/{n} vs {floor}", f"lockstore/{op}/{n}", g.value(f"lockstore/{op}/{n}"),
                  f"{floor}/{n}", g.value(f"{floor}/{n}"), 1.5)
            if floor == "floor/rewrite_durable" and n == 10000:
                g.add(f"lockstore/{op}/{n} vs {floor}, large", f"lockstore/{op}/{n}", g.value(f"lockstore/{op}/{n}"),
                      f"{floor}/{n}", g.value(f"{floor}/{n}"), 1.3)
        g.add(f"lockstore/{op}: 10,000 users vs 1,000", f"lockstore/{op}/10000", g.value(f"lockstore/{op}/10000"),
              f"lockstore/{op}/1000", g.value(f"lockstore/{op}/1000"), 12)
    rate = lambda v: f"{v:,.0f}/s"
    g.add("lockstore/update_parallel/8 aggregate vs one process", "lockstore/update_parallel/8",
          g.value("lockstore/update_parallel/8", "updates_per_s"), "lockstore/update/1000",
          g.value("lockstore/update/1000", "updates_per_s"), 0.8, at_most=False, shown=rate)


def pam_goals(g):
    for n, bound in ((1, 1.0), (1000, 1.5)):
        g.add(f"pam/authfail/orvex/{n} vs pam_faillock", f"pam/authfail/orvex/{n}", g.value(f"pam/authfail/orvex/{n}"),
              f"pam/authfail/faillock/{n}", g.value(f"pam/authfail/faillock/{n}"), bound)
    g.add("pam/authfail_parallel/orvex/8 vs pam_faillock", "pam/authfail_parallel/orvex/8",
          g.value("pam/authfail_parallel/orvex/8"), "pam/authfail_parallel/faillock/8",
          g.value("pam/authfail_parallel/faillock/8"), 1.0)
    # Ours must record every failure; pam_faillock's figure is listed with
    # the measurements, as measured, and is no goal of ours.
    count = lambda v: f"{v:,.0f}"
    name = "pam/authfail_parallel/orvex/8"
    g.add(f"{name} failures recorded of 1,600", name, g.value(name, "failures_recorded"),
          "1,600 made", 1600.0 if name in g.med else None, 1.0, at_most=False, shown=count)
    # Whole logins (preauth to authfail or authsucc) and whole processes.  On
    # tmpfs a sync costs next to nothing, so the ratio shows the modules' own
    # work; on ext4 it shows what durability costs, and is listed, no goal.
    # A successful login of a user without failures waits for no disk, so
    # it has a goal on ext4 too.
    for outcome in ("fail", "success"):
        for medium, bound in (("tmpfs", 1.3), ("ext4", None if outcome == "fail" else 2.0)):
            ours = f"pam/login_{outcome}/orvex/{medium}"
            theirs = f"pam/login_{outcome}/faillock/{medium}"
            g.add(f"{ours} vs pam_faillock", ours, g.value(ours), theirs, g.value(theirs), bound)
    # What a login pays for other accounts: 10,000 of them with 64 records
    # each against one.
    for outcome in ("fail", "success"):
        ours, theirs = f"pam/login_{outcome}/orvex/crowd10000", f"pam/login_{outcome}/orvex/crowd1"
        g.add(f"{ours} vs crowd1", ours, g.value(ours), theirs, g.value(theirs), 1.5)
    # Loading the module alone, and a whole process that loads it and fails
    # once (what sshd pays per connection).
    for what, bound in (("load", 1.5), ("process_fail", 1.15)):
        g.add(f"pam/{what}/orvex vs pam_faillock", f"pam/{what}/orvex", g.value(f"pam/{what}/orvex"),
              f"pam/{what}/faillock", g.value(f"pam/{what}/faillock"), bound)
    # A successful login of a user with no failures: no rewrite and no sync
    # (its attempt in flight is an unsynced line of his own records; the
    # first login of all syncs the folder it makes once, hence the margin).
    # A failed login below deny: the counter's rewrite, which the power-cut
    # protocol makes with four syncs (the temporary file, the folder, the
    # complete mark, the copy-back), and one for its record: 5 (and the
    # first login's sync of the folder it makes, spread over the run).
    per_login = lambda v: f"{v:,.2f}"
    for medium in ("tmpfs", "ext4"):
        name = f"pam/login_success/orvex/{medium}"
        g.add(f"{name} syncs per login, none wanted", name, g.value(name, "syncs"), "1 sync",
              1.0 if name in g.med else None, 0.01, shown=per_login)
    name = "pam/login_success/orvex/tmpfs"
    g.add(f"{name} store rewrites, none wanted", name, g.value(name, "rewrites"), "1 rewrite",
          1.0 if name in g.med else None, 0.01, shown=per_login)
    for medium in ("tmpfs", "ext4"):
        name = f"pam/login_fail/orvex/{medium}"
        g.add(f"{name} syncs vs the counter's 4 and the record's 1", name, g.value(name, "syncs"), "5 syncs",
              5.0 if name in g.med else None, 1.01, shown=per_login)


HOSTILE_LOGIN_CONFS = ["many_records", "blank_fields", "blank_lines", "long_field"]


def utility_goals(g):
    for ours, floor in (("s2av/split/1k", "floor/strtok/1k"), ("macro/expand/1k", "floor/copy/1k"),
                        ("access/evaluate/50", "floor/readfile/50")):
        g.add(f"{ours} vs {floor}", ours, g.value(ours), floor, g.value(floor), 1.5)
    # A class of a hostile login.conf opens in time linear in the file: a
    # bounded multiple of reading it once (it took 10,000 to 300,000 times
    # that when each tc= read its record again).
    for shape in HOSTILE_LOGIN_CONFS:
        ours, floor = f"access/hostile/{shape}", f"floor/readfile/{shape}"
        g.add(f"{ours} vs {floor}", ours, g.value(ours), floor, g.value(floor), 50)


def table(header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def all_figures(g):
    rows = []
    for size in SIZES:
        for ks in KEYSETS:
            for op in STRTREE_OPS:
                k = f"{ks}-{size}"
                cells = [g.value(f"{impl}/{op}/{k}") for impl in ["strtree", *PEERS]]
                if any(c is not None for c in cells):
                    rows.append([f"{op}/{k}"] + ["-" if c is None else f"{c:.1f}" for c in cells])
    if rows:
        print("\nString sets, ns per key (median):\n")
        table(["measurement", "strtree", *PEERS], rows)
    rows = []
    for name in sorted(g.med):
        if name.split("/")[0] in ("lockstore", "floor", "s2av", "macro", "access", "pam"):
            r = g.med[name]
            extra = f"{r['updates_per_s']:,.0f} updates/s" if "updates_per_s" in r else ""
            if "syncs" in r:
                extra = (f"{r['syscalls']:,.1f} calls, {r['syncs']:,.1f} syncs, "
                         f"{r['rewrites']:,.1f} rewrites per login")
            if "failures_recorded" in r:
                extra = f"{r['failures_recorded']:,.0f} of {r['failures_made']:,.0f} failures recorded"
            rows.append([name, fmt_time(r["time"]), r["reps"], f"{100 * r['cv']:.1f} %", extra])
    if rows:
        print("\nStore and utilities (median wall time; cv: the repetitions' spread):\n")
        table(["measurement", "time", "repetitions", "cv", ""], rows)
    for name, msg in sorted(g.errors.items()):
        print(f"error: {name}: {msg}")


def merge(out, inputs):
    """Writes the benchmarks of several runs into one JSON file (the first run's context)."""
    merged = None
    for path in inputs:
        with open(path) as f:
            data = json.load(f)
        if merged is None:
            merged = data
        else:
            merged["benchmarks"].extend(data.get("benchmarks", []))
    with open(out, "w") as f:
        json.dump(merged, f, indent=1)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--merge":
        merge(sys.argv[2], sys.argv[3:])
        return
    if len(sys.argv) != 2:
        sys.exit("usage: bench_table.py BENCH.json | --merge OUT.json IN.json...")
    context, med, errors = load(sys.argv[1])
    g = Goals(med, errors)
    strtree_goals(g)
    store_goals(g)
    pam_goals(g)
    utility_goals(g)
    print(f"{context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs, "
          f"{context.get('date', '')}; ratios of median wall times, ours over theirs\n")
    table(["goal", "ours", "against", "theirs", "ratio", "goal", "result"], g.rows)
    counts = {}
    for r in g.rows:
        key = r[-1].split(":")[0].split(" ")[0]
        counts[key] = counts.get(key, 0) + 1
    print(f"\n{counts.get('met', 0)} met, {counts.get('MISSED', 0)} missed, {counts.get('listed', 0)} listed, "
          f"{counts.get('not', 0)} not run, {counts.get('error', 0)} failed")
    all_figures(g)


if __name__ == "__main__":
    main()
