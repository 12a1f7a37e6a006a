#!/usr/bin/env python3
"""Prints ours / reference for every benchmark pair "<name>/ours" and
"<name>/ref" (or "<name>/ours/<args>" and "<name>/ref/<args>"), from the
median aggregates of Google Benchmark JSON files."""
import json
import sys


def medians(paths):
    out = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        cores = data.get("context", {}).get("num_cpus")
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            out[b["run_name"]] = (b["real_time"], b["time_unit"])
    return out, cores


def main():
    meds, cores = medians(sys.argv[1:])
    print(f"\nratios of median real times (ours / reference), {cores} cores")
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
        rows.append((name.replace("/ours", ""), t, rt, unit))
    for name, t, rt, unit in rows:
        print(f"  {name:50s} ours {t:10.3f} {unit}  ref {rt:10.3f} {unit}  ratio {t / rt:6.2f}")
    if not rows:
        print("  (no pairs)")


if __name__ == "__main__":
    main()
