"""Stop locations: loading a national NaPTAN, and what they do for the real TXC samples.

Inputs, generated into bench/data/ on first use:
  naptan_<N>.csv   a NaPTAN CSV of N stops (430 000 by default, the size of the national file) with
                   the export's 43 columns in its order; about 3 % of the rows carry only an
                   easting and northing, so the grid conversion is on the path
  naptan_<N>.zip   the same CSV inside a ZIP (Deflate)
  naptan_<N>.xml   the same stops as NaPTAN XML (StopPoint, Descriptor, Place/Location/Translation)
  naptan_<N>.xml.zip   that XML inside a ZIP, as the national XML is downloaded

Each measurement runs in its own interpreter, best of --repeat runs: wall-clock seconds, CPU
seconds of the process (all its threads: pyarrow and polars read with several; the others with
one), the peak resident size of the process, and the wall-clock ratio against the fastest peer
read of the same CSV. On a shared machine the CPU figure is the steadier one:
  velora csv/zip/xml/xml zip   ConversionOptions(stop_locations=...): the load and index, nothing else
  pandas / pyarrow / polars   reading the CSV (only the six columns used, as a loader would)
  csv module           csv.DictReader into a dict keyed by ATCOCode

Then, with ../shared/data/txc present: for every real file, its stops as an independent reading
(ElementTree) sees them: with latitude and longitude, with only easting and northing, with neither;
and the conversion's stops with a NaPTAN generated for the codes the files leave without a
position: how many got their position from the file, from the grid conversion, from the NaPTAN,
and how many are left (each with a warning, none at 0,0 silently). Where a file gives both kinds,
the distance between its latitude and longitude and the conversion of its easting and northing.

  PYTHONPATH=build-dev/pkg python bench/bench_stops.py [--stops N] [--repeat N]
"""

from __future__ import annotations

import argparse
import csv
import math
import random
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from _common import PRELUDE, contender_code, run_code  # noqa: E402

DATA = Path(__file__).resolve().parent / "data"
TXC_DIR = Path(__file__).resolve().parents[2] / "shared" / "data" / "txc"
if not TXC_DIR.is_dir():
    TXC_DIR = Path("/work/shared/data/txc")

COLUMNS = ["ATCOCode", "NaptanCode", "PlateCode", "CleardownCode", "CommonName", "CommonNameLang",
           "ShortCommonName", "ShortCommonNameLang", "Landmark", "LandmarkLang", "Street", "StreetLang",
           "Crossing", "CrossingLang", "Indicator", "IndicatorLang", "Bearing", "NptgLocalityCode",
           "LocalityName", "ParentLocalityName", "GrandParentLocalityName", "Town", "TownLang", "Suburb",
           "SuburbLang", "LocalityCentre", "GridType", "Easting", "Northing", "Longitude", "Latitude",
           "StopType", "BusStopType", "TimingStatus", "DefaultWaitTime", "Notes", "NotesLang",
           "AdministrativeAreaCode", "CreationDateTime", "ModificationDateTime", "RevisionNumber",
           "Modification", "Status"]
STREETS = ["High Street", "Station Road", "Church Lane", "Market Place", "London Road", "Victoria Street",
           "Mill Lane", "Park Avenue", "The Green", "Queens Road"]
PLACES = ["Ashford", "Bramley", "Carlton", "Dunmore", "Eastwood", "Fairfield", "Glenholme", "Hatherley",
          "Ivybridge", "Kingsley", "Langford", "Marston"]


