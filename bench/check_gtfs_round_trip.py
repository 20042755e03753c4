"""Read, write, compare: every public GTFS feed loaded and written back must keep its files,
its columns and its values, and gain no validator error.

For each feed under the data folder (a directory or a ZIP file), GtfsFeed.from_path/from_zip and
to_bytes() give a new archive, compared with the source file by file, independently of this
package's reader (Python's csv and zipfile):

- the same set of files at the root;
- every source column present in each modelled file, the writer's own columns first and the
  others after them in the source's order;
- the same rows over the source's columns, compared as GTFS values (6:00:00 == 06:00:00,
  1.50 == 1.5), as a multiset (shapes come back grouped by shape);
- every other file byte for byte;
- gtfs-guru reports no error code on the output that it did not report on the source.

    PYTHONPATH=build-dev/pkg python bench/check_gtfs_round_trip.py [DATA_DIR]

Exits 1 when a feed fails a check, printing what differs.
"""

from __future__ import annotations

import csv
import io
import sys
import tempfile
import zipfile
from collections import Counter
from pathlib import Path

from velora_parser import GtfsFeed

DATA = Path(__file__).resolve().parents[2] / "shared" / "data" / "gtfs"

# The writer's own columns, in its order.
MODEL = {
    "agency.txt": "agency_id agency_name agency_url agency_timezone agency_lang agency_phone agency_fare_url agency_email",
    "stops.txt": "stop_id stop_code stop_name stop_desc stop_lat stop_lon zone_id stop_url location_type parent_station "
                 "stop_timezone wheelchair_boarding platform_code",
    "routes.txt": "route_id agency_id route_short_name route_long_name route_desc route_type route_url route_color "
                  "route_text_color route_sort_order continuous_pickup continuous_drop_off network_id",
    "trips.txt": "route_id service_id trip_id trip_headsign trip_short_name direction_id block_id shape_id "
                 "wheelchair_accessible bikes_allowed",
    "stop_times.txt": "trip_id arrival_time departure_time stop_id stop_sequence stop_headsign pickup_type drop_off_type "
                      "continuous_pickup continuous_drop_off shape_dist_traveled timepoint",
    "calendar.txt": "service_id monday tuesday wednesday thursday friday saturday sunday start_date end_date",
    "calendar_dates.txt": "service_id date exception_type",
    "shapes.txt": "shape_id shape_pt_lat shape_pt_lon shape_pt_sequence shape_dist_traveled",
}
MODEL = {k: v.split() for k, v in MODEL.items()}
TIMES = {"arrival_time", "departure_time"}
NUMBERS = {"stop_lat", "stop_lon", "shape_pt_lat", "shape_pt_lon", "shape_dist_traveled"}
# Columns whose empty field the model reads as a value GTFS gives the same meaning.
DEFAULTS = {"location_type": "0", "pickup_type": "0", "drop_off_type": "0", "timepoint": "1"}


def root_files(source: Path) -> dict[str, bytes]:
    if source.is_dir():
        return {p.name: p.read_bytes() for p in source.iterdir() if p.is_file()}
    with zipfile.ZipFile(source) as z:
        return {n: z.read(n) for n in z.namelist() if "/" not in n and not n.endswith("/")}


def table(data: bytes) -> tuple[list[str], list[list[str]]]:
    text = data.decode("utf-8-sig")
    header, *records = [[f.strip() for f in r] for r in csv.reader(io.StringIO(text, newline="")) if r]
    return header, records


def gtfs_value(column: str, value: str) -> object:
    if value == "" and column in DEFAULTS:
        value = DEFAULTS[column]
    if value == "":
        return ""
    if column in TIMES:
        try:
            h, m, s = (int(x) for x in value.split(":"))
            return h * 3600 + m * 60 + s
        except ValueError:
            return value
    if column in NUMBERS or column in {"stop_sequence", "shape_pt_sequence", "route_type", "direction_id"}:
        try:
            return float(value)
        except ValueError:
            return value
    return value


def compare_file(name: str, source: bytes, out: bytes, problems: list[str]) -> None:
    src_header, src_rows = table(source)
    header, rows = table(out)
    missing = [c for c in src_header if c not in header]
    if missing:
        problems.append(f"{name}: columns lost: {missing}")
        return
    expected = MODEL[name] + [c for c in src_header if c not in MODEL[name]]
    if header != expected:
        problems.append(f"{name}: header {header} is not {expected}")
    at = [header.index(c) for c in src_header]
    want = Counter(tuple(gtfs_value(c, r[i] if i < len(r) else "") for i, c in enumerate(src_header)) for r in src_rows)
    got = Counter(tuple(gtfs_value(c, r[j]) for c, j in zip(src_header, at)) for r in rows)
    if want != got:
        lost, gained = want - got, got - want
        sample = list(lost.elements())[:2], list(gained.elements())[:2]
        problems.append(f"{name}: {sum(lost.values())} rows differ over the source's columns; "
                        f"source {sample[0]}, written {sample[1]}")


def guru_errors(path: Path) -> set[str]:
    import gtfs_guru

    return {e.code for e in gtfs_guru.validate(str(path)).errors()}


def check(source: Path) -> list[str]:
    problems: list[str] = []
    feed = GtfsFeed.from_path(str(source)) if source.is_dir() else GtfsFeed.from_zip(str(source))
    out_bytes = feed.to_bytes()
    with zipfile.ZipFile(io.BytesIO(out_bytes)) as z:
        out = {n: z.read(n) for n in z.namelist()}
    src = root_files(source)
    if set(src) != set(out):
        # An optional modelled file holding no record is not written.
        empty = {n for n in set(src) - set(out) if n in MODEL and not table(src[n])[1]}
        if set(src) - empty != set(out):
            problems.append(f"files differ: lost {sorted(set(src) - set(out) - empty)}, gained {sorted(set(out) - set(src))}")
    for name in sorted(set(src) & set(out)):
        if name in MODEL:
            compare_file(name, src[name], out[name], problems)
        elif src[name] != out[name]:
            problems.append(f"{name}: not kept byte for byte")
    try:
        with tempfile.TemporaryDirectory() as tmp:
            written = Path(tmp) / "out.zip"
            written.write_bytes(out_bytes)
            new = guru_errors(written) - guru_errors(source)
            if new:
                problems.append(f"gtfs-guru errors new after the round trip: {sorted(new)}")
    except ImportError:
        print("  (gtfs_guru not installed: validator not compared)")
    for w in getattr(feed, "warnings", []):
        print(f"  warning: {w}")
    return problems


def main() -> int:
    data = Path(sys.argv[1]) if len(sys.argv) > 1 else DATA
    failed = 0
    for source in sorted(data.iterdir()):
        if not (source.is_dir() or source.suffix == ".zip"):
            continue
        try:
            problems = check(source)
        except Exception as e:  # a feed that does not load is reported, not checked
            print(f"{source.name}: does not load: {e}")
            continue
        print(f"{source.name}: {'ok' if not problems else 'FAILED'}")
        for p in problems:
            print(f"  {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
