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

The download case (--download, or --download-only for it alone): generated ZIP downloads of about
250 and 500 MB of TXC (many documents of different sizes, a few inside a ZIP in the ZIP, written
once into bench/data/), converted by TxcToGtfsConverter.convert_files and written with to_zip:

  files/s, MB/s    with jobs=1 and jobs=2, wall and CPU time (the machine may be shared: the CPU
                   time shows the work done whatever the others do), and the speed-up of two
                   cores over one: the jobs=1 run is confined to one processor (its CPU
                   affinity, as `taskset -c 0` would), so that writing the feed, which otherwise
                   compresses on every core, is on one core too; jobs=1 with the writer on every
                   core is shown as well
  peak memory      resident peak over the idle interpreter, against the output feed (resident
                   memory the result holds once the run is over): the peak minus the feed is the
                   window of documents in flight, and must not grow from 250 to 500 MB
  all at once      the script a user wrote before: every member read with TxcDocument.from_bytes,
                   then convert_batch: its peak grows with the download
  transx2gtfs      on a sample of the same documents (about 20 MB), for the ratio per MB

Run from the repository root:

  PYTHONPATH=build-dev/pkg python bench/bench_convert.py [--repeat N] [--peer-large] [--download]
"""

import argparse
import csv
import io
import random
import re
import zipfile
import importlib.util
import json
import os
import resource
import shutil
import statistics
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
               src / "io" / "file.cpp", *sorted((src / "io").glob("zip_*.cpp")), *sorted((src / "txc").glob("*.cpp")),
               *sorted((src / "convert").glob("*.cpp"))]
    if shutil.which("g++") is None:
        return None
    subprocess.run(["g++", "-std=c++23", "-O2", "-I", str(src), str(ROOT / "tests" / "native" / "convert_checks.cpp"),
                    *map(str, sources), "-o", str(exe), "-ldeflate", "-lisal", "-lzstd", "-lbz2", "-llzma"],
                   check=True)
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


# ---- the download case -----------------------------------------------------------------------

DOWNLOAD_SIZES_MB = (250, 500)
OPERATOR_REF = re.compile(r"<OperatorRef>OP\d+</OperatorRef>")


def download_path(size_mb):
    return DATA / f"download_{size_mb}mb.zip"


# The 250 MB download again, in documents a quarter of the size: four times the files for about
# the same output, so that what memory follows (the output, or the number of files) shows.
SMALL_FILES_PATH = DATA / "download_250mb_small_files.zip"


def download_document(k, rng, scale=1.0):
    """One generated operator's file, most of them small and a few large: services, journeys and
    lines of its own over the shared pool of stop codes."""
    import bench_txc
    roll = rng.random()
    f = rng.uniform(0.01, 0.1) if roll < 0.8 else rng.uniform(0.1, 0.6) if roll < 0.97 else rng.uniform(0.6, 3.0)
    f *= scale
    stops, sections, services, patterns = int(800 * f) + 4, int(400 * f) + 1, max(1, int(40 * f)), 10
    journeys = int(4000 * f) + 1
    parts = [bench_txc.HEADER, "  <StopPoints>\n"]
    parts += [bench_txc.stop_point(i) for i in range(stops)]
    parts.append("  </StopPoints>\n  <JourneyPatternSections>\n")
    for s in range(sections):
        parts.append(f"    <JourneyPatternSection id=\"JPS{s}\">\n")
        parts += [bench_txc.timing_link(s, j, stops) for j in range(8)]
        parts.append("    </JourneyPatternSection>\n")
    parts.append("  </JourneyPatternSections>\n  <Operators>\n")
    parts.append(f"    <Operator id=\"OP0\"><NationalOperatorCode>D{k}</NationalOperatorCode>"
                 f"<TradingName>Download Buses {k}</TradingName></Operator>\n  </Operators>\n  <Services>\n")
    for v in range(services):
        parts.append(f"    <Service><ServiceCode>SVC{v}</ServiceCode><Lines><Line id=\"SVC{v}_L1\">"
                     f"<LineName>{v}</LineName></Line></Lines><OperatingPeriod><StartDate>2024-01-01</StartDate>"
                     f"</OperatingPeriod><OperatingProfile><RegularDayType><DaysOfWeek><MondayToFriday/>"
                     f"</DaysOfWeek></RegularDayType></OperatingProfile><RegisteredOperatorRef>OP0"
                     f"</RegisteredOperatorRef><StandardService><Origin>A</Origin><Destination>B</Destination>\n")
        parts += [f"      <JourneyPattern id=\"JP{v}_{p}\"><Direction>outbound</Direction>"
                  f"<JourneyPatternSectionRefs>JPS{(v * patterns + p) % sections}</JourneyPatternSectionRefs>"
                  f"</JourneyPattern>\n" for p in range(patterns)]
        parts.append("    </StandardService></Service>\n")
    parts.append("  </Services>\n  <VehicleJourneys>\n")
    parts += [OPERATOR_REF.sub("<OperatorRef>OP0</OperatorRef>", bench_txc.vehicle_journey(j, services, patterns))
              for j in range(journeys)]
    parts.append("  </VehicleJourneys>\n</TransXChange>\n")
    # Each file's services, lines and journeys get the file's own codes.
    return "".join(parts).replace("SVC", f"D{k}S").replace(">VJ", f">D{k}VJ").encode()


def generate_downloads():
    """The downloads, each a prefix of the next: the 500 MB one holds the 250 MB one's documents
    and as many again. Every 15th document goes into a ZIP inside the ZIP, five to a bundle."""
    sys.path.insert(0, str(HERE))
    if not SMALL_FILES_PATH.exists():
        rng = random.Random(2025)
        documents, written, k = [], 0, 0
        while written < DOWNLOAD_SIZES_MB[0] * 1e6:
            data = download_document(k, rng, scale=0.25)
            documents.append((f"operator{k % 40:02d}/service_{k:05d}.xml", data))
            written += len(data)
            k += 1
        print(f"generating {SMALL_FILES_PATH} ({len(documents)} documents, {written / 1e6:.0f} MB of TXC) ...",
              flush=True)
        write_download(SMALL_FILES_PATH, documents)
    if all(download_path(size).exists() for size in DOWNLOAD_SIZES_MB):
        return
    rng = random.Random(2024)
    k, written = 0, 0
    documents = []
    for size_mb in DOWNLOAD_SIZES_MB:
        while written < size_mb * 1e6:
            data = download_document(k, rng)
            documents.append((f"operator{k % 40:02d}/service_{k:05d}.xml", data))
            written += len(data)
            k += 1
        path = download_path(size_mb)
        if path.exists():
            continue
        print(f"generating {path} ({len(documents)} documents, {written / 1e6:.0f} MB of TXC) ...", flush=True)
        write_download(path, documents)


def write_download(path, documents):
    tmp = path.with_suffix(".tmp")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        bundle, bundled = [], 0
        for i, (name, data) in enumerate(documents):
            if i % 15 == 14:
                bundle.append((name, data))
                if len(bundle) == 5:
                    z.writestr(f"bundles/bundle_{bundled:03d}.zip", zip_members(bundle))
                    bundle, bundled = [], bundled + 1
            else:
                z.writestr(name, data)
        if bundle:
            z.writestr(f"bundles/bundle_{bundled:03d}.zip", zip_members(bundle))
    tmp.rename(path)


def zip_members(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def download_members(path):
    """(name, bytes) of every TXC document of a download, ZIPs inside it opened."""
    def walk(z, prefix):
        for info in z.infolist():
            if info.filename.endswith(".xml"):
                yield prefix + info.filename, z.read(info)
            elif info.filename.endswith(".zip"):
                yield from walk(zipfile.ZipFile(io.BytesIO(z.read(info))), prefix + info.filename + "/")
    with zipfile.ZipFile(path) as z:
        yield from walk(z, "")


def download_txc_bytes(path):
    """The TXC bytes of a download, from the archives' directories: this process stays small, so
    that the measuring processes it starts inherit no high peak of resident memory from it (Linux
    carries the peak across exec)."""
    def walk(z):
        total = 0
        for info in z.infolist():
            if info.filename.endswith(".xml"):
                total += info.file_size
            elif info.filename.endswith(".zip"):
                total += walk(zipfile.ZipFile(io.BytesIO(z.read(info))))
        return total
    with zipfile.ZipFile(path) as z:
        return walk(z)


def run_download(mode, path, jobs, one_core=False):
    """One run in this interpreter: figures as JSON. `one_core` confines the process to one
    processor, the feed's writer included."""
    import ctypes

    if one_core:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import velora_parser as vp
    trim = ctypes.CDLL("libc.so.6").malloc_trim
    idle = rss_kib()
    cpu0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
    converter = vp.TxcToGtfsConverter()
    files = [0]
    if mode == "pipeline":
        result = converter.convert_files(path, jobs=jobs, progress=lambda f, t, b, bt: files.__setitem__(0, t))
        assert not result.failures, result.failures[:3]
    else:  # every document parsed first, then one batch: the script users wrote before
        docs = [vp.TxcDocument.from_bytes(data) for _, data in download_members(path)]
        files[0] = len(docs)
        result = converter.convert_batch(docs)
        del docs
    converted = time.perf_counter()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    trim(0)
    feed_kib = rss_kib() - idle  # what the result holds, freed memory handed back first
    with tempfile.TemporaryDirectory() as tmp:
        result.feed.to_zip(os.path.join(tmp, "out.zip"))
    seconds = time.perf_counter() - t0
    cpu1 = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (cpu1.ru_utime + cpu1.ru_stime) - (cpu0.ru_utime + cpu0.ru_stime)
    print(json.dumps({"seconds": seconds, "convert_seconds": converted - t0, "cpu": cpu, "files": files[0],
                      "peak_kib": peak - idle, "feed_kib": feed_kib,
                      "stop_times": result.stats.stop_times_generated}))


