"""Checks service days and the filtered feed on every GTFS feed of the shared sample data against
two peers (`pip install gtfs-kit partridge`) and the gtfs-guru validator:

- on every date any service of the feed runs (by either peer or by us), `service_ids_on` equals
  partridge's `read_service_ids_by_date` and gtfs-kit's `get_active_services`;
- `filter(dates=[busiest_date()])` keeps the same trips, stop times, stops and routes as
  gtfs-kit's `restrict_to_dates` on that day;
- the feed filtered to that day, to the first route and to a box around the middle of the stops,
  written with `to_zip`, gets no gtfs-guru error code the source lacks.

Prints one line per feed; exits non-zero on any mismatch.

    PYTHONPATH=build-dev/pkg python bench/check_service_days.py [DATA_DIR]
"""

from __future__ import annotations

import datetime as dt
import sys
import tempfile
import warnings
from pathlib import Path

import gtfs_kit as gk
import partridge as ptg
import pyarrow as pa

from velora_parser import GtfsFeed

try:
    import gtfs_guru
except ImportError:
    gtfs_guru = None

warnings.filterwarnings("ignore")
DEFAULT = Path("/work/shared/data/gtfs")


def load(path: Path) -> GtfsFeed:
    return GtfsFeed.from_zip(str(path)) if path.suffix == ".zip" else GtfsFeed.from_path(str(path))


def error_codes(path: Path) -> set[str]:
    return {n.code for n in gtfs_guru.validate(str(path)).errors()}


def ours_by_date(feed: GtfsFeed) -> dict[dt.date, set[str]]:
    t = pa.table(feed.service_dates())
    out: dict[dt.date, set[str]] = {}
    for sid, d in zip(t["service_id"].to_pylist(), t["date"].to_pylist()):
        out.setdefault(d, set()).add(sid)
    return out


def check(path: Path) -> tuple[list[str], str]:
    problems: list[str] = []
    feed = load(path)
    kit = gk.read_feed(path, dist_units="km")
    by_partridge = {d: set(s) for d, s in ptg.read_service_ids_by_date(str(path)).items()}
    ours = ours_by_date(feed)
    days = sorted(set(by_partridge) | set(ours))
    for d in days:
        mine = feed.service_ids_on(d)
        if len(mine) != len(set(mine)):
            problems.append(f"{d}: a service listed twice")
        if set(mine) != ours.get(d, set()):
            problems.append(f"{d}: service_ids_on disagrees with service_dates")
        if set(mine) != by_partridge.get(d, set()):
            problems.append(f"{d}: partridge {sorted(by_partridge.get(d, set()))} ours {sorted(mine)}")
        kit_ids = set(gk.get_active_services(kit, d.strftime("%Y%m%d")))
        if set(mine) != kit_ids:
            problems.append(f"{d}: gtfs-kit {sorted(kit_ids)} ours {sorted(mine)}")

    busiest = feed.busiest_date()
    note = f"{len(days)} dates, busiest {busiest}"
    if busiest is None:
        return problems, note
    cut = feed.filter(dates=[busiest])
    kit_cut = gk.restrict_to_dates(kit, [busiest.strftime("%Y%m%d")])
    compare = {
        "trips": ({t.id for t in cut.trips}, set(kit_cut.trips.trip_id)),
        "stop times": ({(s.trip_id, s.stop_sequence) for s in cut.stop_times},
                       set(zip(kit_cut.stop_times.trip_id, kit_cut.stop_times.stop_sequence.astype(int)))),
        "stops": ({s.id for s in cut.stops}, set(kit_cut.stops.stop_id)),
        "routes": ({r.id for r in cut.routes}, set(kit_cut.routes.route_id)),
    }
    for what, (a, b) in compare.items():
        if a != b:
            problems.append(f"filter: {what} differ from gtfs-kit's: ours only {sorted(a - b)[:5]}, "
                            f"gtfs-kit's only {sorted(b - a)[:5]}")
    note += f", kept {len(compare['trips'][0])} trips, {len(compare['stop times'][0])} stop times"
    if gtfs_guru is not None:
        before = error_codes(path)
        # The busiest day, the first route, and a box around the stops' middle quarter.
        lats = sorted(s.latitude for s in feed.stops)
        lons = sorted(s.longitude for s in feed.stops)
        q = len(lats) // 4
        cuts = {
            "busiest day": cut,
            "one route": feed.filter(routes=[feed.routes[0].id]),
            "box": feed.filter(bbox=(lons[q], lats[q], lons[-q - 1], lats[-q - 1])),
        }
        for what, f in cuts.items():
            with tempfile.TemporaryDirectory() as tmp:
                out = Path(tmp, "cut.zip")
                f.to_zip(str(out))
                after = error_codes(out)
            if after - before:
                problems.append(f"{what}: gtfs-guru errors the source lacks: {sorted(after - before)}")
            note += f"; {what}: {f.trip_count} trips, gtfs-guru errors {sorted(after)}"
        note += f" (source {sorted(before)})"
    return problems, note


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT
    failed = 0
    for path in sorted(root.iterdir()):
        if not (path.is_dir() or path.suffix == ".zip"):
            continue
        problems, note = check(path)
        print(f"{'ok  ' if not problems else 'FAIL'} {path.name}: {note}")
        for p in problems[:20]:
            print(f"    {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
