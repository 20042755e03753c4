"""The README's performance table: five jobs, each against the usual tool for it, printed as the
Markdown table the README shows, with the machine and the versions.

    PYTHONPATH=build-dev/pkg python bench/summary.py [--repeat K]

Every contender runs in its own interpreter (its peak memory its own), and the contenders of a job
take turns round by round, K rounds (default 3), the best run of each kept: all of a job's
contenders see the same minutes of a shared machine, so the ratios are the figures to compare. The
jobs and their inputs are those of the scripts they summarise (generated into bench/data/ on first
use, which takes a few minutes once):

  load a feed, stop_times to a DataFrame, write a ZIP
      bench_gtfs.py --shape uk: a feed of five million stop times shaped like UK data
  read a NaPTAN
      bench_stops.py: a NaPTAN CSV of 430 000 stops with the export's 43 columns
  convert TXC
      bench_convert.py: the real TXC files of ../shared/data/txc parsed, converted and written as a
      ZIP; transx2gtfs (pip install transx2gtfs) on the same files with a NaPTAN of their stops

Ratios are read one way: the peer's time over ours (above 1: we are faster).
"""

from __future__ import annotations

import argparse
import os
import platform
import sys
import time
from importlib import metadata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_convert  # noqa: E402
import bench_gtfs  # noqa: E402
import bench_stops  # noqa: E402
from _common import PRELUDE, contender_code, run_code  # noqa: E402

STOP_TIMES = 5_000_000
NAPTAN_STOPS = 430_000

ZIPFILE_WRITE = """
import zipfile
t = time.perf_counter()
with zipfile.ZipFile(TMPZIP, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for n in FILES:
        z.write(ROOT + '/' + n, n)
out = dict(seconds=time.perf_counter() - t)
"""


def gtfs_contender(code: str, root: Path, zip_path: Path) -> dict:
    setup = (PRELUDE + f"ROOT = {str(root)!r}\nZIP = {str(zip_path)!r}\n"
             f"TMPZIP = {str(bench_gtfs.DATA / 'out.zip')!r}\nFILES = {bench_gtfs.FILES!r}\n")
    return run_code(contender_code(setup, code))


def rounds(contenders: dict, repeat: int) -> dict[str, dict]:
    """Each contender once per round, `repeat` rounds, keeping each one's fastest run."""
    best: dict[str, dict] = {}
    for _ in range(repeat):
        for name, run in contenders.items():
            if "error" in best.get(name, {}):
                continue
            r = run()
            if r is None:
                r = {"error": "failed"}
            if "error" in r or name not in best or r["seconds"] < best[name]["seconds"]:
                best[name] = r
    return best


def gtfs_jobs(repeat: int) -> list[tuple[str, dict, list[str]]]:
    root = bench_gtfs.DATA / f"uk_{STOP_TIMES}"
    zip_path = bench_gtfs.DATA / f"uk_{STOP_TIMES}.zip"
    if not (root / "stop_times.txt").exists():
        print(f"generating {STOP_TIMES} stop times into {root} ...", file=sys.stderr, flush=True)
        bench_gtfs.generate(root, STOP_TIMES, "uk")
    if not zip_path.exists():
        bench_gtfs.build_zip(root, zip_path)
    mb = sum((root / n).stat().st_size for n in bench_gtfs.FILES) / 1e6
    st_mb = (root / "stop_times.txt").stat().st_size / 1e6
    named = lambda name: (lambda: bench_gtfs.run(name, root, zip_path))  # noqa: E731
    jobs = []
    load = rounds({"velora": named("velora from_path"), "polars": named("polars"),
                   "pandas": named("pandas c engine")}, repeat)
    jobs.append((f"load a GTFS feed, {mb:.0f} MB of CSV, 5M stop times (`GtfsFeed.from_path`; "
                 "peers `read_csv` of every file)", load, ["polars", "pandas"]))
    frame = rounds({"velora": named("velora stop_times DataFrame"), "polars": named("polars stop_times"),
                    "pandas": named("pandas stop_times")}, repeat)
    jobs.append((f"stop_times.txt ({st_mb:.0f} MB) to a DataFrame "
                 "(`pl.DataFrame(LazyGtfsFeed.from_path(d).table(\"stop_times\"))`; peers `read_csv`)",
                 frame, ["polars", "pandas"]))
    write = rounds({"velora": named("velora to_zip"),
                    "zipfile": lambda: gtfs_contender(ZIPFILE_WRITE, root, zip_path)}, repeat)
    jobs.append(("write that feed as a ZIP (`to_zip`, Deflate level 6; peer Python's `zipfile` "
                 "level 6 of the same CSV files)", write, ["zipfile"]))
    return jobs


