"""Schedule validation and deadhead inference: speed and memory on a million-row schedule.

Uses the schedule of bench_schedule.py (bench/data/schedule_<rows>.csv, generated once) and
writes, once, a GTFS feed with exactly its trips, stops (depots included, so that running times
come from positions) and shapes into bench/data/validate_feed_<rows>/. Each measurement runs in
its own interpreter so that memory figures do not mix:

    python bench/bench_validate.py [--rows N] [--repeat K]

Run it with the package importable, for example
PYTHONPATH=build-dev/pkg python bench/bench_validate.py

Targets: validate with ValidationConfig.strict() at least 2 M rows/s, infer_deadheads with the
feed at least 1 M rows/s, and memory growth during validation at most 1.5 x the loaded schedule.
The peer is pandas doing a part of the work (the GTFS reference checks and the overlap check
within blocks) in vectorised form, for scale.
"""

from __future__ import annotations

import argparse
import csv
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from _common import best_of, contender_code, run_code  # noqa: E402
from bench_schedule import DATA, generate  # noqa: E402


def write_feed(schedule_csv: Path, folder: Path) -> None:
    """A GTFS feed holding every trip, place and shape the schedule names."""
    trips, shapes, places = {}, {}, {}
    with open(schedule_csv, newline="", encoding="utf-8") as f:
        for r in csv.DictReader(f):
            if r["trip_id"]:
                trips[r["trip_id"]] = r["route_shape_id"]
            if r["route_shape_id"]:
                shapes[r["route_shape_id"]] = (r["start_lat"], r["start_lon"])
            places.setdefault(r["start_place"], (r["start_lat"], r["start_lon"]))
            places.setdefault(r["end_place"], (r["end_lat"], r["end_lon"]))
    places.pop("", None)
    folder.mkdir(parents=True, exist_ok=True)
    files = {
        "agency.txt": "agency_name,agency_url,agency_timezone\nBench Buses,https://b.example,Europe/London\n",
        "routes.txt": "route_id,route_type\nR1,3\n",
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n",
        "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231\n",
        "trips.txt": "route_id,service_id,trip_id,shape_id\n"
        + "".join(f"R1,WK,{t},{s}\n" for t, s in trips.items()),
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
        + "".join(f"{p},{p},{lat},{lon}\n" for p, (lat, lon) in places.items()),
        "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        + "".join(f"{s},{lat},{lon},1\n" for s, (lat, lon) in shapes.items()),
    }
    for name, text in files.items():
        (folder / name).write_text(text, encoding="utf-8")


PRELUDE = """
import json, time
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
def reset_peak():
    # Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
    with open('/proc/self/clear_refs', 'w') as f:
        f.write('5')
def peak():
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) * 1024
"""

CONTENDERS = {
    "velora validate strict": """
from velora_parser import GtfsFeed, Schedule, ValidationConfig
feed = GtfsFeed.from_path(FEED)
before = rss()
s = Schedule.from_csv(CSV)
loaded = rss() - before
config = ValidationConfig.strict()
base = rss()
reset_peak()
t = time.perf_counter(); r = s.validate(feed, config); seconds = time.perf_counter() - t
out = dict(seconds=seconds, loaded=loaded, growth=peak() - base, held=rss() - base,
           rows=r.rows_validated, blocks=r.blocks_validated, errors=r.error_count,
           warnings=r.warning_count)
""",
    "velora infer_deadheads": """
from velora_parser import GtfsFeed, Schedule
feed = GtfsFeed.from_path(FEED)
s = Schedule.from_csv(CSV)
t = time.perf_counter(); r = s.infer_deadheads(feed); seconds = time.perf_counter() - t
out = dict(seconds=seconds, pull_outs=r.pull_out_count, pull_ins=r.pull_in_count,
           interlinings=r.interlining_count, incomplete=len(r.incomplete_blocks))
""",
    "pandas references + overlaps": """
import pandas as pd
df = pd.read_csv(CSV, dtype=str, keep_default_na=False)
trips = set(pd.read_csv(FEED + '/trips.txt', dtype=str)['trip_id'])
stops = set(pd.read_csv(FEED + '/stops.txt', dtype=str)['stop_id'])
def secs(col):
    p = col.str.split(':', expand=True).astype('int64')
    return p[0] * 3600 + p[1] * 60 + p[2]
t = time.perf_counter()
revenue = (df['row_type'] == 'revenue') & (df['trip_id'] != '')
bad_trips = df['trip_id'].ne('') & ~df['trip_id'].isin(trips)
bad_stops = revenue & (~df['start_place'].isin(stops) | ~df['end_place'].isin(stops))
b = df[df['block'] != ''].assign(start=lambda d: secs(d['start_time']), end=lambda d: secs(d['end_time']))
b = b.sort_values(['block', 'start'], kind='stable')
overlap = b['start'] < b.groupby('block')['end'].shift()
found = int(bad_trips.sum() + bad_stops.sum() + overlap.sum())
out = dict(seconds=time.perf_counter() - t, found=found)
""",
}


def run(body: str, csv_path: Path, feed: Path) -> dict:
    setup = PRELUDE + f"CSV = {str(csv_path)!r}\nFEED = {str(feed)!r}\n"
    return run_code(contender_code(setup, body, report_peak=False))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per contender; the best is kept")
    args = ap.parse_args()

    csv_path = DATA / f"schedule_{args.rows}.csv"
    if not csv_path.exists():
        print(f"generating {args.rows} schedule rows into {csv_path} ...", flush=True)
        generate(csv_path, args.rows)
    feed = DATA / f"validate_feed_{args.rows}"
    if not (feed / "shapes.txt").exists():
        print(f"writing the matching GTFS feed into {feed} ...", flush=True)
        write_feed(csv_path, feed)
    print(f"schedule: {csv_path} ({args.rows} rows); feed: {feed}\n")

    results = best_of(CONTENDERS, lambda name: run(CONTENDERS[name], csv_path, feed), args.repeat)

    print(f"{'contender':30} {'seconds':>8} {'M rows/s':>9}")
    for name, r in results.items():
        if "error" in r:
            print(f"{name:30} error: {r['error']}")
            continue
        print(f"{name:30} {r['seconds']:8.3f} {args.rows / r['seconds'] / 1e6:9.2f}")
    print()

    v = results["velora validate strict"]
    if "error" not in v:
        rate = args.rows / v["seconds"] / 1e6
        print(f"validate: {v['rows']} rows, {v['blocks']} blocks, {v['errors']} errors, "
              f"{v['warnings']} warnings; {rate:.2f} M rows/s (target 2, x{rate / 2:.2f})")
        ratio = v["growth"] / v["loaded"]
        print(f"memory: schedule held {v['loaded'] / 1e6:.1f} MB; peak growth during validate "
              f"{v['growth'] / 1e6:.1f} MB = {ratio:.2f} x (target at most 1.5); held afterwards "
              f"{v['held'] / 1e6:.1f} MB")
    d = results["velora infer_deadheads"]
    if "error" not in d:
        rate = args.rows / d["seconds"] / 1e6
        print(f"infer_deadheads: {d['pull_outs']} pull-outs, {d['pull_ins']} pull-ins, "
              f"{d['interlinings']} interlinings, {d['incomplete']} incomplete blocks; "
              f"{rate:.2f} M rows/s (target 1, x{rate:.2f})")
    p = results["pandas references + overlaps"]
    if "error" not in p and "error" not in v:
        print(f"pandas, GTFS references and overlaps only: {p['seconds']:.3f} s = "
              f"x{p['seconds'] / v['seconds']:.2f} the time of the whole validation")


if __name__ == "__main__":
    main()
