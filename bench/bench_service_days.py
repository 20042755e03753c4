"""The analyst's job "keep the busiest day and write it out", velora_parser against gtfs-kit and
partridge (`pip install gtfs-kit partridge`), and the days of a national-size calendar.

Job, on the synthetic feed of bench_gtfs.py (five million stop times by default, generated into
bench/data/ once and reused), each contender in its own process, best of --repeat runs:
- velora: GtfsFeed.from_zip, busiest_date(), filter(dates=[that day]), to_zip (and, as "velora
  fast zip", to_zip(fast=True));
- gtfs-kit: read_feed, compute_busiest_date over get_dates(), restrict_to_dates, to_file;
- partridge: read_busiest_date, then extract_feed of the trips of that day's services.
Reported: seconds, peak resident memory, and for velora the memory the loaded feed holds.

Calendar: service_dates() of a feed with --services services (100,000 by default), each running on
some weekdays over a year with a few days added and removed, timed in one process (the load apart).

    PYTHONPATH=build-dev/pkg python bench/bench_service_days.py [--stop-times N] [--repeat K]
"""

from __future__ import annotations

import argparse
import random
import tempfile
from pathlib import Path

from _common import PRELUDE, best_of, contender_code, run_code
from bench_gtfs import DATA, build_zip, generate

CONTENDERS = {
    "velora": """
from velora_parser import GtfsFeed
base = rss_now()
t = time.perf_counter()
feed = GtfsFeed.from_zip(ZIP)
held = rss_now() - base
day = feed.busiest_date()
cut = feed.filter(dates=[day])
cut.to_zip(OUT)
out = dict(seconds=time.perf_counter() - t, day=str(day), trips=cut.trip_count,
           stop_times=cut.stop_time_count, held=held, base=base)
""",
    "velora fast zip": """
from velora_parser import GtfsFeed
base = rss_now()
t = time.perf_counter()
feed = GtfsFeed.from_zip(ZIP)
held = rss_now() - base
day = feed.busiest_date()
cut = feed.filter(dates=[day])
cut.to_zip(OUT, fast=True)
out = dict(seconds=time.perf_counter() - t, day=str(day), trips=cut.trip_count,
           stop_times=cut.stop_time_count, held=held, base=base)
""",
    "gtfs-kit": """
import warnings; warnings.filterwarnings('ignore')
import gtfs_kit as gk
base = rss_now()
t = time.perf_counter()
feed = gk.read_feed(ZIP, dist_units='km')
day = gk.compute_busiest_date(feed, feed.get_dates())
cut = gk.restrict_to_dates(feed, [day])
cut.to_file(OUT)
out = dict(seconds=time.perf_counter() - t, day=day, trips=len(cut.trips),
           stop_times=len(cut.stop_times), base=base)
""",
    "partridge": """
import partridge as ptg
base = rss_now()
t = time.perf_counter()
day, service_ids = ptg.read_busiest_date(ZIP)
ptg.extract_feed(ZIP, OUT, {'trips.txt': {'service_id': service_ids}})
view = ptg.load_feed(OUT)
out = dict(seconds=time.perf_counter() - t, day=str(day), trips=len(view.trips),
           stop_times=len(view.stop_times), base=base)
""",
}

CALENDAR = """
from velora_parser import GtfsFeed
feed = GtfsFeed.from_path(ROOT)
best = cpu = None
for _ in range(REPEAT):
    table = None
    t, c = time.perf_counter(), time.process_time()
    table = feed.service_dates()
    s, sc = time.perf_counter() - t, time.process_time() - c
    best = s if best is None else min(best, s)
    cpu = sc if cpu is None else min(cpu, sc)
import pyarrow as pa
out = dict(seconds=best, cpu=cpu, rows=pa.table(table).num_rows)
"""


def run(name: str, zip_path: Path, out_dir: Path) -> dict:
    target = out_dir / f"{name.replace(' ', '_')}.zip"
    setup = PRELUDE + f"ZIP = {str(zip_path)!r}\nOUT = {str(target)!r}\n"
    return run_code(contender_code(setup, CONTENDERS[name]))


