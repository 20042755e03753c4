"""Schedule read and write speed and memory, velora_parser against pandas and the csv module.

Generates a schedule export of one million rows in bench/data/ (once; reused by later runs), in the
column layout of the "extended" preset, shaped like a large operator's: vehicle blocks that pull
out of a depot, run passenger trips with layovers between them, change drivers at relief points
and pull back in; driver duties with meal breaks; stop coordinates on every row. Each contender
runs in its own subprocess so that peak memory figures do not mix:

    python bench/bench_schedule.py [--rows N] [--repeat K] [--only a,b]

Run it with the package importable, for example
PYTHONPATH=build-dev/pkg python bench/bench_schedule.py
"""

from __future__ import annotations

import argparse
import random
from pathlib import Path

from _common import PRELUDE, best_of, contender_code, run_code

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
HEADER = ("run_number,duty_id,shift_id,block,start_place,end_place,start_time,end_time,trip_id,"
          "route_short_name,headsign,depot,vehicle_class,vehicle_type,start_lat,start_lon,"
          "end_lat,end_lon,route_shape_id,row_type")


def generate(path: Path, rows: int) -> None:
    rng = random.Random(20240301)
    path.parent.mkdir(parents=True, exist_ok=True)
    depots = [(f"DEP{k:02d}", 51.2 + rng.random(), -1.5 + rng.random() * 2) for k in range(12)]
    stops = [(f"2400A{rng.randrange(10**6):06d}{k:04d}", round(51.0 + rng.random() * 1.5, 6),
              round(-2.0 + rng.random() * 2.5, 6)) for k in range(6000)]
    routes = [(str(k % 250 + 1) + ("A" if k >= 250 else ""), f"SH{k:04d}",
               f"Town Centre via Estate {k}") for k in range(400)]
    classes = [("SD", "Enviro200"), ("DD", "Enviro400"), ("DD", "Gemini 3"), ("MIDI", "Solo SR")]

    def t(s: int) -> str:
        return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"

    def coord(v: float) -> str:
        return f"{v:.6f}".rstrip("0").rstrip(".")

    written = 0
    block_no = 0
    out = [HEADER + "\n"]
    with open(path, "w", newline="") as f:
        while written < rows:
            block_no += 1
            depot, dlat, dlon = depots[block_no % len(depots)]
            vclass, vtype = classes[block_no % len(classes)]
            block = f"{depot}-BLK{block_no:05d}"
            route, shape, headsign = routes[block_no % len(routes)]
            clock = 4 * 3600 + rng.randrange(4 * 3600)
            duty_no = 0
            run = f"{block_no:05d}{duty_no}"
            duty = f"D{block_no:05d}-{duty_no}"
            shift = "EARLY" if clock < 6 * 3600 else "MIDDLE"
            here, hlat, hlon = depot, dlat, dlon
            pattern = rng.sample(stops, 6)
            trips = 12 + rng.randrange(10)

            def emit(kind, to, tlat, tlon, minutes, trip="", with_route=False):
                nonlocal clock, here, hlat, hlon, written
                end = clock + minutes * 60
                r, h, sh = (route, headsign, shape) if with_route else ("", "", "")
                cells = [run, duty, shift, block, here, to, t(clock), t(end), trip, r, h, depot,
                         vclass, vtype, coord(hlat), coord(hlon), coord(tlat), coord(tlon), sh,
                         kind]
                if "," in h:
                    cells[10] = f'"{h}"'
                out.append(",".join(cells) + "\n")
                written += 1
                clock, here, hlat, hlon = end, to, tlat, tlon

            first = pattern[0]
            emit("pullout", first[0], first[1], first[2], 10 + rng.randrange(15))
            for k in range(trips):
                if written >= rows:
                    break
                a, b = pattern[k % 2 * 5], pattern[(k + 1) % 2 * 5]
                trip = f"VJ_{block_no:05d}_{k:02d}_{rng.randrange(10**6):06d}"
                emit("revenue", b[0], b[1], b[2], 35 + rng.randrange(30), trip, True)
                emit("layover", b[0], b[1], b[2], 5 + rng.randrange(10))
                if k == trips // 2:
                    emit("relief", b[0], b[1], b[2], 0)
                    duty_no += 1
                    run = f"{block_no:05d}{duty_no}"
                    duty = f"D{block_no:05d}-{duty_no}"
                    shift = "LATE"
                elif k % 5 == 4:
                    emit("break", b[0], b[1], b[2], 30)
            if written < rows:
                emit("pullin", depot, dlat, dlon, 10 + rng.randrange(15))
            if len(out) > 50_000:
                f.write("".join(out))
                out.clear()
        f.write("".join(out))
    # Exactly `rows` data rows: the last block may have been cut inside a step.
    lines = path.read_text().splitlines(keepends=True)[: rows + 1]
    path.write_text("".join(lines))


