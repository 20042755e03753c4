"""TXC to GTFS conversion: throughput, the lock given up, peak memory, validity, against transx2gtfs.

Inputs: the public TXC samples of ../shared/data/txc (when present, converted as one batch) and a
generated TransXChange document of about 50 MB (the one bench_txc.py generates, into bench/data/).
Each measurement runs in its own interpreter and prints, best of --repeat runs:

  end to end       TxcDocument.from_path + convert (convert_batch for the samples) + feed.to_zip,
                   in MB of TXC per second
  convert alone    the documents parsed beforehand: convert / convert_batch only (the copy of the
                   documents under the interpreter lock included)
  full mode        convert alone with fidelity="full" against "basic", taking turns in one process
  native split     copy of the document and conversion proper, timed natively (tests/native
                   convert_checks, built here with -O2)
  two threads      convert_batch of the large document read four times, on one thread, against two
                   threads converting two of them each
  peak memory      resident memory of the parsed large document, and the peak added by converting
                   it, against that parsed size
  validity         gtfs-guru (pip install gtfs-guru) on the feeds written: errors by code
  transx2gtfs      (pip install transx2gtfs) the same samples end to end, one worker, with a NaPTAN
                   stops CSV generated from the files (it cannot download one here); the large
                   document only with --peer-large (several minutes)

Run from the repository root:

  PYTHONPATH=build-dev/pkg python bench/bench_convert.py [--repeat N] [--peer-large]
"""

import argparse
import csv
import importlib.util
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
DATA = HERE / "data"
LARGE = DATA / "bench_txc_x1.xml"


def shared_samples():
    for p in ROOT.parents:
        d = p / "shared" / "data" / "txc"
        if d.is_dir():
            return sorted(d.glob("*.xml"))
    return []


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def best_of(repeat, fn):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


# ---- measurements, each run in a fresh interpreter ---------------------------------------------

def run_measure(name, paths, repeat):
    import velora_parser as vp

    converter = vp.TxcToGtfsConverter()
    out = {}
    if name == "end to end":
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "out.zip")

            def once():
                docs = [vp.TxcDocument.from_path(str(p)) for p in paths]
                result = converter.convert(docs[0]) if len(docs) == 1 else converter.convert_batch(docs)
                result.feed.to_zip(target)
                return result.stats.stop_times_generated
            out["seconds"], out["stop_times"] = best_of(repeat, once)
    elif name == "full against basic":
        # Both modes in this one process, taking turns, so that both see the same machine.
        docs = [vp.TxcDocument.from_path(str(p)) for p in paths]
        modes = {m: vp.TxcToGtfsConverter(vp.ConversionOptions(fidelity=m)) for m in ("basic", "full")}
        best = {m: float("inf") for m in modes}
        for _ in range(repeat):
            for m, c in modes.items():
                start = time.perf_counter()
                c.convert(docs[0]) if len(docs) == 1 else c.convert_batch(docs)
                best[m] = min(best[m], time.perf_counter() - start)
        out.update(best)
    elif name == "convert alone":
        docs = [vp.TxcDocument.from_path(str(p)) for p in paths]
        out["seconds"], _ = best_of(
            repeat, lambda: converter.convert(docs[0]) if len(docs) == 1 else converter.convert_batch(docs))
        out["feed_seconds"], _ = best_of(repeat, lambda: converter.convert(docs[0]).feed)
    elif name == "two threads":
        # Four documents read separately, as a batch of four files would be: two threads converting
        # copies of one document would share (and contend for) the counts of its texts.
        docs = [vp.TxcDocument.from_path(str(paths[0])) for _ in range(4)]
        out["one"], _ = best_of(repeat, lambda: converter.convert_batch(docs))

        def two():
            threads = [threading.Thread(target=converter.convert_batch, args=(half,)) for half in (docs[:2], docs[2:])]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        out["two"], _ = best_of(repeat, two)
    elif name == "peak memory":
        idle = rss_kib()
        doc = vp.TxcDocument.from_path(str(paths[0]))
        parsed = rss_kib()
        peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        result = converter.convert(doc)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        out.update(idle=idle, parsed=parsed, peak_before=peak_before, peak=peak, after=rss_kib(),
                   stop_times=result.stats.stop_times_generated)
    print(json.dumps(out))