def naptan_rows(n: int, seed: int = 19):
    """Rows of a NaPTAN export: plausible codes, names and positions across Great Britain."""
    rnd = random.Random(seed)
    for i in range(n):
        area = 10 + i % 490
        code = f"{area:03d}0{rnd.choice('ABCDEFGHJK')}{i:07d}"
        e, nn = rnd.uniform(150000, 650000), rnd.uniform(20000, 1000000)
        # A stand-in for the WGS84 position (a linear map, not the projection: only the reading is
        # timed here); 3 % of the rows carry only the grid reference.
        lat, lon = 49.8 + nn / 111000, -7.6 + e / 70000
        grid_only = rnd.random() < 0.03
        street, place = rnd.choice(STREETS), rnd.choice(PLACES)
        row = dict.fromkeys(COLUMNS, "")
        row.update(
            ATCOCode=code, NaptanCode=f"{rnd.choice('abcdefghjk')}{i:07x}", CommonName=f"{street} {i % 97}",
            CommonNameLang="en", Landmark=f"{place} Church" if i % 5 == 0 else "", Street=street,
            Indicator=rnd.choice(["opp", "adj", "o/s", "Stop A", "Stand 3", "nr"]), Bearing=rnd.choice("NESW"),
            NptgLocalityCode=f"E{i % 50000:07d}", LocalityName=place, ParentLocalityName=place if i % 3 else "",
            Town=place, GridType="U", Easting=f"{e:.0f}", Northing=f"{nn:.0f}",
            Longitude="" if grid_only else f"{lon:.6f}", Latitude="" if grid_only else f"{lat:.6f}",
            StopType="BCT", BusStopType="MKD", TimingStatus="OTH", AdministrativeAreaCode=f"{area:03d}",
            CreationDateTime="2004-01-01T00:00:00", ModificationDateTime="2023-05-17T09:14:22",
            RevisionNumber=str(i % 9), Modification="revise", Status="active")
        yield row


def generate(n: int) -> dict[str, Path]:
    DATA.mkdir(exist_ok=True)
    paths = {k: DATA / f"naptan_{n}.{k}" for k in ("csv", "zip", "xml", "xml.zip")}
    if not paths["csv"].exists():
        print(f"generating {paths['csv'].name} ...", flush=True)
        with open(paths["csv"], "w", newline="", encoding="utf-8") as f:
            w = csv.DictWriter(f, COLUMNS)
            w.writeheader()
            w.writerows(naptan_rows(n))
    if not paths["zip"].exists():
        with zipfile.ZipFile(paths["zip"], "w", zipfile.ZIP_DEFLATED) as z:
            z.write(paths["csv"], "Stops.csv")
    if not paths["xml"].exists():
        print(f"generating {paths['xml'].name} ...", flush=True)
        with open(paths["xml"], "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<NaPTAN xmlns="http://www.naptan.org.uk/">'
                    "<StopPoints>\n")
            for r in naptan_rows(n):
                ll = (f"<Longitude>{r['Longitude']}</Longitude><Latitude>{r['Latitude']}</Latitude>"
                      if r["Latitude"] else "")
                f.write(f'<StopPoint Status="active"><AtcoCode>{r["ATCOCode"]}</AtcoCode>'
                        f"<NaptanCode>{r['NaptanCode']}</NaptanCode><Descriptor><CommonName>{r['CommonName']}"
                        f"</CommonName><Street>{r['Street']}</Street><Indicator>{r['Indicator']}</Indicator>"
                        f"</Descriptor><Place><NptgLocalityRef>{r['NptgLocalityCode']}</NptgLocalityRef>"
                        f"<Location><Translation><GridType>UKOS</GridType><Easting>{r['Easting']}</Easting>"
                        f"<Northing>{r['Northing']}</Northing>{ll}</Translation></Location></Place>"
                        "<StopClassification><StopType>BCT</StopType></StopClassification>"
                        f"<AdministrativeAreaRef>{r['AdministrativeAreaCode']}</AdministrativeAreaRef>"
                        "</StopPoint>\n")
            f.write("</StopPoints></NaPTAN>\n")
    if not paths["xml.zip"].exists():
        with zipfile.ZipFile(paths["xml.zip"], "w", zipfile.ZIP_DEFLATED) as z:
            z.write(paths["xml"], "NaPTAN.xml")
    return paths