def calendar_feed(root: Path, services: int) -> None:
    rng = random.Random(7)
    root.mkdir(parents=True, exist_ok=True)
    (root / "agency.txt").write_text("agency_id,agency_name,agency_url,agency_timezone\n"
                                     "A,A,http://a.example,Europe/London\n")
    (root / "stops.txt").write_text("stop_id,stop_name,stop_lat,stop_lon\nS,S,51,0\n")
    (root / "routes.txt").write_text("route_id,agency_id,route_short_name,route_type\nR,A,1,3\n")
    (root / "trips.txt").write_text("route_id,service_id,trip_id\nR,S0,T\n")
    (root / "stop_times.txt").write_text(
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT,08:00:00,08:00:00,S,1\n")
    patterns = ["1,1,1,1,1,0,0", "0,0,0,0,0,1,0", "0,0,0,0,0,0,1", "1,1,1,1,1,1,1", "1,0,1,0,1,0,0"]
    with open(root / "calendar.txt", "w") as f:
        f.write("service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,"
                "start_date,end_date\n")
        for k in range(services):
            f.write(f"S{k},{rng.choice(patterns)},20240101,20241231\n")
    with open(root / "calendar_dates.txt", "w") as f:
        f.write("service_id,date,exception_type\n")
        for k in range(services):
            f.write(f"S{k},202412{rng.randint(20, 31)},2\nS{k},202501{rng.randint(10, 28)},1\n")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--stop-times", type=int, default=5_000_000)
    ap.add_argument("--services", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per contender; the best is kept")
    ap.add_argument("--only", default="", help="comma-separated contender names (or 'calendar')")
    args = ap.parse_args()
    wanted = [n for n in args.only.split(",") if n] or [*CONTENDERS, "calendar"]

    jobs = [n for n in wanted if n in CONTENDERS]
    if jobs:
        root = DATA / f"synthetic_{args.stop_times}"
        zip_path = DATA / f"synthetic_{args.stop_times}.zip"
        if not (root / "stop_times.txt").exists():
            print(f"generating {args.stop_times} stop times into {root} ...", flush=True)
            generate(root, args.stop_times)
        if not zip_path.exists():
            build_zip(root, zip_path)
        with tempfile.TemporaryDirectory() as tmp:
            results = best_of(jobs, lambda n: run(n, zip_path, Path(tmp)), args.repeat)
        print(f"job on {zip_path.name}: busiest day, filter to it, write a ZIP (best of {args.repeat})")
        print(f"{'contender':16} {'seconds':>8} {'peak MB':>8} {'day':>12} {'trips':>8} {'stop times':>10}")
        for name, r in results.items():
            if "error" in r:
                print(f"{name:16} error: {r['error']}")
                continue
            print(f"{name:16} {r['seconds']:8.2f} {(r['peak'] - r['base']) / 1e6:8.1f} {r['day']:>12} "
                  f"{r['trips']:8} {r['stop_times']:10}")
        for ours in ("velora", "velora fast zip"):
            v = results.get(ours)
            if not v or "error" in v:
                continue
            for name in ("gtfs-kit", "partridge"):
                r = results.get(name)
                if r and "error" not in r:
                    print(f"{name} / {ours}: time x{r['seconds'] / v['seconds']:.1f}, "
                          f"peak x{(r['peak'] - r['base']) / (v['peak'] - v['base']):.1f}")
            print(f"{ours} peak / loaded feed: x{(v['peak'] - v['base']) / v['held']:.2f} "
                  f"(loaded feed {v['held'] / 1e6:.0f} MB)")

    if "calendar" in wanted:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp, "calendar")
            calendar_feed(root, args.services)
            setup = PRELUDE + f"ROOT = {str(root)!r}\nREPEAT = {max(args.repeat, 5)}\n"
            r = run_code(contender_code(setup, CALENDAR, report_peak=False))
        if "error" in r:
            print(f"calendar: error: {r['error']}")
        else:
            print(f"\nservice_dates() of {args.services} services over a year: {r['seconds']:.3f} s "
                  f"(processor time {r['cpu']:.3f} s, both threads; best of {max(args.repeat, 5)}), "
                  f"{r['rows']} rows")


if __name__ == "__main__":
    main()