def subprocess_json(args):
    r = subprocess.run([sys.executable, __file__, *args], capture_output=True, text=True, env=os.environ)
    if r.returncode != 0:
        print(r.stderr)
        return None
    return json.loads(r.stdout.strip().splitlines()[-1])


def measure(name, paths, repeat):
    return subprocess_json(["--repeat", str(repeat), "--run", name, *map(str, paths)])


# ---- native split ----------------------------------------------------------------------------

def native_split(path, repeat):
    exe = DATA / "convert_checks"
    src = ROOT / "src"
    sources = [*sorted((src / "core").glob("*.cpp")), src / "io" / "xml.cpp", src / "io" / "utf8.cpp",
               src / "io" / "file.cpp", *sorted((src / "txc").glob("*.cpp")), *sorted((src / "convert").glob("*.cpp"))]
    if shutil.which("g++") is None:
        return None
    subprocess.run(["g++", "-std=c++23", "-O2", "-I", str(src), str(ROOT / "tests" / "native" / "convert_checks.cpp"),
                    *map(str, sources), "-o", str(exe)], check=True)
    r = subprocess.run([str(exe), "timing", str(path), str(repeat)], capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


# ---- validity --------------------------------------------------------------------------------

def validate(feeds):
    if importlib.util.find_spec("gtfs_guru") is None:
        print("validity: skipped, gtfs-guru is not installed (pip install gtfs-guru)")
        return
    import gtfs_guru
    for label, path in feeds:
        errors = gtfs_guru.validate(str(path)).errors()
        codes = Counter(e.code for e in errors)
        print(f"  {label:48s} {len(errors):5d} errors  {dict(codes) if codes else ''}")


# ---- transx2gtfs -----------------------------------------------------------------------------

def naptan_csv(paths, target):
    """The stops the files reference, with the positions the files give (or a stand-in)."""
    import velora_parser as vp
    rows = {}
    for p in paths:
        feed = vp.TxcToGtfsConverter().convert(vp.TxcDocument.from_path(str(p))).feed
        for s in feed.stops:
            rows.setdefault(s.id, (s.name, s.latitude, s.longitude))
        for st in feed.stop_times:
            rows.setdefault(st.stop_id, (st.stop_id, 0.0, 0.0))
    with open(target, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["ATCOCode", "CommonName", "Latitude", "Longitude"])
        for i, (code, (name, lat, lon)) in enumerate(rows.items()):
            if lat == 0.0 and lon == 0.0:  # documents that leave positions to NaPTAN
                lat, lon = 52.0 + (i % 1000) * 1e-3, -1.5 - (i // 1000) * 1e-3
            w.writerow([code, name, lat, lon])


def run_peer(paths, workdir):
    import transx2gtfs
    inp = Path(workdir) / "in"
    inp.mkdir()
    for p in paths:
        shutil.copy(p, inp / p.name)
    naptan = Path(workdir) / "naptan.csv"
    naptan_csv(paths, naptan)
    os.environ["TRANSX2GTFS_BANK_HOLIDAYS_PATH"] = transx2gtfs.get_path("bank_holidays")
    out = Path(workdir) / "peer.zip"
    start = time.perf_counter()
    transx2gtfs.convert(str(inp), str(out), worker_cnt=1, naptan_path=str(naptan))
    return time.perf_counter() - start


def peer(paths, size_mb):
    if importlib.util.find_spec("transx2gtfs") is None:
        print("transx2gtfs: skipped, not installed (pip install transx2gtfs)")
        return None
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([sys.executable, __file__, "--peer", tmp, *map(str, paths)], capture_output=True,
                           text=True, env=os.environ)
        if r.returncode != 0:
            print("transx2gtfs failed:\n" + r.stderr[-2000:])
            return None
        seconds = float(r.stdout.strip().splitlines()[-1])
    print(f"  transx2gtfs end to end: {seconds:.2f} s, {seconds / size_mb:.2f} s per MB")
    return seconds


# ---- report ----------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per measurement; the best counts")
    ap.add_argument("--peer-large", action="store_true", help="also run transx2gtfs on the large document")
    ap.add_argument("--run", nargs="+", help=argparse.SUPPRESS)
    ap.add_argument("--peer", nargs="+", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        run_measure(args.run[0], [Path(p) for p in args.run[1:]], args.repeat)
        return
    if args.peer:
        print(run_peer([Path(p) for p in args.peer[1:]], args.peer[0]))
        return

    DATA.mkdir(parents=True, exist_ok=True)
    if not LARGE.exists():
        sys.path.insert(0, str(HERE))
        import bench_txc
        print(f"generating {LARGE} ...", flush=True)
        bench_txc.generate(LARGE, 1)
    sets = []
    samples = shared_samples()
    if samples:
        sets.append(("shared samples", samples))
    sets.append(("generated", [LARGE]))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; best of {args.repeat} runs\n")

    import velora_parser as vp
    e2e = {}
    for label, paths in sets:
        size_mb = sum(p.stat().st_size for p in paths) / 1e6
        print(f"{label}: {len(paths)} file(s), {size_mb:.1f} MB of TXC")
        r = measure("end to end", paths, args.repeat)
        if r:
            e2e[label] = (r["seconds"], size_mb)
            print(f"  end to end (parse + convert + to_zip): {r['seconds']:.3f} s, {size_mb / r['seconds']:.1f} MB/s, "
                  f"{r['stop_times']} stop times")
        r = measure("convert alone", paths, args.repeat)
        if r:
            print(f"  convert alone: {r['seconds']:.4f} s, {size_mb / r['seconds']:.0f} MB/s of TXC; "
                  f"result.feed (a GtfsFeed copy of the first document's feed): {r['feed_seconds']:.4f} s")
        r = measure("full against basic", paths, max(args.repeat, 5))
        if r:
            print(f"  convert alone, fidelity='full': {r['full']:.4f} s against basic {r['basic']:.4f} s: "
                  f"{r['basic'] / r['full']:.2f} x basic's speed")
        if label == "generated":
            split = native_split(paths[0], args.repeat)
            if split:
                print(f"  native: read {split['read']:.3f} s, copy of the document {split['copy'] * 1000:.1f} ms, "
                      f"conversion {split['convert'] * 1000:.1f} ms ({size_mb / split['convert']:.0f} MB/s)")
            r = measure("two threads", paths, args.repeat)
            if r:
                print(f"  4 documents: one thread {r['one']:.3f} s, two threads {r['two']:.3f} s: "
                      f"{r['one'] / r['two']:.2f} x the throughput")
            r = measure("peak memory", paths, 1)
            if r:
                parsed = (r["parsed"] - r["idle"]) / 1024
                added = (r["peak"] - max(r["peak_before"], r["parsed"])) / 1024
                print(f"  memory: parsed document {parsed:.1f} MiB; converting it adds a peak of {added:.1f} MiB "
                      f"({added / parsed:.2f} x the parsed size); peak over idle {(r['peak'] - r['idle']) / 1024:.1f} MiB "
                      f"({(r['peak'] - r['idle']) / 1024 / parsed:.2f} x)")
        print()

    print("validity (gtfs-guru errors):")
    with tempfile.TemporaryDirectory() as tmp:
        feeds = []
        converter = vp.TxcToGtfsConverter()
        for label, paths in sets:
            docs = [vp.TxcDocument.from_path(str(p)) for p in paths]
            if len(docs) > 1:
                for p, d in zip(paths, docs):
                    target = Path(tmp) / (p.stem + ".zip")
                    converter.convert(d).feed.to_zip(str(target))
                    feeds.append((p.name[:48], target))
            target = Path(tmp) / (label.replace(" ", "_") + ".zip")
            (converter.convert_batch(docs) if len(docs) > 1 else converter.convert(docs[0])).feed.to_zip(str(target))
            feeds.append((f"{label} ({'batch' if len(docs) > 1 else 'one document'})", target))
        validate(feeds)
    print()

    print("transx2gtfs, one worker:")
    for label, paths in sets:
        if label == "generated" and not args.peer_large:
            print("  generated: skipped (--peer-large runs it)")
            continue
        size_mb = sum(p.stat().st_size for p in paths) / 1e6
        print(f" {label}:")
        seconds = peer(paths, size_mb)
        if seconds and label in e2e:
            ours = e2e[label][0]
            print(f"  velora end to end is {seconds / ours:.0f} x faster ({ours / e2e[label][1]:.4f} s per MB)")


if __name__ == "__main__":
    main()
