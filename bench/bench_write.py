"""The cost of writing files whole or not at all: GtfsFeed.to_path and to_zip of the synthetic feed
of bench_gtfs.py (five million stop times), by two builds of the package, over targets that already
exist (the case where a rewrite replaces a previous one):

    python bench/bench_write.py --before DIR [--after DIR] [--repeat K]

DIR is a folder from which `velora_parser` imports (for example build-dev/pkg of two checkouts).
The runs of the two builds alternate, each in its own process, so that both see the same minutes
of a noisy machine; the best of K runs is kept, and the ratio after / before printed.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
from pathlib import Path

from _common import PRELUDE, contender_code, run_code
from bench_gtfs import DATA, generate

BODY = """
sys.path.insert(0, PKG)
from velora_parser._core import GtfsFeed
feed = GtfsFeed.from_path(ROOT)
write = feed.to_path if OP == 'to_path' else feed.to_zip
write(OUT)  # the target exists before the timed write
t = time.perf_counter(); write(OUT); seconds = time.perf_counter() - t
out = dict(seconds=seconds)
"""


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True, help="folder holding the velora_parser to compare against")
    ap.add_argument("--after", default=str(Path(__file__).resolve().parent.parent / "build-dev" / "pkg"))
    ap.add_argument("--stop-times", type=int, default=5_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--ops", default="to_path,to_zip", help="comma-separated writes to time")
    args = ap.parse_args()

    root = DATA / f"synthetic_{args.stop_times}"
    if not (root / "stop_times.txt").exists():
        print(f"generating {args.stop_times} stop times into {root} ...", flush=True)
        generate(root, args.stop_times)
    outs = {"to_path": DATA / "write_out", "to_zip": DATA / "write_out.zip"}
    ops = [op for op in args.ops.split(",") if op]
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}

    best: dict[tuple[str, str], float] = {}
    for _ in range(args.repeat):
        for op in ops:
            for build in ("before", "after"):
                pkg = getattr(args, build)
                setup = PRELUDE + (f"PKG = {pkg!r}\nROOT = {str(root)!r}\nOP = {op!r}\n"
                                   f"OUT = {str(outs[op])!r}\n")
                r = run_code(contender_code(setup, BODY, report_peak=False), env)
                if "error" in r:
                    sys.exit(f"{build} {op}: {r['error']}")
                key = (op, build)
                best[key] = min(best.get(key, float("inf")), r["seconds"])
    shutil.rmtree(outs["to_path"], ignore_errors=True)
    outs["to_zip"].unlink(missing_ok=True)

    print(f"{'write':8} {'before s':>9} {'after s':>9} {'after / before':>15}")
    for op in ops:
        b, a = best[(op, "before")], best[(op, "after")]
        print(f"{op:8} {b:9.3f} {a:9.3f} {a / b:15.3f}")


if __name__ == "__main__":
    main()
