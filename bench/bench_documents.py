"""Speed and peak memory of JsonDocument and CsvDocument against json, orjson, csv and pandas.

Generates, into bench/data/, a JSON file of GTFS-like records (trips with nested stop times,
shapes and tag arrays; integers, floats, booleans, nulls, strings with escapes and non-ASCII) and
a CSV file of mixed column types (integers, floats with empty cells, booleans, times, quoted texts
with commas and doubled quotes), each about --size MB. Every contender runs in its own
interpreter, best of --repeat runs, peak resident memory over an idle interpreter:

  JSON  velora from_bytes    JsonDocument.from_bytes on the file's bytes (read before timing)
        velora from_path     JsonDocument.from_path
        velora root          from_bytes, then .root: the Python objects
        json.loads           json.loads on the same bytes
        orjson.loads         orjson.loads on the same bytes (pip install orjson)
        velora to_string     doc.to_string() of the parsed document
        json.dumps           json.dumps of the loaded value, compact, sorted keys, UTF-8
  CSV   velora rows          CsvDocument.from_path(path).rows
        csv.DictReader       csv.DictReader with int/float/bool conversion of the typed columns
        pandas               pandas.read_csv(path).to_dict("records") (pip install pandas)

Run from the repository root:

  PYTHONPATH=build-dev/pkg python bench/bench_documents.py [--size MB] [--repeat N]
"""

import argparse
import importlib.util
import json
import os
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

DATA = Path(__file__).resolve().parent / "data"

# ---- data ------------------------------------------------------------------------------------------


def trip(i, rnd):
    n = 8 + i % 17
    return {
        "trip_id": f"T{i:07d}",
        "route_id": f"R{i % 301}",
        "service_id": "WEEKDAY" if i % 3 else "SAT\u00e9",
        "headsign": f"Gare du Nord \u2192 Caf\u00e9 \"Central\" {i % 97}\\{i % 7}",
        "direction_id": i % 2,
        "wheelchair_accessible": bool(i % 5),
        "block_id": None if i % 4 else f"B{i}",
        "shape": {
            "id": f"SH{i % 1000}",
            "length_m": round(rnd.uniform(1000, 40000), 1),
            "points": [[round(51 + rnd.random(), 6), round(-0.5 + rnd.random(), 6)] for _ in range(3)],
        },
        "stop_times": [
            {
                "stop_id": f"S{(i * 7 + k) % 20000:05d}",
                "arrival_time": f"{(6 + k // 4) % 24:02d}:{(k * 13) % 60:02d}:00",
                "departure_time": f"{(6 + k // 4) % 24:02d}:{(k * 13 + 1) % 60:02d}:00",
                "stop_sequence": k + 1,
                "shape_dist_traveled": round(k * 412.37 + rnd.random(), 2),
                "pickup_type": k % 3,
                "timepoint": k % 2 == 0,
                "note": "line\nbreak\tand tab" if k % 11 == 0 else "",
            }
            for k in range(n)
        ],
        "tags": ["urban", "night" if i % 9 == 0 else "day", -i, 1.5e-7 * i,
                 12345678901234567890 if i % 50 == 0 else i * 1000],
    }


def generate_json(path, size_mb):
    rnd = random.Random(1)
    target = size_mb * 1_000_000
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"feed": "bench", "version": 3, "trips": [\n')
        size, i = 0, 0
        while size < target:
            s = json.dumps(trip(i, rnd), ensure_ascii=False)
            f.write((",\n" if i else "") + s)
            size += len(s.encode()) + 2
            i += 1
        f.write("\n]}\n")


CSV_HEADER = ("id,trip_id,stop_id,arrival_time,stop_sequence,stop_lat,stop_lon,shape_dist_traveled,"
              "timepoint,headsign,fare\n")
CSV_INTS = ("id", "stop_sequence")
CSV_FLOATS = ("stop_lat", "stop_lon", "shape_dist_traveled", "fare")


def generate_csv(path, size_mb):
    rnd = random.Random(5)
    target = size_mb * 1_000_000
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(CSV_HEADER)
        size, i = 0, 0
        while size < target:
            head = "Gare du Nord" if i % 7 else '"Caf\u00e9 ""Central"", Quai 3"'
            dist = "" if i % 10 == 0 else f"{i % 5000 * 12.37:.2f}"
            line = (f"{i},T{i // 20:07d},S{(i * 7) % 20000:05d},{6 + i % 18:02d}:{i % 60:02d}:00,"
                    f"{i % 20 + 1},{51 + rnd.random():.6f},{rnd.random() - 0.5:.6f},{dist},"
                    f"{'true' if i % 2 else 'false'},{head},{(i % 9) + (0.5 if i % 3 else 0)}\n")
            f.write(line)
            size += len(line.encode())
            i += 1


# ---- contenders, each run in a fresh interpreter ----------------------------------------------------


def contender(name, path):
    """Returns (setup, once): setup runs untimed, once is timed and returns a small check value."""
    if name == "baseline":
        import velora_parser  # noqa: F401
        return None, lambda: 0
    if name == "velora from_bytes":
        from velora_parser import JsonDocument
        data = Path(path).read_bytes()
        return None, lambda: JsonDocument.from_bytes(data).is_object()
    if name == "velora from_path":
        from velora_parser import JsonDocument
        return None, lambda: JsonDocument.from_path(path).is_object()
    if name == "velora root":
        from velora_parser import JsonDocument
        data = Path(path).read_bytes()
        return None, lambda: len(JsonDocument.from_bytes(data).root["trips"])
    if name == "json.loads":
        data = Path(path).read_bytes()
        return None, lambda: len(json.loads(data)["trips"])
    if name == "orjson.loads":
        import orjson
        data = Path(path).read_bytes()
        return None, lambda: len(orjson.loads(data)["trips"])
    if name == "velora to_string":
        from velora_parser import JsonDocument
        doc = JsonDocument.from_path(path)
        return None, lambda: len(doc.to_string())
    if name == "json.dumps":
        value = json.loads(Path(path).read_bytes())
        return None, lambda: len(json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True))
    if name == "velora rows":
        from velora_parser import CsvDocument
        return None, lambda: len(CsvDocument.from_path(path).rows)
    if name == "csv.DictReader":
        import csv

        def once():
            rows = []
            with open(path, newline="", encoding="utf-8") as f:
                for r in csv.DictReader(f):
                    for k in CSV_INTS:
                        r[k] = int(r[k]) if r[k] else None
                    for k in CSV_FLOATS:
                        r[k] = float(r[k]) if r[k] else None
                    r["timepoint"] = r["timepoint"] == "true"
                    rows.append(r)
            return len(rows)
        return None, once
    if name == "pandas":
        import pandas as pd
        return None, lambda: len(pd.read_csv(path).to_dict("records"))
    raise SystemExit(f"unknown contender {name}")


