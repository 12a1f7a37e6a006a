#!/usr/bin/env python3
"""Prints ours / reference for every benchmark pair "<name>/ours" and
"<name>/ref" (or "<name>/ours/<args>" and "<name>/ref/<args>"), from the
median aggregates of Google Benchmark JSON files, or from the single run of
each benchmark when the run had one repetition (scripts/bench --quick).
Exits with 1 when a benchmark reported an error."""
import json
import os
import sys


def times(paths):
    medians, singles, errors, empty = {}, {}, [], []
    cores = None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        cores = data.get("context", {}).get("num_cpus", cores)
        runs = data.get("benchmarks", [])
        if not runs:
            empty.append(os.path.basename(path))
        for b in runs:
            if b.get("error_occurred"):
                errors.append(f'{b.get("name")}: {b.get("error_message", "")}')
                continue
            entry = (b["real_time"], b["time_unit"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[b["run_name"]] = entry
            else:
                singles.setdefault(b["run_name"], []).append(entry)
    # A median where there is one; otherwise the only run of a benchmark.
    out = dict(medians)
    for name, entries in singles.items():
        if name not in out and len(entries) == 1:
            out[name] = entries[0]
    quick = not medians and bool(out)
    return out, cores, errors, empty, quick


def display_name(name):
    """The pair's name without "/ours" and without Google Benchmark's
    suffixes of how it was timed (real_time, iterations:2, repeats:3); other
    parts, "threads:8" among them, tell pairs apart and stay."""
    keep = [p for p in name.split("/") if p != "ours" and p not in ("real_time", "manual_time")
            and not p.startswith(("iterations:", "repeats:"))]
    return "/".join(keep)


def main():
    meds, cores, errors, empty, quick = times(sys.argv[1:])
    load = " ".join(f"{v:.2f}" for v in os.getloadavg())
    kind = "single runs, not measurements" if quick else "median real times"
    print(f"\nratios of {kind} (ours / reference), {cores} cores, load average {load}")
    rows = []
    for name, (t, unit) in sorted(meds.items()):
        parts = name.split("/")
        if "ours" not in parts:
            continue
        i = parts.index("ours")
        ref = "/".join(parts[:i] + ["ref"] + parts[i + 1:])
        if ref not in meds:
            continue
        rt, runit = meds[ref]
        if runit != unit:
            continue
        rows.append((display_name(name), t, rt, unit))
    for name, t, rt, unit in rows:
        ratio = t / rt if rt > 0 else float("inf")
        print(f"  {name:50s} ours {t:10.3f} {unit}  ref {rt:10.3f} {unit}  ratio {ratio:6.2f}")
    if not rows:
        print("  (no pairs)")
    for e in errors:
        print(f"  error: {e}")
    for e in empty:
        print(f"  no results in {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
