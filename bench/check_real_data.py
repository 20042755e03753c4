"""Reads every GTFS feed of the shared sample data and checks the reader against Python's csv
module: record counts per file, ids in order, shape grouping, and a write/read round trip that must
give the same bytes; the lazy feed's quick counts against the csv module's record counts, and its
lists and materialized feed against the eager reader's; and an independent validator (gtfs-guru,
`pip install gtfs-guru`) on each feed before and after a round trip through `to_zip`, which must
add no new error codes; and that no file is lost on the way: every .txt file at the source's root
is written again, those the model does not hold byte for byte. Prints one line per feed; exits non-zero on any mismatch.

    PYTHONPATH=build-dev/pkg python bench/check_real_data.py [DATA_DIR]
"""

from __future__ import annotations

import csv
import io
import sys
import tempfile
import zipfile
from pathlib import Path

from velora_parser._core import GtfsFeed, LazyGtfsFeed

try:
    import gtfs_guru
except ImportError:  # the validator pass is skipped, and says so
    gtfs_guru = None

DEFAULT = Path("/work/shared/data/gtfs")
LISTS = {
    "agency.txt": ("agencies", None),
    "stops.txt": ("stops", "stop_id"),
    "routes.txt": ("routes", "route_id"),
    "trips.txt": ("trips", "trip_id"),
    "stop_times.txt": ("stop_times", "trip_id"),
    "calendar.txt": ("calendars", "service_id"),
    "calendar_dates.txt": ("calendar_dates", "service_id"),
}
COUNTS = {
    "agencies": "agency_count", "stops": "stop_count", "routes": "route_count", "trips": "trip_count",
    "stop_times": "stop_time_count", "calendars": "calendar_count", "calendar_dates": "calendar_date_count",
}
ID_ATTR = {"stops": "id", "routes": "id", "trips": "id", "stop_times": "trip_id", "calendars": "service_id", "calendar_dates": "service_id"}


def python_rows(files: dict[str, bytes], name: str) -> list[dict]:
    data = files.get(name)
    if data is None:
        return []
    text = data.decode("utf-8-sig")
    reader = csv.DictReader(io.StringIO(text, newline=""))
    rows = []
    for row in reader:
        row = {k.strip(): (v or "").strip() for k, v in row.items() if k is not None}
        rows.append(row)
    return rows


def load(path: Path):
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as z:
            files = {n: z.read(n) for n in z.namelist()}
        return GtfsFeed.from_zip(str(path)), files
    files = {p.name: p.read_bytes() for p in path.iterdir() if p.is_file()}
    return GtfsFeed.from_path(str(path)), files


def check(path: Path) -> list[str]:
    problems = []
    feed, files = load(path)
    for name, (attr, key) in LISTS.items():
        rows = python_rows(files, name)
        got = getattr(feed, attr)
        if len(got) != len(rows):
            problems.append(f"{name}: {len(got)} records, csv module {len(rows)}")
        elif key and [getattr(r, ID_ATTR[attr]) for r in got] != [r[key] for r in rows]:
            problems.append(f"{name}: ids differ from the csv module's")
    shape_rows = python_rows(files, "shapes.txt")
    ids = list(dict.fromkeys(r["shape_id"] for r in shape_rows))
    if [s.id for s in feed.shapes] != ids:
        problems.append("shapes.txt: shapes not in order of first appearance")
    if sum(len(s.points) for s in feed.shapes) != len(shape_rows):
        problems.append("shapes.txt: point count differs")
    problems += check_lazy(path, feed, files)
    problems += check_validator(path, feed)
    problems += check_no_file_lost(feed, files)
    with tempfile.TemporaryDirectory() as tmp:
        a, b = Path(tmp, "a"), Path(tmp, "b")
        feed.to_path(str(a))
        GtfsFeed.from_path(str(a)).to_path(str(b))
        for f in sorted(a.iterdir()):
            if f.read_bytes() != (b / f.name).read_bytes():
                problems.append(f"{f.name}: second write differs from the first")
        again = GtfsFeed.from_bytes(feed.to_bytes())
        if repr(again) != repr(feed) or again.shape_count != feed.shape_count:
            problems.append("ZIP round trip changed the counts")
    return problems


