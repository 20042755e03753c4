"""GTFS load and write speed and memory, velora_parser against pandas and the csv module.

Builds a synthetic feed of at least five million stop times in bench/data/ (once; reused by later
runs), then measures each contender in its own subprocess so that peak memory figures do not mix:

    python bench/bench_gtfs.py [--stop-times N] [--repeat K]

Run it with the package importable, for example
PYTHONPATH=build-dev/pkg python bench/bench_gtfs.py
"""

from __future__ import annotations

import argparse
import os
import random
import zipfile
from pathlib import Path

from _common import PRELUDE, best_of, contender_code, run_code

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
FILES = [
    "agency.txt",
    "stops.txt",
    "routes.txt",
    "trips.txt",
    "stop_times.txt",
    "calendar.txt",
    "calendar_dates.txt",
    "shapes.txt",
]


def generate(root: Path, stop_times: int, shape: str = "synthetic") -> None:
    """A feed shaped like a regional bus network: ATCO-like stop ids, long trip ids, 25 calls per
    trip, times running past midnight, a few shapes with many points.

    shape "uk" is shaped like feeds made from UK data instead: 12-digit numeric stop ids, trip ids
    of 16 to 24 characters, a distance with two decimals on every stop time."""
    uk = shape == "uk"
    rng = random.Random(20240115)
    root.mkdir(parents=True, exist_ok=True)
    n_stops = 12_000
    n_routes = 600
    calls = 25
    n_trips = (stop_times + calls - 1) // calls
    services = [f"SVC-{k:03d}" for k in range(24)]
    if uk:  # distinct: 48271 has no factor in common with 10**8
        stops = [f"{rng.choice(('0100', '2100', '3390', '4500'))}{k * 48271 % 10**8:08d}" for k in range(n_stops)]
    else:
        stops = [f"2900{rng.randrange(10**7):07d}{k:05d}" for k in range(n_stops)]

    with open(root / "agency.txt", "w", newline="") as f:
        f.write("agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone\n")
        for k in range(8):
            f.write(f"OP{k},Operator {k} Buses,https://op{k}.example.org,Europe/London,en,0123 45678{k}\n")
    with open(root / "stops.txt", "w", newline="") as f:
        f.write("stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,parent_station,wheelchair_boarding\n")
        for k, sid in enumerate(stops):
            lat = 51.0 + rng.random() * 2
            lon = -2.5 + rng.random() * 3
            name = f'"High Street, Stop {k}"' if k % 7 == 0 else f"Church Lane {k}"
            f.write(f"{sid},{k:06d},{name},{lat:.6f},{lon:.6f},0,,{k % 3}\n")
    with open(root / "routes.txt", "w", newline="") as f:
        f.write("route_id,agency_id,route_short_name,route_long_name,route_type,route_color\n")
        for k in range(n_routes):
            f.write(f"R{k:04d},OP{k % 8},{k % 300 + 1},Town Centre - Estate {k},{3 if k % 10 else 700},00A0E0\n")
    with open(root / "calendar.txt", "w", newline="") as f:
        f.write("service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n")
        for k, s in enumerate(services):
            days = ",".join("1" if (k >> d) & 1 or d < 5 else "0" for d in range(7))
            f.write(f"{s},{days},20240101,20241231\n")
    with open(root / "calendar_dates.txt", "w", newline="") as f:
        f.write("service_id,date,exception_type\n")
        for s in services:
            for day in ("20240325", "20240401", "20241225", "20241226"):
                f.write(f"{s},{day},2\n")
    with open(root / "shapes.txt", "w", newline="") as f:
        f.write("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n")
        for k in range(n_routes):
            lat, lon, dist = 51.0 + rng.random(), -2.0 + rng.random(), 0.0
            for p in range(1, 201):
                lat += rng.uniform(-0.001, 0.001)
                lon += rng.uniform(-0.001, 0.001)
                dist += rng.uniform(20, 80)
                f.write(f"SH{k:04d},{lat:.6f},{lon:.6f},{p},{dist:.1f}\n")
    with open(root / "trips.txt", "w", newline="") as tf, open(root / "stop_times.txt", "w", newline="") as sf:
        tf.write("route_id,service_id,trip_id,trip_headsign,direction_id,block_id,shape_id,wheelchair_accessible\n")
        sf.write("trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type,drop_off_type,shape_dist_traveled,timepoint\n")
        written = 0
        out = []
        for t in range(n_trips):
            r = t % n_routes
            svc = services[t % len(services)]
            if uk:
                tid = f"{('FBRI', 'SCGL', 'ARBB', 'GNEL', 'YTIG')[r % 5]}{r:04d}-{t:07d}" + "ABCDEFGH"[:t % 9]
            else:
                tid = f"VJ_{r:04d}_{svc}_{t:07d}"
            tf.write(f"R{r:04d},{svc},{tid},Estate {r},{t % 2},BLK{t // 12:06d},SH{r:04d},1\n")
            clock = 5 * 3600 + rng.randrange(20 * 3600)
            first = (r * 37) % (n_stops - calls)
            dist = 0.0
            for q in range(calls):
                if written == stop_times:
                    break
                clock += 60 + rng.randrange(180)
                h, m, s = clock // 3600, clock // 60 % 60, clock % 60
                tm = f"{h:02d}:{m:02d}:{s:02d}"
                point = 1 if q in (0, calls - 1) or q % 5 == 0 else 0
                if uk:
                    dist += 150 + rng.random() * 600
                    travelled = f"{dist:.2f}" if q else "0"
                else:
                    travelled = q * 412.5
                out.append(f"{tid},{tm},{tm},{stops[first + q]},{q + 1},,0,{1 if q == 0 else 0},{travelled},{point}\n")
                written += 1
            if len(out) > 100_000:
                sf.write("".join(out))
                out.clear()
        sf.write("".join(out))