USED = ["ATCOCode", "CommonName", "Easting", "Northing", "Longitude", "Latitude"]
BODIES = {
    "velora": """
        import velora_parser as vp
        c = time.process_time(); t = time.perf_counter(); vp.ConversionOptions(stop_locations=PATH)
        s = time.perf_counter() - t; c = time.process_time() - c
        out = {'seconds': s, 'cpu': c}
    """,
    "pandas": f"""
        import pandas as pd
        c = time.process_time(); t = time.perf_counter()
        df = pd.read_csv(PATH, usecols={USED!r}, dtype={{'ATCOCode': str, 'CommonName': str}})
        s = time.perf_counter() - t; c = time.process_time() - c
        out = {{'seconds': s, 'cpu': c, 'rows': len(df)}}
    """,
    "pyarrow": f"""
        import pyarrow.csv as pc
        c = time.process_time(); t = time.perf_counter()
        tb = pc.read_csv(PATH, convert_options=pc.ConvertOptions(include_columns={USED!r}))
        s = time.perf_counter() - t; c = time.process_time() - c
        out = {{'seconds': s, 'cpu': c, 'rows': tb.num_rows}}
    """,
    "polars": f"""
        import polars as pl
        c = time.process_time(); t = time.perf_counter()
        df = pl.read_csv(PATH, columns={USED!r}, infer_schema_length=0)
        s = time.perf_counter() - t; c = time.process_time() - c
        out = {{'seconds': s, 'cpu': c, 'rows': df.height}}
    """,
    "csv module": """
        import csv
        c = time.process_time(); t = time.perf_counter()
        with open(PATH, newline='', encoding='utf-8') as f:
            d = {r['ATCOCode']: (r['CommonName'], r['Latitude'], r['Longitude'], r['Easting'], r['Northing'])
                 for r in csv.DictReader(f)}
        s = time.perf_counter() - t; c = time.process_time() - c
        out = {'seconds': s, 'cpu': c, 'rows': len(d)}
    """,
}


def speed(paths: dict[str, Path], repeat: int) -> None:
    runs = [("velora csv", "velora", paths["csv"]), ("velora zip", "velora", paths["zip"]),
            ("velora xml", "velora", paths["xml"]), ("velora xml zip", "velora", paths["xml.zip"])] + [(n, n, paths["csv"]) for n in BODIES if n != "velora"]

    def run(label):
        _, body, path = next(r for r in runs if r[0] == label)
        return run_code(contender_code(PRELUDE + f"PATH = {str(path)!r}\n", BODIES[body]))

    # Interleaved: every contender once per round, so that the machine's noise falls on all alike.
    results: dict[str, dict] = {}
    for _ in range(repeat):
        for label, *_ in runs:
            if "error" in results.get(label, {}):
                continue
            r = run(label)
            if "error" in r or label not in results or r["seconds"] < results[label]["seconds"]:
                results[label] = r
    mb = paths["csv"].stat().st_size / 1e6
    print(f"\nNaPTAN load, {paths['csv'].name} ({mb:.0f} MB CSV, {paths['xml'].stat().st_size / 1e6:.0f} MB XML, "
          f"{paths['zip'].stat().st_size / 1e6:.0f} MB zip), best of {repeat}:")
    peers = [r["seconds"] for k, r in results.items() if not k.startswith("velora") and "seconds" in r]
    fastest_peer = min(peers) if peers else None
    for label, r in results.items():
        if "error" in r:
            print(f"  {label:14s} error: {r['error']}")
            continue
        ratio = f"  {fastest_peer / r['seconds']:5.2f}x the fastest peer" if fastest_peer else ""
        print(f"  {label:14s} {r['seconds']:7.3f} s wall {r['cpu']:7.3f} s CPU, peak {r['peak'] / 1e6:5.0f} MB{ratio}")


# ---- the real samples ---------------------------------------------------------------------------

def local(tag: str) -> str:
    return tag.rsplit("}", 1)[-1]


def independent_stops(path: Path) -> dict[str, dict]:
    """Stop points and annotated refs as ElementTree reads them: code -> kinds of position given."""
    import xml.etree.ElementTree as ET
    out: dict[str, dict] = {}
    for el in ET.parse(path).getroot().iter():
        if local(el.tag) not in ("StopPoint", "AnnotatedStopPointRef"):
            continue
        vals, code = {}, None
        for sub in el.iter():
            name = local(sub.tag)
            if name in ("AtcoCode", "StopPointRef") and sub.text:
                code = sub.text.strip()
            if name in ("Latitude", "Longitude", "Easting", "Northing") and sub.text:
                vals[name] = float(sub.text)
        if code:
            out.setdefault(code, vals)
    return out