def check_no_file_lost(feed: GtfsFeed, files: dict[str, bytes]) -> list[str]:
    """Every .txt file at the root of the source is written again by to_zip and to_path, and each
    file the model does not hold comes back byte for byte."""
    problems = []
    root_txt = {n for n in files if "/" not in n and n.endswith(".txt")}
    other = sorted(n for n in root_txt if n not in FILES_OF_MODEL)
    if feed.other_files != other:
        problems.append(f"other_files {feed.other_files}, source {other}")
    with tempfile.TemporaryDirectory() as tmp:
        feed.to_zip(str(Path(tmp, "feed.zip")))
        with zipfile.ZipFile(Path(tmp, "feed.zip")) as z:
            written = {n: z.read(n) for n in z.namelist()}
        feed.to_path(str(Path(tmp, "dir")))
        in_dir = {p.name: p.read_bytes() for p in Path(tmp, "dir").iterdir()}
    for where, out in (("to_zip", written), ("to_path", in_dir)):
        # A model file the source holds may be left out only when it had no records (an optional
        # file written only with records).
        lost = sorted(n for n in root_txt - out.keys() if n in other or feed_has_records(feed, n))
        if lost:
            problems.append(f"{where} lost {', '.join(lost)}")
        changed = [n for n in other if n in out and out[n] != files[n]]
        if changed:
            problems.append(f"{where} changed {', '.join(changed)}")
    if other:
        VALIDATOR_NOTES.append(f"    kept byte for byte: {', '.join(other)}")
    return problems


FILES_OF_MODEL = {
    "agency.txt": "agencies", "stops.txt": "stops", "routes.txt": "routes", "trips.txt": "trips",
    "stop_times.txt": "stop_times", "calendar.txt": "calendars",
    "calendar_dates.txt": "calendar_dates", "shapes.txt": "shapes",
}


def feed_has_records(feed: GtfsFeed, name: str) -> bool:
    return bool(getattr(feed, FILES_OF_MODEL[name]))


VALIDATOR_NOTES: list[str] = []


def error_codes(path: Path) -> dict[str, int]:
    codes: dict[str, int] = {}
    for notice in gtfs_guru.validate(str(path)).errors():
        codes[notice.code] = codes.get(notice.code, 0) + 1
    return codes


def check_validator(path: Path, feed: GtfsFeed) -> list[str]:
    """Error codes the validator finds in what we wrote and not in what we read."""
    if gtfs_guru is None:
        return []
    before = error_codes(path)
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp, "feed.zip")
        feed.to_zip(str(out))
        after = error_codes(out)
    show = lambda c: ", ".join(f"{k} x{n}" for k, n in sorted(c.items())) or "none"
    VALIDATOR_NOTES.append(f"    validator errors: read {show(before)}; written {show(after)}")
    new = sorted(set(after) - set(before))
    return [f"validator: new error codes after a round trip: {', '.join(new)}"] if new else []


def fields(obj) -> dict:
    return {k: getattr(obj, k) for k in dir(obj) if not k.startswith("_")}


def check_lazy(path: Path, eager: GtfsFeed, files: dict[str, bytes]) -> list[str]:
    problems = []
    lazy = LazyGtfsFeed.from_zip(str(path)) if path.suffix == ".zip" else LazyGtfsFeed.from_path(str(path))
    for name, (attr, _) in LISTS.items():
        rows = len(python_rows(files, name))
        if getattr(lazy, COUNTS[attr]) != rows:
            problems.append(f"{name}: lazy count {getattr(lazy, COUNTS[attr])}, csv module {rows}")
    made = lazy.materialize()
    for attr in [a for a, _ in LISTS.values()] + ["shapes"]:
        want = [fields(x) for x in getattr(eager, attr)]
        if [fields(x) for x in getattr(lazy, attr)] != want or [fields(x) for x in getattr(made, attr)] != want:
            problems.append(f"{attr}: lazy records differ from the eager reader's")
    return problems


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT
    if not root.exists():
        print(f"{root} not found; nothing to check")
        return 0
    bad = 0
    if gtfs_guru is None:
        print("gtfs-guru not installed (pip install gtfs-guru): validator pass skipped")
    for path in sorted(root.iterdir()):
        if not (path.is_dir() or path.suffix == ".zip"):
            continue
        try:
            problems = check(path)
        except OSError as e:
            problems = [f"read failed: {e}"]
        feed_repr = ""
        if not problems:
            feed, _ = load(path)
            feed_repr = repr(feed)
        print(f"{'ok ' if not problems else 'BAD'} {path.name}: {feed_repr or '; '.join(problems)}")
        for note in VALIDATOR_NOTES:
            print(note)
        VALIDATOR_NOTES.clear()
        bad += bool(problems)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