def run_contender(name, path, repeat):
    _, once = contender(name, path)
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = once()
        best = min(best, time.perf_counter() - start)
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": best, "peak_kib": peak_kib, "check": result}))


def measure(names, path, repeat):
    results = {}
    for name in names:
        needs = {"orjson.loads": "orjson", "pandas": "pandas"}.get(name)
        if needs and importlib.util.find_spec(needs) is None:
            print(f"{name:18s} skipped: {needs} is not installed (pip install {needs})")
            continue
        out = subprocess.run([sys.executable, __file__, "--repeat", str(repeat), "--run", name, str(path)],
                             capture_output=True, text=True, env=os.environ)
        if out.returncode != 0:
            print(f"{name:18s} failed:\n{out.stderr}")
            continue
        results[name] = json.loads(out.stdout)
    return results


def report(title, results, size_mb, base_kib):
    print(f"\n{title}")
    print(f"{'contender':18s} {'seconds':>8s} {'MB/s':>8s} {'peak MiB':>9s} {'over idle':>10s} {'x input':>8s}")
    for name, r in results.items():
        over = (r["peak_kib"] - base_kib) / 1024
        print(f"{name:18s} {r['seconds']:8.3f} {size_mb / r['seconds']:8.1f} {r['peak_kib'] / 1024:9.1f} "
              f"{over:10.1f} {over * 1.048576 / size_mb:8.2f}")


def ratio(results, ours, peer, what):
    if ours in results and peer in results:
        print(f"  {what}: {results[peer]['seconds'] / results[ours]['seconds']:.2f}x "
              f"({ours} {results[ours]['seconds']:.3f} s, {peer} {results[peer]['seconds']:.3f} s)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=100, help="size of each generated file in MB")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per contender; the best counts")
    ap.add_argument("--only", choices=["json", "csv"], help="run one half only")
    ap.add_argument("--run", nargs=2, metavar=("CONTENDER", "PATH"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        run_contender(args.run[0], args.run[1], args.repeat)
        return

    DATA.mkdir(parents=True, exist_ok=True)
    json_path = DATA / f"bench_documents_{args.size}mb.json"
    csv_path = DATA / f"bench_documents_{args.size}mb.csv"
    for path, gen in ((json_path, generate_json), (csv_path, generate_csv)):
        if not path.exists():
            print(f"generating {path} ...", flush=True)
            gen(path, args.size)
    print(f"best of {args.repeat} runs; peak memory is ru_maxrss, 'over idle' subtracts an idle interpreter")
    base_kib = measure(["baseline"], json_path, 1)["baseline"]["peak_kib"]
    print(f"idle interpreter: {base_kib / 1024:.1f} MiB")

    if args.only != "csv":
        size_mb = json_path.stat().st_size / 1e6
        res = measure(["velora from_bytes", "velora from_path", "velora root", "json.loads", "orjson.loads",
                       "velora to_string", "json.dumps"], json_path, args.repeat)
        report(f"JSON: {json_path.name}, {size_mb:.1f} MB", res, size_mb, base_kib)
        ratio(res, "velora from_bytes", "json.loads", "parse vs json.loads (target >= 3)")
        ratio(res, "velora from_bytes", "orjson.loads", "parse vs orjson.loads")
        if "velora root" in res and "json.loads" in res:
            print(f"  root (parse + hand-off) / json.loads: "
                  f"{res['velora root']['seconds'] / res['json.loads']['seconds']:.2f} (target <= 1.5)")
        ratio(res, "velora to_string", "json.dumps", "to_string vs json.dumps")

    if args.only != "json":
        size_mb = csv_path.stat().st_size / 1e6
        res = measure(["velora rows", "csv.DictReader", "pandas"], csv_path, args.repeat)
        report(f"CSV: {csv_path.name}, {size_mb:.1f} MB", res, size_mb, base_kib)
        ratio(res, "velora rows", "csv.DictReader", "from_path + rows vs csv.DictReader (target >= 3)")
        ratio(res, "velora rows", "pandas", "from_path + rows vs pandas (target > 1)")


if __name__ == "__main__":
    main()
