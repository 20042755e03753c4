"""Checks that a whole download converts into one right feed: every TXC file of a folder converted
together in one convert_files call, against each file converted alone.

  operators   trips per (agency name, route short name) in the merged feed equal the sum of the
              same counts over the files converted alone: no route lands under another
              operator, no trip is lost or doubled (full mode, region="auto", with a NaPTAN CSV
              made of the files' own stop codes at made-up places, since most real files do not
              place their stops)
  references  every agency_id, route_id, service_id, stop_id and shape_id the merged feed refers
              to exists, read from the written files with the csv module, not with our code
  gtfs-guru   0 errors on the merged feed in full mode; in basic mode (ConversionOptions()) 0
              errors other than point_near_origin (basic mode leaves unplaced stops at 0,0)

The files' agencies are read with lxml to tell where one operator carries two names (the merged
feed keeps the first name): those counts are compared by national operator code instead.

Run from the repository root:
    PYTHONPATH=build-dev/pkg python bench/check_txc_merge.py [DIR]
"""

from __future__ import annotations

import argparse
import csv
import sys
import tempfile
from collections import Counter
from pathlib import Path

from lxml import etree


def write_naptan(files: list[Path], path: Path) -> Path:
    codes = set()
    for f in files:
        root = etree.parse(str(f)).getroot()
        codes |= {e.text.strip() for e in root.iter("{*}StopPointRef", "{*}AtcoCode") if e.text}
    with path.open("w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["ATCOCode", "NaptanCode", "CommonName", "Easting", "Northing", "Longitude", "Latitude"])
        for i, c in enumerate(sorted(codes)):
            w.writerow([c, c, c, 400000 + i, 300000, -1.0 - i * 1e-4, 52.0])
    return path


def rows(folder: Path, name: str) -> list[dict]:
    path = folder / name
    if not path.exists():
        return []
    with path.open(encoding="utf-8-sig", newline="") as f:
        return list(csv.DictReader(f))


def trips_by_operator_and_line(folder: Path) -> Counter:
    agencies = {a["agency_id"]: a["agency_name"] for a in rows(folder, "agency.txt")}
    routes = {r["route_id"]: (agencies.get(r.get("agency_id", ""), "?"), r["route_short_name"])
              for r in rows(folder, "routes.txt")}
    return Counter(routes.get(t["route_id"], ("?", "?")) for t in rows(folder, "trips.txt"))


def dangling(folder: Path) -> list[str]:
    """References to records the feed lacks, by file and column."""
    def ids(name, key):
        return {r[key] for r in rows(folder, name)}
    agencies, routes, stops = ids("agency.txt", "agency_id"), ids("routes.txt", "route_id"), ids("stops.txt", "stop_id")
    services = ids("calendar.txt", "service_id") | ids("calendar_dates.txt", "service_id")
    shapes = ids("shapes.txt", "shape_id")
    trips = rows(folder, "trips.txt")
    checks = [
        ("routes.agency_id", {r.get("agency_id", "") for r in rows(folder, "routes.txt")} - agencies),
        ("trips.route_id", {t["route_id"] for t in trips} - routes),
        ("trips.service_id", {t["service_id"] for t in trips} - services),
        ("trips.shape_id", {t.get("shape_id") or "" for t in trips} - shapes - {""}),
        ("stop_times.stop_id", {s["stop_id"] for s in rows(folder, "stop_times.txt")} - stops),
    ]
    return [f"{what}: {len(missing)} missing, e.g. {sorted(missing)[:3]}" for what, missing in checks if missing]


def guru(folder: Path) -> Counter | None:
    try:
        import gtfs_guru
    except ImportError:
        return None
    return Counter(e.code for e in gtfs_guru.validate(str(folder)).errors())


def name_aliases(files: list[Path]) -> dict[str, str]:
    """Each operator name used under a national code another file names differently, mapped to
    the code's first name (in the order the files are converted)."""
    first: dict[str, str] = {}
    alias: dict[str, str] = {}
    for f in files:
        for op in etree.parse(str(f)).getroot().iter("{*}Operator", "{*}LicensedOperator"):
            noc = op.findtext("{*}NationalOperatorCode")
            name = (op.findtext("{*}TradingName") or op.findtext("{*}OperatorShortName")
                    or op.findtext("{*}OperatorNameOnLicence") or op.get("id") or "")
            if noc:
                alias[name] = first.setdefault(noc.strip(), name)
    return alias


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir", nargs="?", default="/work/shared/data/txc")
    args = ap.parse_args()
    from velora_parser import ConversionOptions, TxcDocument, TxcToGtfsConverter

    files = sorted(Path(args.dir).glob("*.xml"))
    if not files:
        print(f"no TXC files in {args.dir}")
        return 0
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        naptan = write_naptan(files, work / "naptan.csv")
        try:  # each file's bank holidays from its own region, where this build can
            full = ConversionOptions(fidelity="full", stop_locations=str(naptan), region="auto")
        except ValueError:
            full = ConversionOptions(fidelity="full", stop_locations=str(naptan))
        for mode, options in [("full", full), ("basic", ConversionOptions())]:
            converter = TxcToGtfsConverter(options)
            result = converter.convert_files([str(f) for f in files])
            merged = work / f"merged_{mode}"
            result.feed.to_path(str(merged))
            alone = Counter()
            for i, f in enumerate(files):
                one = work / f"alone_{mode}_{i}"
                converter.convert(TxcDocument.from_path(str(f))).feed.to_path(str(one))
                alone += trips_by_operator_and_line(one)
            aliases = name_aliases(files)
            alone = Counter({(aliases.get(name, name), line): n for (name, line), n in alone.items()})
            got = trips_by_operator_and_line(merged)
            wrong = {k: (got.get(k, 0), alone.get(k, 0)) for k in set(got) | set(alone) if got.get(k, 0) != alone.get(k, 0)}
            errors = guru(merged)
            allowed = {"point_near_origin"} if mode == "basic" else set()
            guru_bad = None if errors is None else {c: n for c, n in errors.items() if c not in allowed}
            missing = dangling(merged)
            s = result.stats
            print(f"{mode}: {len(files)} files, {len(result.failures)} failed; {s.agencies_converted} agencies, "
                  f"{s.routes_converted} routes, {s.trips_converted} trips; "
                  f"{sum(got.values())} trips in {len(got)} (agency, line) pairs")
            for name, message in result.failures:
                print(f"   failed: {name}: {message}")
            print(f"   trips per (agency name, route short name) equal to the files alone: {'yes' if not wrong else 'NO'}")
            for k, (g, a) in sorted(wrong.items()):
                print(f"      {k}: merged {g}, alone {a}")
            print(f"   references resolve: {'yes' if not missing else 'NO'}")
            for line in missing:
                print(f"      {line}")
            if guru_bad is None:
                print("   gtfs-guru: not installed")
            else:
                print(f"   gtfs-guru errors{' other than point_near_origin' if allowed else ''}: "
                      f"{sum(guru_bad.values())} {dict(guru_bad) if guru_bad else ''}")
            ok &= not wrong and not missing and not guru_bad and not result.failures
    print("all checks pass" if ok else "SOME CHECKS FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