def naptan_job(repeat: int) -> tuple[str, dict, list[str]]:
    paths = bench_stops.generate(NAPTAN_STOPS)
    mb = paths["csv"].stat().st_size / 1e6

    def body(name: str):
        code = contender_code(PRELUDE + f"PATH = {str(paths['csv'])!r}\n", bench_stops.BODIES[name])
        return lambda: run_code(code)
    results = rounds({"velora": body("velora"), "polars": body("polars"), "pandas": body("pandas")}, repeat)
    return (f"read a NaPTAN CSV, {NAPTAN_STOPS:,} stops, {mb:.0f} MB (`ConversionOptions(stop_locations=...)`; "
            "peers `read_csv` of the six columns used)", results, ["polars", "pandas"])


def txc_job(repeat: int) -> tuple[str, dict, list[str]] | None:
    paths = bench_convert.shared_samples()
    if not paths:
        print("../shared/data/txc is absent: no TXC row", file=sys.stderr)
        return None
    mb = sum(p.stat().st_size for p in paths) / 1e6

    def ours():
        r = bench_convert.measure("end to end", paths, 1)
        return r if r else {"error": "failed"}
    results = rounds({"velora": ours}, repeat)
    # transx2gtfs takes seconds a file: one run.
    seconds = bench_convert.peer(paths, mb)
    results["transx2gtfs"] = {"seconds": seconds} if seconds else {"error": "not installed or failed"}
    return (f"convert TXC to a GTFS ZIP, the {len(paths)} real files at hand, {mb:.1f} MB "
            "(parse, basic conversion, `to_zip`; peer one run)", results, ["transx2gtfs"])


def cell(r: dict, ours: dict | None = None) -> str:
    if "error" in r:
        return f"({r['error']})"
    text = f"{r['seconds']:.2f} s" if r["seconds"] >= 0.1 else f"{r['seconds'] * 1e3:.0f} ms"
    if ours is not None and "error" not in ours:
        ratio = r["seconds"] / ours["seconds"]
        text += f" (x{ratio:.2f})" if ratio < 10 else f" (x{ratio:.0f})"
    if "peak" in r:
        text += f", peak {r['peak'] / 1e6:.0f} MB"
    return text


def versions() -> str:
    parts = [f"Python {platform.python_version()}"]
    for dist in ("velora_parser", "polars", "pandas", "pyarrow", "transx2gtfs"):
        try:
            parts.append(f"{dist} {metadata.version(dist)}")
        except metadata.PackageNotFoundError:
            pass
    return ", ".join(parts)


def machine() -> str:
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{os.cpu_count()} cores ({model}), {platform.system()} {platform.release()}"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3, help="rounds; each contender's best run is kept")
    args = ap.parse_args()
    load_before = os.getloadavg()[0]
    start = time.time()
    jobs = gtfs_jobs(args.repeat)
    jobs.insert(2, naptan_job(args.repeat))
    txc = txc_job(args.repeat)
    if txc:
        jobs.insert(2, txc)
    minutes = (time.time() - start) / 60
    print("| job | velora_parser | peers: time (their time / ours) |")
    print("|---|---|---|")
    for title, results, peers in jobs:
        ours = results.get("velora", {"error": "missing"})
        print(f"| {title} | {cell(ours)} | "
              + "; ".join(f"{p} {cell(results.get(p, {'error': 'missing'}), ours)}" for p in peers) + " |")
    print(f"\nBest of {args.repeat} rounds, each contender in its own process, "
          f"{time.strftime('%Y-%m-%d', time.gmtime())}, {minutes:.0f} min, load average "
          f"{load_before:.1f} before and {os.getloadavg()[0]:.1f} after; {machine()}; {versions()}.")


if __name__ == "__main__":
    main()