def real_files(tmp: Path) -> None:
    import velora_parser as vp
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
    files = sorted(TXC_DIR.glob("*.xml"))
    if not files:
        print("\nreal TXC samples: skipped, ../shared/data/txc not found")
        return
    print(f"\nreal TXC samples ({len(files)} files): stops as ElementTree sees them, then converted")
    seen: dict[str, dict] = {}
    refs: set[str] = set()
    for f in files:
        seen.update(independent_stops(f))
        doc = vp.TxcDocument.from_path(str(f))
        refs.update(s.stop_id for s in vp.TxcToGtfsConverter().convert(doc).feed.stop_times)
    latlon = sum(1 for v in seen.values() if "Latitude" in v and "Longitude" in v)
    grid = sum(1 for v in seen.values() if not ("Latitude" in v and "Longitude" in v) and "Easting" in v and "Northing" in v)
    print(f"  {len(seen)} stops: {latlon} with latitude/longitude, {grid} with only easting/northing, "
          f"{len(seen) - latlon - grid} with neither")
    both = [(c, v) for c, v in seen.items() if {"Latitude", "Longitude", "Easting", "Northing"} <= v.keys()]
    if both:
        naptan = tmp / "grid_only.csv"
        with open(naptan, "w", newline="") as fh:
            w = csv.writer(fh)
            w.writerow(["ATCOCode", "Easting", "Northing", "Latitude", "Longitude"])
            for c, v in both:
                w.writerow([c, v["Easting"], v["Northing"], "", ""])
        shifted = lx = None
        opts = vp.ConversionOptions(stop_locations=str(naptan))
        body = "".join(f"<AnnotatedStopPointRef><StopPointRef>{c}</StopPointRef></AnnotatedStopPointRef>" for c, _ in both)
        got = vp.TxcToGtfsConverter(opts).convert(vp.TxcDocument.from_string(
            f"<TransXChange><StopPoints>{body}</StopPoints></TransXChange>")).feed.stops
        worst = 0.0
        for s, (c, v) in zip(got, both):
            dy = (s.latitude - v["Latitude"]) * 111320
            dx = (s.longitude - v["Longitude"]) * 111320 * math.cos(math.radians(v["Latitude"]))
            worst = max(worst, math.hypot(dx, dy))
        del shifted, lx
        print(f"  {len(both)} stops give both: easting/northing through the datum shift lands within "
              f"{worst:.2f} m of the given latitude/longitude (at worst)")
    # A NaPTAN for every code the files leave without a position, and the conversion with it.
    missing = sorted(c for c in refs | set(seen) if not (seen.get(c, {}).keys() >= {"Latitude", "Longitude"}
                                                         or seen.get(c, {}).keys() >= {"Easting", "Northing"}))
    naptan = tmp / "naptan_real.csv"
    with open(naptan, "w", newline="") as fh:
        w = csv.writer(fh)
        w.writerow(COLUMNS)
        for i, row in enumerate(naptan_rows(len(missing), seed=7)):
            row["ATCOCode"] = missing[i]
            w.writerow([row[c] for c in COLUMNS])
    for label, options in [("basic, no stop locations", vp.ConversionOptions()),
                           ("basic, generated NaPTAN", vp.ConversionOptions(stop_locations=str(naptan))),
                           ("full, no stop locations", vp.ConversionOptions(fidelity="full")),
                           ("full, generated NaPTAN", vp.ConversionOptions(fidelity="full", stop_locations=str(naptan)))]:
        r = vp.TxcToGtfsConverter(options).convert_batch([vp.TxcDocument.from_path(str(f)) for f in files])
        stops = r.feed.stops
        at_zero = sum(1 for s in stops if s.latitude == 0 and s.longitude == 0)
        warned = sum(1 for w in r.warnings if "No location for stop" in w)
        from_file = sum(1 for s in stops if s.id in seen and "Latitude" in seen[s.id])
        from_grid = sum(1 for s in stops if s.id in seen and "Latitude" not in seen[s.id] and "Easting" in seen[s.id])
        print(f"  {label:26s} {len(stops)} stops: {from_file} from the file's latitude/longitude, {from_grid} from "
              f"its easting/northing, {len(stops) - from_file - from_grid - at_zero} from the stop locations, "
              f"{at_zero} left at 0,0 ({warned} warnings)")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--stops", type=int, default=430_000)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    speed(generate(a.stops), a.repeat)
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        real_files(Path(tmp))


if __name__ == "__main__":
    main()
