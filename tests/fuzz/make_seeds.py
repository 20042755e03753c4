"""Writes the seed inputs of the fuzz targets from the test suite's own fixtures and cases.

Usage: python3 tests/fuzz/make_seeds.py OUT_DIR   (velora_parser must be importable)
"""

import hashlib
import io
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import test_arrow  # noqa: E402
import test_gtfs  # noqa: E402
import test_schedule  # noqa: E402
import test_txc  # noqa: E402
import test_zip  # noqa: E402

MAX_SEED = 1 << 20


def texts(value):
    """Every str or bytes inside nested lists, tuples and dicts (pytest params included)."""
    if isinstance(value, (str, bytes)):
        yield value.encode() if isinstance(value, str) else value
    elif isinstance(value, dict):
        for v in value.values():
            yield from texts(v)
    elif isinstance(value, (list, tuple)):
        for v in value:
            yield from texts(v)
    elif hasattr(value, "values"):  # pytest.param
        yield from texts(list(value.values))


def write(folder, data):
    if len(data) <= MAX_SEED:
        folder.mkdir(parents=True, exist_ok=True)
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def zip_of(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return buffer.getvalue()


def main(out):
    out = Path(out)
    archives = [build() for _, build, _ in test_zip.CASES]
    archives += [test_zip.mutated(a, changes) for _, changes in test_zip.MUTATIONS[:40]
                 for a in (test_zip.STORED,)]
    for data in archives:
        write(out / "zip_fuzz", data)
        write(out / "gtfs_zip_fuzz", data)
    csv_texts = list(texts(test_zip.FEED)) + list(texts(test_gtfs.CANONICAL))
    # Level and cuts, then the content: feed texts, cut into up to fifteen parts.
    for k, text in enumerate(csv_texts[:12]):
        cuts = k % 16
        write(out / "zip_write_fuzz", bytes([k % 2 | cuts << 1] + [(k * 31 + c * 7) % 256 for c in range(cuts)]) + text)
    csv_texts.append(test_gtfs.tricky_stops(60, 1).encode())
    for k, text in enumerate(csv_texts):
        # The first two bytes choose the options and the piece size.
        write(out / "csv_fuzz", bytes([k * 5 % 32, k * 7 % 64]) + text)
    # One large file's text: the first byte chooses the file and strictness, the next two the
    # byte of the split.
    files = {"stop_times.txt": 0, "trips.txt": 1, "stops.txt": 2}
    for k, (name, text) in enumerate((n, t) for feed in (test_zip.FEED, test_gtfs.CANONICAL)
                                     for n, t in feed.items() if n in files):
        data = text.encode() if isinstance(text, str) else text
        for lenient in (0, 4):
            write(out / "gtfs_csv_fuzz", bytes([files[name] | lenient, k * 37 % 256, 0]) + data)
    write(out / "gtfs_csv_fuzz", bytes([2, 200, 1]) + test_gtfs.tricky_stops(60, 1).encode())
    xml = [test_txc.SAMPLE.read_bytes()]
    xml += [t for t in texts([test_txc.SAME_AS_ELEMENTTREE, test_txc.MALFORMED]) if b"<" in t]
    for k, data in enumerate(xml):
        # The first byte chooses the size of the pieces the second read gets.
        write(out / "xml_fuzz", bytes([k * 11 % 64]) + data)
        write(out / "txc_fuzz", data)
    # Downloads: documents, a ZIP of them inside, a broken member, other compression methods.
    sample = test_txc.SAMPLE.read_bytes()
    inner = zip_of([("op/b.xml", sample), ("c.xml", sample[:len(sample) // 2])])
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        write(out / "batch_fuzz", zip_of([("a.xml", sample), ("more.zip", inner), ("readme.txt", b"x")], method))
    write(out / "batch_fuzz", zip_of([("deep.zip", zip_of([("in.zip", inner)]))]))

    # Schedule exports: the first byte chooses the options, the second the split and part size.
    schedules = [test_arrow.SCHEDULE, test_arrow.SCHEDULE_QUIRKS, test_schedule.full_csv()]
    for k, text in enumerate(schedules):
        for options in (0, 1, 4, 8, 16, 24):
            write(out / "schedule_fuzz", bytes([options, (k * 67 + options * 13) % 256]) + text.encode())


if __name__ == "__main__":
    main(sys.argv[1])