CONTENDERS = {
    "velora from_csv": """
from velora_parser._core import Schedule
base = rss_now()
t = time.perf_counter(); s = Schedule.from_csv(CSV); load = time.perf_counter() - t
out = dict(seconds=load, held=rss_now() - base)
""",
    "velora rows": """
from velora_parser._core import Schedule
s = Schedule.from_csv(CSV)
t = time.perf_counter(); rows = s.rows; objs = time.perf_counter() - t
out = dict(seconds=objs, objects=len(rows))
""",
    "velora summary": """
from velora_parser._core import Schedule
s = Schedule.from_csv(CSV)
t = time.perf_counter(); sm = s.summary(); objs = time.perf_counter() - t
out = dict(seconds=objs, summary=sm)
""",
    "velora to_csv extended": """
from velora_parser._core import Schedule
s = Schedule.from_csv(CSV)
t = time.perf_counter(); s.to_csv(OUT, preset='extended'); w = time.perf_counter() - t
out = dict(seconds=w)
""",
    "pandas read_csv (c)": """
import pandas as pd
base = rss_now()
t = time.perf_counter(); df = pd.read_csv(CSV, engine='c'); load = time.perf_counter() - t
out = dict(seconds=load, held=rss_now() - base)
""",
    "pandas to_csv": """
import pandas as pd
df = pd.read_csv(CSV, engine='c')
t = time.perf_counter(); df.to_csv(OUT, index=False); w = time.perf_counter() - t
out = dict(seconds=w)
""",
    "csv module read": """
import csv
base = rss_now()
t = time.perf_counter()
with open(CSV, newline='', encoding='utf-8-sig') as f:
    rows = list(csv.DictReader(f))
out = dict(seconds=time.perf_counter() - t, held=rss_now() - base)
""",
    "csv module write": """
import csv
with open(CSV, newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
t = time.perf_counter()
with open(OUT, 'w', newline='', encoding='utf-8') as f:
    csv.writer(f, lineterminator='\\n').writerows(rows)
out = dict(seconds=time.perf_counter() - t)
""",
}


# A first contact: four rows read from a string, timed over many calls (per call in microseconds).
SMALL_TEXT = (
    "block,run_number,start_place,end_place,start_time,end_time,trip_id\n"
    "B1,R1,S1,S2,06:00:00,06:30:00,T1\n"
    "B1,R1,S2,S1,06:40:00,07:10:00,T2\n"
    "B2,R2,S1,S3,07:00:00,07:45:00,T3\n"
    "B2,R2,S3,S1,08:00:00,08:40:00,T4\n"
)
SMALL = {
    "velora from_csv_string": """
from velora_parser import Schedule
call = lambda: Schedule.from_csv_string(TEXT)
""",
    "csv.DictReader": """
import csv, io
call = lambda: list(csv.DictReader(io.StringIO(TEXT)))
""",
}
SMALL_TIMING = """
call()
n = 20000
best = None
for _ in range(5):
    t = time.perf_counter()
    for _ in range(n):
        call()
    s = (time.perf_counter() - t) / n
    best = s if best is None or s < best else best
out = dict(seconds=best)
"""


def small(repeat: int) -> None:
    setup = PRELUDE + f"TEXT = {SMALL_TEXT!r}\n"
    results = best_of(SMALL, lambda name: run_code(contender_code(setup, SMALL[name] + SMALL_TIMING,
                                                                  report_peak=False)), repeat)
    for name, r in results.items():
        print(f"{name:24} " + (f"error: {r['error']}" if "error" in r else
                               f"{r['seconds'] * 1e6:8.1f} us per call"))
    a, b = results["velora from_csv_string"], results["csv.DictReader"]
    if "error" not in a and "error" not in b:
        print(f"4 rows: velora / csv.DictReader = x{a['seconds'] / b['seconds']:.2f}")


def run(body: str, csv_path: Path) -> dict:
    setup = PRELUDE + f"CSV = {str(csv_path)!r}\nOUT = {str(DATA / 'schedule_out.csv')!r}\n"
    return run_code(contender_code(setup, body))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per contender; the best is kept")
    ap.add_argument("--only", default="", help="comma-separated contender names")
    ap.add_argument("--small", action="store_true",
                    help="only the first-contact figure: four rows from a string")
    args = ap.parse_args()
    if args.small:
        small(args.repeat)
        return

    csv_path = DATA / f"schedule_{args.rows}.csv"
    if not csv_path.exists():
        print(f"generating {args.rows} schedule rows into {csv_path} ...", flush=True)
        generate(csv_path, args.rows)
    size = csv_path.stat().st_size
    mb = size / 1e6
    print(f"schedule: {csv_path}  {args.rows} rows, CSV text {mb:.1f} MB\n")

    wanted = [n for n in args.only.split(",") if n] or list(CONTENDERS)
    results = best_of(wanted, lambda name: run(CONTENDERS[name], csv_path), args.repeat)

    print(f"{'contender':24} {'seconds':>8} {'MB/s':>8} {'peak MB':>8}")
    for name, r in results.items():
        if "error" in r:
            print(f"{name:24} error: {r['error']}")
            continue
        print(f"{name:24} {r['seconds']:8.3f} {mb / r['seconds']:8.1f} {r['peak'] / 1e6:8.1f}")

    def ratio(slow: str, fast: str, what: str) -> None:
        a, b = results.get(slow), results.get(fast)
        if a and b and "error" not in a and "error" not in b:
            print(f"{what}: {slow} / {fast} = x{a['seconds'] / b['seconds']:.2f}")

    print()
    ratio("pandas read_csv (c)", "velora from_csv", "read")
    ratio("csv module read", "velora from_csv", "read")
    ratio("pandas to_csv", "velora to_csv extended", "write")
    ratio("csv module write", "velora to_csv extended", "write")
    for name in ("velora from_csv", "pandas read_csv (c)", "csv module read"):
        r = results.get(name)
        if r and "error" not in r:
            print(f"{name}: held after load {r['held'] / 1e6:.1f} MB = {r['held'] / size:.2f} x "
                  "the CSV text")
    r = results.get("velora rows")
    if r and "error" not in r:
        print(f"rows: {r['objects']} objects in {r['seconds']:.3f} s "
              f"= {r['objects'] / r['seconds'] / 1e6:.2f} M objects/s")
    r = results.get("velora summary")
    if r and "error" not in r:
        print(f"summary: {r['seconds'] * 1000:.1f} ms {r['summary']}")


if __name__ == "__main__":
    main()
