"""Writing speed: GtfsFeed.to_path, to_zip and to_bytes of the synthetic feed of bench_gtfs.py
(five million stop times), by one or two builds of the package, against polars' write_csv of the
same tables (with all its threads and with one):

    python bench/bench_write.py [--before DIR] [--after DIR] [--repeat K] [--ops to_path,to_zip,...]

DIR is a folder from which `velora_parser` imports (for example build-dev/pkg of two checkouts).
Every contender runs in its own process, and the runs alternate, so that all see the same minutes
of a noisy machine; the best of K runs is kept. Writes go over targets that already exist (the case
where a rewrite replaces a previous one). Printed: wall and CPU seconds (CPU summed over threads),
the rate of CSV text written, the archive's size, the peak resident size of the process (the feed
loaded included), and ratios of wall times to the first build and to polars on one thread.

    python bench/bench_write.py --levels [--shape synthetic|uk]

compiles bench/native/deflate_levels.cpp and prints, for every Deflate level of libdeflate and
ISA-L, the size and time of compressing the feed's text as the ZIP writer does (4 MiB pieces on
every core): what each level would make of `to_zip`, against today's libdeflate level 6.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from _common import PRELUDE, contender_code, run_code
from bench_gtfs import DATA, FILES, generate

VELORA = """
sys.path.insert(0, PKG)
from velora_parser._core import GtfsFeed
feed = GtfsFeed.from_path(ROOT)
def write():
    if OP == 'to_bytes':
        return len(feed.to_bytes())
    if OP == 'to_zip_fast':
        feed.to_zip(OUT, fast=True)
        return os.path.getsize(OUT)
    getattr(feed, OP)(OUT)
    return os.path.getsize(OUT) if OP == 'to_zip' else None
write()  # the target exists before the timed write
c = time.process_time(); t = time.perf_counter(); size = write()
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, size=size)
"""

POLARS = """
import polars as pl
frames = {n: pl.read_csv(ROOT + '/' + n) for n in FILES}
os.makedirs(OUT, exist_ok=True)
c = time.process_time(); t = time.perf_counter()
for n, df in frames.items():
    df.write_csv(OUT + '/' + n)
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, size=None)
"""


def deflate_levels(root: Path) -> None:
    source = Path(__file__).resolve().parent / "native" / "deflate_levels.cpp"
    with tempfile.TemporaryDirectory() as tmp:
        exe = Path(tmp) / "deflate_levels"
        subprocess.run(["g++", "-std=c++23", "-O2", str(source), "-o", str(exe), "-ldeflate", "-lisal",
                        "-lpthread"], check=True)
        print(f"feed: {root}")
        subprocess.run([str(exe), *(str(root / n) for n in FILES)], check=True)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", help="folder holding a velora_parser to compare against")
    ap.add_argument("--after", default=str(Path(__file__).resolve().parent.parent / "build-dev" / "pkg"))
    ap.add_argument("--stop-times", type=int, default=5_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--ops", default="to_path,to_zip,to_zip_fast,to_bytes",
                    help="comma-separated writes to time (to_zip_fast: to_zip with fast=True)")
    ap.add_argument("--no-polars", action="store_true", help="leave polars out")
    ap.add_argument("--levels", action="store_true",
                    help="only the size and time of every Deflate level on the feed's text")
    ap.add_argument("--shape", choices=("synthetic", "uk"), default="synthetic",
                    help="the feed's shape, as in bench_gtfs.py")
    args = ap.parse_args()

    root = DATA / f"{args.shape}_{args.stop_times}"
    if not (root / "stop_times.txt").exists():
        print(f"generating {args.stop_times} stop times into {root} ...", flush=True)
        generate(root, args.stop_times, args.shape)
    if args.levels:
        deflate_levels(root)
        return
    csv_bytes = sum((root / n).stat().st_size for n in FILES)
    outs = {"to_path": DATA / "write_out", "to_zip": DATA / "write_out.zip",
            "to_zip_fast": DATA / "write_out_fast.zip", "to_bytes": None,
            "write_csv": DATA / "write_out_polars"}
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    builds = [b for b in ("before", "after") if getattr(args, b)]
    runs = [(op, b) for op in args.ops.split(",") if op for b in builds]
    if not args.no_polars:
        runs += [("write_csv", "polars"), ("write_csv", "polars 1 thread")]

    best: dict[tuple[str, str], dict] = {}
    for _ in range(args.repeat):
        for op, who in runs:
            settings = (f"ROOT = {str(root)!r}\nOP = {op!r}\nOUT = {str(outs[op])!r}\n"
                        f"FILES = {FILES!r}\n")
            run_env = dict(env)
            if who.startswith("polars"):
                body = POLARS
                if who == "polars 1 thread":
                    run_env["POLARS_MAX_THREADS"] = "1"
            else:
                body = VELORA
                settings += f"PKG = {getattr(args, who)!r}\n"
            r = run_code(contender_code(PRELUDE + settings, body), run_env)
            if "error" in r:
                sys.exit(f"{who} {op}: {r['error']}")
            key = (op, who)
            if key not in best or r["seconds"] < best[key]["seconds"]:
                best[key] = r
    for op, out in outs.items():
        if out is not None:
            shutil.rmtree(out, ignore_errors=True) if out.suffix != ".zip" else out.unlink(missing_ok=True)

    print(f"CSV text: {csv_bytes / 1e6:.1f} MB; best of {args.repeat}")
    print(f"{'write':10} {'who':16} {'wall s':>8} {'cpu s':>8} {'MB/s':>7} {'archive bytes':>14} "
          f"{'peak MB':>8} {'/ first build':>14} {'/ polars 1t':>12}")
    polars_1t = best.get(("write_csv", "polars 1 thread"))
    for (op, who), r in best.items():
        first = best.get((op, builds[0])) if builds else None
        vs_first = f"{r['seconds'] / first['seconds']:14.3f}" if first and who in builds else " " * 14
        vs_polars = f"{r['seconds'] / polars_1t['seconds']:12.3f}" if polars_1t else " " * 12
        size = f"{r['size']:14,}" if r.get("size") else " " * 14
        print(f"{op:10} {who:16} {r['seconds']:8.3f} {r['cpu']:8.3f} "
              f"{csv_bytes / 1e6 / r['seconds']:7.0f} {size} {r['peak'] / 1e6:8.0f} {vs_first} {vs_polars}")


if __name__ == "__main__":
    main()