def download_case(repeat, all_at_once_sizes=(250,)):
    # Generated in a process of its own: the documents are held in memory while they are zipped.
    subprocess.run([sys.executable, __file__, "--generate-downloads"], check=True)
    print(f"download case: load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; best of {repeat}")
    rates = {}
    for size_mb in DOWNLOAD_SIZES_MB:
        path = download_path(size_mb)
        txc_mb = download_txc_bytes(path) / 1e6
        print(f" {path.name}: {txc_mb:.0f} MB of TXC in {path.stat().st_size / 1e6:.0f} MB of ZIP")
        runs = {}
        pairs = []  # one core against two, run by run
        # Interleaved, so that every run sees the same minutes of a shared machine. jobs=1 runs on
        # one processor; "1w" is jobs=1 with the writer still on every core.
        for _ in range(repeat):
            this_round = {}
            for key, mode in ((1, "pipeline-one-core"), (2, "pipeline"), ("1w", "pipeline")):
                jobs = 1 if key == "1w" else key
                r = subprocess_json(["--run-download", mode, str(path), str(jobs)])
                if r:
                    this_round[key] = r["seconds"]
                if r and (key not in runs or r["seconds"] < runs[key]["seconds"]):
                    runs[key] = r
            if 1 in this_round and 2 in this_round:
                pairs.append(this_round[1] / this_round[2])
        for key in (1, 2, "1w"):
            if key not in runs:
                continue
            r = runs[key]
            label = {1: "jobs=1 on one core", 2: "jobs=2", "1w": "jobs=1, writer on every core"}[key]
            print(f"  convert_files {label}: {r['seconds']:.2f} s wall ({r['convert_seconds']:.2f} s before "
                  f"to_zip), {r['cpu']:.2f} s CPU; {r['files'] / r['seconds']:.0f} files/s, "
                  f"{txc_mb / r['seconds']:.0f} MB/s; peak {r['peak_kib'] / 1024:.0f} MiB over idle, output feed "
                  f"{r['feed_kib'] / 1024:.0f} MiB, window {(r['peak_kib'] - r['feed_kib']) / 1024:.0f} MiB; "
                  f"{r['stop_times']} stop times")
        if 1 in runs and 2 in runs:
            print(f"  jobs=2 on two cores against jobs=1 on one: {runs[1]['seconds'] / runs[2]['seconds']:.2f} x the throughput "
                  f"(conversion alone {runs[1]['convert_seconds'] / runs[2]['convert_seconds']:.2f} x); "
                  f"round by round {', '.join(f'{p:.2f}' for p in pairs)}, median {statistics.median(pairs):.2f} x")
            if "1w" in runs:
                print(f"  jobs=2 against jobs=1 with the writer on every core: "
                      f"{runs['1w']['seconds'] / runs[2]['seconds']:.2f} x")
            rates[size_mb] = (runs[2]["seconds"] / txc_mb)
        if size_mb in all_at_once_sizes:
            r = subprocess_json(["--run-download", "all", str(path), "1"])
            if r:
                print(f"  all at once (from_bytes each, then convert_batch): {r['seconds']:.2f} s, peak "
                      f"{r['peak_kib'] / 1024:.0f} MiB over idle, output feed {r['feed_kib'] / 1024:.0f} MiB")
    # The same amount of TXC in four times the files.
    txc_mb = download_txc_bytes(SMALL_FILES_PATH) / 1e6
    best = None
    for _ in range(repeat):
        r = subprocess_json(["--run-download", "pipeline", str(SMALL_FILES_PATH), "2"])
        if r and (best is None or r["seconds"] < best["seconds"]):
            best = r
    if best:
        print(f" {SMALL_FILES_PATH.name}: {txc_mb:.0f} MB of TXC in {best['files']} files")
        print(f"  convert_files jobs=2: {best['seconds']:.2f} s wall; peak {best['peak_kib'] / 1024:.0f} MiB over idle, "
              f"output feed {best['feed_kib'] / 1024:.0f} MiB, window {(best['peak_kib'] - best['feed_kib']) / 1024:.0f} MiB; "
              f"{best['stop_times']} stop times")
    print("  (the peak over the feed holds the documents in flight and the feed's own growth: a list that doubles\n"
          "   holds its old and new buffers for a moment, up to half the stop-times list, which follows the size of\n"
          "   the output, not the number of files)")
    # transx2gtfs on a sample of the same documents.
    if importlib.util.find_spec("transx2gtfs") is None:
        print("  transx2gtfs: skipped, not installed (pip install transx2gtfs)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        sample, size = [], 0
        for name, data in download_members(download_path(DOWNLOAD_SIZES_MB[0])):
            if size > 20e6:
                break
            if len(data) > 3e6:  # small and middle-sized documents: the peer is slow
                continue
            p = Path(tmp) / name.replace("/", "_")
            p.write_bytes(data)
            sample.append(p)
            size += len(data)
        print(f"  transx2gtfs on {len(sample)} of the documents ({size / 1e6:.1f} MB):")
        seconds = peer(sample, size / 1e6)
        if seconds and DOWNLOAD_SIZES_MB[0] in rates:
            print(f"  convert_files jobs=2 is {seconds / (size / 1e6) / rates[DOWNLOAD_SIZES_MB[0]]:.0f} x faster per MB")


# ---- report ----------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per measurement; the best counts")
    ap.add_argument("--peer-large", action="store_true", help="also run transx2gtfs on the large document")
    ap.add_argument("--download", action="store_true", help="also run the download case (generates about "
                    "750 MB of TXC into bench/data/ once, zipped)")
    ap.add_argument("--download-only", action="store_true", help="run the download case alone")
    ap.add_argument("--run", nargs="+", help=argparse.SUPPRESS)
    ap.add_argument("--run-download", nargs=3, help=argparse.SUPPRESS)
    ap.add_argument("--generate-downloads", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--peer", nargs="+", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        run_measure(args.run[0], [Path(p) for p in args.run[1:]], args.repeat)
        return
    if args.peer:
        print(run_peer([Path(p) for p in args.peer[1:]], args.peer[0]))
        return
    if args.generate_downloads:
        DATA.mkdir(parents=True, exist_ok=True)
        generate_downloads()
        return
    if args.run_download:
        mode, path, jobs = args.run_download
        one_core = mode == "pipeline-one-core"
        run_download("pipeline" if one_core else mode, path, int(jobs), one_core=one_core)
        return
    if args.download_only:
        DATA.mkdir(parents=True, exist_ok=True)
        download_case(args.repeat)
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
    if args.download:
        print()
        download_case(args.repeat)


if __name__ == "__main__":
    main()