def build_subsets(root: Path) -> None:
    """Copies of the feed holding only some files whole (links), the others cut to their header."""
    for suffix, whole in (("_trips", {"trips.txt"}), ("_trips_stop_times", {"trips.txt", "stop_times.txt"})):
        sub = root.with_name(root.name + suffix)
        sub.mkdir(exist_ok=True)
        for name in FILES:
            target = sub / name
            if target.exists() or target.is_symlink():
                continue
            if name in whole:
                target.symlink_to(root / name)
            else:
                with open(root / name, newline="") as f:
                    target.write_text(f.readline())


def build_zip(root: Path, target: Path) -> None:
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name in FILES:
            z.write(root / name, name)


FEED_DATAFRAMES = """
import polars as pl
from velora_parser._core import FEED
NAMES = ['agency', 'stops', 'routes', 'trips', 'stop_times', 'calendar', 'calendar_dates', 'shapes']
t = time.perf_counter()
feed = FEED.from_path(ROOT)
frames = {n: pl.DataFrame(feed.table(n)) for n in NAMES}
out = dict(seconds=time.perf_counter() - t)
"""

CONTENDERS = {
    "velora from_path": """
from velora_parser._core import GtfsFeed
base = rss_now()
t = time.perf_counter(); feed = GtfsFeed.from_path(ROOT); load = time.perf_counter() - t
out = dict(seconds=load, held=rss_now() - base, stop_times=feed.stop_time_count)
""",
    "velora trips.txt": """
from velora_parser._core import LazyGtfsFeed
feed = LazyGtfsFeed.from_path(ROOT)
t = time.perf_counter(); rows = feed.trips; load = time.perf_counter() - t
out = dict(seconds=load, bytes=os.path.getsize(ROOT + '/trips.txt'))
""",
    "velora stop_times.txt": """
from velora_parser._core import LazyGtfsFeed
feed = LazyGtfsFeed.from_path(ROOT)
t = time.perf_counter(); rows = feed.stop_times; load = time.perf_counter() - t
out = dict(seconds=load, bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "velora trips.txt native": """
# The native load alone, no Python objects: from_path of the feed with every file but trips.txt
# cut to its header.
from velora_parser._core import GtfsFeed
f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
t = time.perf_counter(); feed = GtfsFeed.from_path(ROOT + '_trips'); load = time.perf_counter() - t
out = dict(seconds=load, bytes=os.path.getsize(ROOT + '/trips.txt'),
           faults=resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0)
""",
    "velora trips+stop_times native": """
# As above with trips.txt and stop_times.txt whole: stop_times.txt costs the difference.
from velora_parser._core import GtfsFeed
f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
t = time.perf_counter(); feed = GtfsFeed.from_path(ROOT + '_trips_stop_times'); load = time.perf_counter() - t
out = dict(seconds=load, bytes=os.path.getsize(ROOT + '/stop_times.txt'),
           faults=resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0)
""",
    "velora stop_times list": """
from velora_parser._core import GtfsFeed
feed = GtfsFeed.from_path(ROOT)
t = time.perf_counter(); st = feed.stop_times; objs = time.perf_counter() - t
out = dict(seconds=objs, objects=len(st))
""",
    "velora from_zip": """
from velora_parser._core import GtfsFeed
t = time.perf_counter(); feed = GtfsFeed.from_zip(ZIP); load = time.perf_counter() - t
out = dict(seconds=load)
""",
    "velora to_zip": """
from velora_parser._core import GtfsFeed
feed = GtfsFeed.from_path(ROOT)
t = time.perf_counter(); feed.to_zip(TMPZIP); load = time.perf_counter() - t
out = dict(seconds=load)
""",
    "lazy open dir": """
from velora_parser._core import LazyGtfsFeed
times = []
for _ in range(200):
    t = time.perf_counter(); LazyGtfsFeed.from_path(ROOT); times.append(time.perf_counter() - t)
out = dict(seconds=min(times))
""",
    "lazy open zip": """
from velora_parser._core import LazyGtfsFeed
times = []
for _ in range(20):
    t = time.perf_counter(); LazyGtfsFeed.from_zip(ZIP); times.append(time.perf_counter() - t)
out = dict(seconds=min(times))
""",
    "lazy stop_time_count dir": """
from velora_parser._core import LazyGtfsFeed
feed = LazyGtfsFeed.from_path(ROOT)
times = []
for _ in range(5):
    t = time.perf_counter(); n = feed.stop_time_count; times.append(time.perf_counter() - t)
out = dict(seconds=min(times), count=n, bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "newline count dir": """
# The floor for counting: read the same file in pieces and count its line feeds (memchr speed).
buf = bytearray(512 << 10)
times = []
for _ in range(5):
    t = time.perf_counter()
    n = 0
    with open(ROOT + '/stop_times.txt', 'rb', buffering=0) as f:
        while (got := f.readinto(buf)):
            n += buf.count(b'\\n', 0, got)
    times.append(time.perf_counter() - t)
out = dict(seconds=min(times), count=n, bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "wc -l dir": """
import subprocess
times = []
for _ in range(5):
    t = time.perf_counter(); subprocess.run(['wc', '-l', ROOT + '/stop_times.txt'], capture_output=True, check=True)
    times.append(time.perf_counter() - t)
out = dict(seconds=min(times), bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "lazy stop_time_count zip": """
from velora_parser._core import LazyGtfsFeed
feed = LazyGtfsFeed.from_zip(ZIP)
times = []
for _ in range(3):
    t = time.perf_counter(); n = feed.stop_time_count; times.append(time.perf_counter() - t)
out = dict(seconds=min(times), count=n, bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "zlib inflate zip": """
# The decoding alone: Python's zlib inflating the same entry in one call.
import zipfile, zlib
with zipfile.ZipFile(ZIP) as z:
    info = z.getinfo('stop_times.txt')
    with open(ZIP, 'rb') as f:
        f.seek(info.header_offset); head = f.read(30)
        skip = 30 + int.from_bytes(head[26:28], 'little') + int.from_bytes(head[28:30], 'little')
        f.seek(info.header_offset + skip); raw = f.read(info.compress_size)
times = []
for _ in range(3):
    t = time.perf_counter(); data = zlib.decompress(raw, -15); times.append(time.perf_counter() - t)
out = dict(seconds=min(times), bytes=len(data))
""",
    "lazy materialize dir": """
from velora_parser._core import LazyGtfsFeed
t = time.perf_counter(); feed = LazyGtfsFeed.from_path(ROOT).materialize(); load = time.perf_counter() - t
out = dict(seconds=load)
""",
    "lazy materialize zip": """
from velora_parser._core import LazyGtfsFeed
t = time.perf_counter(); feed = LazyGtfsFeed.from_zip(ZIP).materialize(); load = time.perf_counter() - t
out = dict(seconds=load)
""",
    "pandas c engine": """
import pandas as pd
t = time.perf_counter()
frames = {n: pd.read_csv(ROOT + '/' + n, engine='c') for n in FILES}
out = dict(seconds=time.perf_counter() - t)
""",
    "pandas c engine zip": """
import pandas as pd, zipfile
t = time.perf_counter()
with zipfile.ZipFile(ZIP) as z:
    frames = {n: pd.read_csv(z.open(n), engine='c') for n in FILES}
out = dict(seconds=time.perf_counter() - t)
""",
    "polars": """
import polars as pl
t = time.perf_counter()
frames = {n: pl.read_csv(ROOT + '/' + n) for n in FILES}
out = dict(seconds=time.perf_counter() - t)
""",
    "polars 1 thread": """
import polars as pl
t = time.perf_counter()
frames = {n: pl.read_csv(ROOT + '/' + n) for n in FILES}
out = dict(seconds=time.perf_counter() - t)
""",
    "pandas pyarrow engine": """
import pandas as pd
t = time.perf_counter()
frames = {n: pd.read_csv(ROOT + '/' + n, engine='pyarrow') for n in FILES}
out = dict(seconds=time.perf_counter() - t)
""",
    "velora stop_times DataFrame": """
# The DataFrame job: stop_times.txt parsed natively straight into Arrow columns (a lazy feed reads
# that file only, and makes no records of it) and handed to polars through the Arrow C stream,
# without a Python object per row.
import polars as pl
from velora_parser._core import LazyGtfsFeed
c = time.process_time(); t = time.perf_counter()
df = pl.DataFrame(LazyGtfsFeed.from_path(ROOT).table('stop_times'))
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, rows=df.height,
           bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "polars stop_times": """
import polars as pl
c = time.process_time(); t = time.perf_counter(); df = pl.read_csv(ROOT + '/stop_times.txt')
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, rows=df.height,
           bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    "pandas stop_times": """
import pandas as pd
c = time.process_time(); t = time.perf_counter(); df = pd.read_csv(ROOT + '/stop_times.txt', engine='c')
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, rows=len(df),
           bytes=os.path.getsize(ROOT + '/stop_times.txt'))
""",
    # Every file, one polars DataFrame per table: the whole feed loaded first, or a lazy feed whose
    # stops, trips and stop times go straight into columns with no records.
    "velora feed DataFrames": FEED_DATAFRAMES.replace("FEED", "GtfsFeed"),
    "velora lazy feed DataFrames": FEED_DATAFRAMES.replace("FEED", "LazyGtfsFeed"),
    "velora stop_times table": """
# The table alone, on a feed already loaded (trips.txt and stop_times.txt, the other files cut to
# their header): native columns built from the records, then pyarrow.table of the stream (which
# copies nothing). pyarrow's own first-use cost is paid on a small table first. `added`: resident
# memory the table adds beyond the feed.
import gc
import pyarrow as pa
from velora_parser._core import GtfsFeed
feed = GtfsFeed.from_path(ROOT + '_trips_stop_times')
pa.table(feed.table('agency')); gc.collect()
base = rss_now()
c = time.process_time(); t = time.perf_counter()
table = pa.table(feed.table('stop_times'))
out = dict(seconds=time.perf_counter() - t, cpu=time.process_time() - c, rows=table.num_rows,
           added=rss_now() - base)
""",
    "python csv module": """
import csv
t = time.perf_counter()
rows = {}
for n in FILES:
    with open(ROOT + '/' + n, newline='', encoding='utf-8-sig') as f:
        rows[n] = list(csv.reader(f))
out = dict(seconds=time.perf_counter() - t)
""",
}


def run(name: str, root: Path, zip_path: Path) -> dict:
    setup = PRELUDE + f"ROOT = {str(root)!r}\nZIP = {str(zip_path)!r}\nTMPZIP = {str(DATA / 'out.zip')!r}\nFILES = {FILES!r}\n"
    env = dict(os.environ)
    if name.endswith("1 thread"):
        env["POLARS_MAX_THREADS"] = "1"
    return run_code(contender_code(setup, CONTENDERS[name]), env)


REAL_FEEDS = HERE.parent.parent / "shared" / "data" / "gtfs"

REAL_BODY = """
import pandas as pd, zipfile
from velora_parser._core import GtfsFeed
def velora():
    return GtfsFeed.from_zip(FEED) if FEED.endswith('.zip') else GtfsFeed.from_path(FEED)
def pandas():
    # The same files velora reads, as pandas reads them (every column as text would be slower).
    if FEED.endswith('.zip'):
        with zipfile.ZipFile(FEED) as z:
            names = [n for n in z.namelist() if n.rsplit('/', 1)[-1] in FILES]
            return {n: pd.read_csv(z.open(n), engine='c') for n in names}
    return {n: pd.read_csv(FEED + '/' + n, engine='c') for n in FILES if os.path.exists(FEED + '/' + n)}
out = {}
for name, fn in (('velora', velora), ('pandas', pandas)):
    fn()
    times = []
    for _ in range(REPEAT):
        t = time.perf_counter(); fn(); times.append(time.perf_counter() - t)
    out[name] = min(times)
"""


def real_feeds(repeat: int) -> None:
    """Each feed of the shared data set, loaded whole by velora and by pandas in one process."""
    if not REAL_FEEDS.is_dir():
        print(f"\n{REAL_FEEDS} is absent: no real-feed table")
        return
    print(f"\nreal feeds in {REAL_FEEDS} (best of {repeat} loads each):")
    print(f"{'feed':40} {'velora ms':>10} {'pandas ms':>10} {'pandas / velora':>16}")
    for feed in sorted(REAL_FEEDS.iterdir()):
        setup = PRELUDE + f"FEED = {str(feed)!r}\nFILES = {FILES!r}\nREPEAT = {repeat}\n"
        r = run_code(contender_code(setup, REAL_BODY, report_peak=False))
        if "error" in r:
            print(f"{feed.name:40} error: {r['error']}")
            continue
        print(f"{feed.name:40} {r['velora'] * 1e3:10.2f} {r['pandas'] * 1e3:10.2f} {r['pandas'] / r['velora']:16.2f}")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--stop-times", type=int, default=5_000_000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per contender; the best is kept")
    ap.add_argument("--only", default="", help="comma-separated contender names")
    ap.add_argument("--real", action="store_true", help="only the table of the shared real feeds")
    ap.add_argument("--shape", choices=("synthetic", "uk"), default="synthetic",
                    help="the feed's shape: this bench's own, or shaped like feeds made from UK data")
    args = ap.parse_args()
    if args.real:
        real_feeds(max(args.repeat, 5))
        return

    root = DATA / f"{args.shape}_{args.stop_times}"
    zip_path = DATA / f"{args.shape}_{args.stop_times}.zip"
    if not (root / "stop_times.txt").exists():
        print(f"generating {args.stop_times} stop times into {root} ...", flush=True)
        generate(root, args.stop_times, args.shape)
    if not zip_path.exists():
        build_zip(root, zip_path)
    build_subsets(root)
    csv_bytes = sum((root / n).stat().st_size for n in FILES)
    mb = csv_bytes / 1e6
    print(f"feed: {root}  CSV text {mb:.1f} MB, ZIP {zip_path.stat().st_size / 1e6:.1f} MB\n")

    wanted = [n for n in args.only.split(",") if n] or list(CONTENDERS)
    results = best_of(wanted, lambda name: run(name, root, zip_path), args.repeat)

    print(f"{'contender':24} {'seconds':>8} {'MB/s':>8} {'peak MB':>8}")
    for name, r in results.items():
        if "error" in r:
            print(f"{name:24} error: {r['error']}")
            continue
        size = r["bytes"] / 1e6 if "bytes" in r else mb  # a contender that reads one file
        print(f"{name:24} {r['seconds']:8.3f} {size / r['seconds']:8.1f} {r['peak'] / 1e6:8.1f}")

    base = results.get("velora from_path")
    if base and "error" not in base:
        print()
        for name in ("pandas c engine", "polars", "polars 1 thread", "pandas pyarrow engine",
                     "python csv module"):
            r = results.get(name)
            if r and "error" not in r:
                print(f"{name} / velora from_path: time x{r['seconds'] / base['seconds']:.2f}, "
                      f"peak x{r['peak'] / base['peak']:.2f}")
        z, pz = results.get("velora from_zip"), results.get("pandas c engine zip")
        if z and pz and "error" not in z and "error" not in pz:
            print(f"pandas c engine zip / velora from_zip: time x{pz['seconds'] / z['seconds']:.2f}; "
                  f"velora from_zip peak / from_path peak: x{z['peak'] / base['peak']:.2f}")
        print(f"\nloaded feed held in native memory: {base['held'] / 1e6:.1f} MB "
              f"= {base['held'] / csv_bytes:.2f} x the CSV text"
              + (f" = {base['held'] / base['stop_times']:.1f} bytes per stop time, the other files' records included"
                 if base.get("stop_times") else ""))
    tr, st = results.get("velora trips.txt"), results.get("velora stop_times.txt")
    if tr and st and "error" not in tr and "error" not in st:
        a, b = tr["bytes"] / tr["seconds"] / 1e6, st["bytes"] / st["seconds"] / 1e6
        print(f"trips.txt {a:.0f} MB/s, stop_times.txt {b:.0f} MB/s (each read and listed by a lazy feed): "
              f"stop_times / trips x{b / a:.2f}")
    tr, both = results.get("velora trips.txt native"), results.get("velora trips+stop_times native")
    if tr and both and "error" not in tr and "error" not in both:
        a = tr["bytes"] / tr["seconds"] / 1e6
        b = both["bytes"] / (both["seconds"] - tr["seconds"]) / 1e6
        print(f"trips.txt {a:.0f} MB/s, stop_times.txt {b:.0f} MB/s (native load, no Python objects; "
              f"stop_times as the difference of the two rows): stop_times / trips x{b / a:.2f}")
        # What each megabyte of input leaves in memory decides much of the gap: a trip brings a new
        # id that the feed must own, a stop time only shares texts already held.
        fa = tr["faults"] / (tr["bytes"] / 1e6)
        fb = (both["faults"] - tr["faults"]) / (both["bytes"] / 1e6)
        print(f"page faults per MB of input: trips.txt {fa:.0f}, stop_times.txt {fb:.0f} (x{fa / fb:.2f})")
    lazy_report(results)
    dataframe_report(results)
    if not args.only:
        real_feeds(max(args.repeat, 5))
    objs = results.get("velora stop_times list")
    if objs and "error" not in objs:
        print(f"stop_times list: {objs['objects']} objects in {objs['seconds']:.3f} s "
              f"= {objs['objects'] / objs['seconds'] / 1e6:.2f} M objects/s "
              "(MB/s and peak of that row: the load before it included)")


def dataframe_report(results: dict) -> None:
    ok = lambda name: name in results and "error" not in results[name]
    if not ok("velora stop_times DataFrame"):
        return
    v = results["velora stop_times DataFrame"]
    print(f"\nDataFrame of stop_times.txt ({v['rows']} rows): velora load + pl.DataFrame(table) {v['seconds']:.3f} s "
          f"({v['cpu']:.3f} s CPU)")
    for name, goal in (("polars stop_times", 1.5), ("pandas stop_times", 5.0)):
        if ok(name):
            r = results[name]
            # CPU time beside wall time: on a busy machine the wall clock mostly measures waiting.
            print(f"  {name.split()[0]}.read_csv {r['seconds']:.3f} s ({r['cpu']:.3f} s CPU): velora "
                  f"x{r['seconds'] / v['seconds']:.2f} faster by wall time, x{r['cpu'] / v['cpu']:.2f} by CPU time "
                  f"(goal x{goal})")
    for name, how in (("velora feed DataFrames", "from_path"), ("velora lazy feed DataFrames", "a lazy feed")):
        if ok(name) and ok("polars"):
            a, b = results[name]["seconds"], results["polars"]["seconds"]
            print(f"  whole feed: velora {how} + 8 DataFrames {a:.3f} s, peak {results[name]['peak'] / 1e6:.0f} MB; "
                  f"polars read_csv of the 8 files {b:.3f} s, peak {results['polars']['peak'] / 1e6:.0f} MB: x{b / a:.2f}")
    if ok("velora stop_times table"):
        r = results["velora stop_times table"]
        print(f"  table + pyarrow.table alone: {r['seconds']:.3f} s wall, {r['cpu']:.3f} s CPU (goal 0.1 s); "
              f"memory added {r['added'] / 1e6:.1f} MB = {r['added'] / r['rows']:.1f} bytes per row (goal 16)")


def lazy_report(results: dict) -> None:
    ok = lambda name: name in results and "error" not in results[name]
    if not any(ok(n) for n in results if n.startswith("lazy")):
        return
    print("\nlazy feed:")
    for name in ("lazy open dir", "lazy open zip"):
        if ok(name):
            print(f"  {name}: {results[name]['seconds'] * 1e3:.3f} ms")
    for name in ("lazy stop_time_count dir", "newline count dir", "wc -l dir", "lazy stop_time_count zip",
                 "zlib inflate zip"):
        if ok(name):
            r = results[name]
            extra = f" ({r['count']} records)" if "count" in r and name.startswith("lazy") else ""
            print(f"  {name}: {r['seconds']:.3f} s = {r['bytes'] / r['seconds'] / 1e9:.2f} GB/s of CSV{extra}")
    if ok("lazy stop_time_count dir") and ok("newline count dir"):
        print(f"  count dir / newline count: x{results['lazy stop_time_count dir']['seconds'] / results['newline count dir']['seconds']:.2f} time")
    if ok("lazy stop_time_count zip") and ok("zlib inflate zip"):
        print(f"  count zip / zlib inflate alone: x{results['lazy stop_time_count zip']['seconds'] / results['zlib inflate zip']['seconds']:.2f} time")
    for lazy, eager in (("lazy materialize dir", "velora from_path"), ("lazy materialize zip", "velora from_zip")):
        if ok(lazy) and ok(eager):
            print(f"  {lazy}: {results[lazy]['seconds']:.3f} s, peak {results[lazy]['peak'] / 1e6:.0f} MB; "
                  f"{eager} {results[eager]['seconds']:.3f} s, peak {results[eager]['peak'] / 1e6:.0f} MB: "
                  f"x{results[lazy]['seconds'] / results[eager]['seconds']:.2f} time")


if __name__ == "__main__":
    main()
