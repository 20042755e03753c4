"""GTFS feeds in ZIP archives: compression methods, damaged and hostile archives, and the writer."""

import bz2
import datetime
import functools
import io
import json
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

import pytest

import native_build

from velora_parser import GtfsFeed

FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\n"
    "RVB,Riverside Buses,https://riverside-buses.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
    + "".join(f"S{i:04d},Stop {i},53.{i:04d},-2.{i:04d}\n" for i in range(400)),
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
    "R1,RVB,1,Bus Station - Hospital,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WEEKDAY,T1\nR1,WEEKDAY,T2\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    + "".join(f"T{t},07:{i:02d}:00,07:{i:02d}:00,S{i:04d},{i}\n" for t in (1, 2) for i in range(60)),
}
CALENDAR = (
    "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WEEKDAY,1,1,1,1,1,0,0,20260105,20261231\n"
)
STOP_COUNT = 400
STOP_TIME_COUNT = 120

ZIP_ERROR = "Zip archive error: "
INVALID = ZIP_ERROR + "invalid Zip archive: "
UNSUPPORTED = ZIP_ERROR + "unsupported Zip archive: "
ROOT = Path(__file__).resolve().parent.parent


# --- Building archives -------------------------------------------------------------------------


def zipfile_archive(method, names=FEED, **extra_files):
    """An archive written by Python's zipfile with one compression method for every entry."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, text in {**names, **extra_files}.items():
            z.writestr(name, text)
    return buf.getvalue()


def raw_archive(entries):
    """An archive built field by field: (name, method, payload, crc, size, flags) per entry."""
    out, directory = bytearray(), bytearray()
    for name, method, payload, crc, size, flags in entries:
        offset, name = len(out), name.encode()
        head = struct.pack("<HHHHHIIIHH", 63, flags, method, 0, 0x21, crc, len(payload), size, len(name), 0)
        out += b"PK\x03\x04" + head + name + payload
        directory += b"PK\x01\x02" + struct.pack("<H", 63) + head + struct.pack("<HHHII", 0, 0, 0, 0, offset) + name
    end = struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(directory), len(out), 0)
    return bytes(out + directory + b"PK\x05\x06" + end)


def feed_with_payloads(method, compress, flags=0):
    data = {n: t.encode() for n, t in FEED.items()}
    return raw_archive([(n, method, compress(d), zlib.crc32(d), len(d), flags) for n, d in data.items()])


def zstd_frame(data):
    """A Zstandard frame of raw (uncompressed) blocks: valid input for any Zstandard decoder."""
    out = bytearray(b"\x28\xb5\x2f\xfd\xa0" + struct.pack("<I", len(data)))
    chunks = [data[i : i + (1 << 17)] for i in range(0, len(data), 1 << 17)] or [b""]
    for k, chunk in enumerate(chunks):
        out += (int(k == len(chunks) - 1) | len(chunk) << 3).to_bytes(3, "little") + chunk
    return bytes(out)


def zstd_compress(data):
    try:
        import zstandard
    except ImportError:
        return zstd_frame(data)
    return zstandard.ZstdCompressor().compress(data)


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def central_records(data):
    """Offsets of the central directory records, by entry name."""
    found, pos = {}, data.find(b"PK\x01\x02")
    while pos >= 0:
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        found[data[pos + 46 : pos + 46 + name_len].decode()] = pos
        pos = data.find(b"PK\x01\x02", pos + 4)
    return found


def local_header(data, name):
    return struct.unpack_from("<I", data, central_records(data)[name] + 42)[0]


def data_start(data, name):
    offset = local_header(data, name)
    name_len, extra_len = struct.unpack_from("<HH", data, offset + 26)
    return offset + 30 + name_len + extra_len


def patched(data, name, field_offset, fmt, value, local_field=None):
    """Overwrites a field of the entry's central record (and of its local header if given)."""
    b = bytearray(data)
    struct.pack_into(fmt, b, central_records(data)[name] + field_offset, value)
    if local_field is not None:
        struct.pack_into(fmt, b, local_header(data, name) + local_field, value)
    return bytes(b)


def flip_byte(data, name, at):
    b = bytearray(data)
    b[data_start(data, name) + at] ^= 0x55
    return bytes(b)


def encrypted(data, name):
    flags = struct.unpack_from("<H", data, central_records(data)[name] + 8)[0]
    return patched(data, name, 8, "<H", flags | 1, local_field=6)


def with_size(data, name, size):
    return patched(data, name, 24, "<I", size)


def lzma_dictionary(size):
    """LZMA entries whose properties ask for a dictionary of `size` bytes and whose declared
    size is as large, so that clamping the dictionary to the content does not help."""
    data = {n: t.encode() for n, t in FEED.items()}

    def payload(d):
        raw = lzma.compress(d, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1}])
        return struct.pack("<BBHBI", 9, 4, 5, 0x5D, size) + raw

    return raw_archive([(n, 14, payload(d), zlib.crc32(d), 0xFFFFFFF0, 2) for n, d in data.items()])


def xz_dictionary(code):
    """XZ entries whose block header asks for the LZMA2 dictionary of `code` (40: 4 GiB, 28: 64 MiB)."""

    def payload(d):
        b = bytearray(lzma.compress(d, format=lzma.FORMAT_XZ, check=lzma.CHECK_NONE))
        size = (b[12] + 1) * 4  # the block header follows the 12-byte stream header
        at = b.index(b"\x21\x01", 12) + 2
        b[at] = code
        struct.pack_into("<I", b, 12 + size - 4, zlib.crc32(b[12:12 + size - 4]))
        return bytes(b)

    return feed_with_payloads(95, payload)


def zip64_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in FEED.items():
            with z.open(name, "w", force_zip64=True) as f:
                f.write(text.encode())
    return buf.getvalue()


def with_comment(data, comment):
    return data[:-2] + struct.pack("<H", len(comment)) + comment


def overlapping(data):
    # agency.txt's recorded compressed size runs into the next entry's local header.
    return patched(data, "agency.txt", 20, "<I", local_header(data, "stops.txt") + 10)


def zip_bomb(declared):
    zeros = b"\0" * (16 << 20)
    payload = raw_deflate(zeros)
    return raw_archive([(n, 8, payload, zlib.crc32(zeros), declared, 0) for n in FEED])


LONG_STOP_TIMES = 200_000


@functools.cache
def long_stop_times():
    """Stop times that inflate to megabytes from a Deflate stream cut after its last full block:
    the text, and the stream without a final block."""
    rng = random.Random(7)
    text = FEED["stop_times.txt"] + "".join(
        f"T{rng.randint(1, 2)},{rng.randint(5, 23):02d}:{rng.randint(0, 59):02d}:00,"
        f"{rng.randint(5, 23):02d}:{rng.randint(0, 59):02d}:00,S{rng.randrange(400):04d},{i}\n"
        for i in range(120, LONG_STOP_TIMES))
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return text.encode(), c.compress(text.encode()) + c.flush(zlib.Z_SYNC_FLUSH)


def long_deflate_entry(tail):
    """A feed whose stop_times.txt is read and inflated in many pieces, its stream ending in
    `tail`."""
    text, cut = long_stop_times()
    data = {n: t.encode() for n, t in FEED.items()} | {"stop_times.txt": text}
    payloads = {n: raw_deflate(d) for n, d in data.items()} | {"stop_times.txt": cut + tail}
    return raw_archive([(n, 8, payloads[n], zlib.crc32(d), len(d), 0) for n, d in data.items()])


DEFLATED = zipfile_archive(zipfile.ZIP_DEFLATED)
STORED = zipfile_archive(zipfile.ZIP_STORED)

LOADS = "loads"

CASES = [
    # Compression methods.
    ("stored", lambda: STORED, LOADS),
    ("deflate", lambda: DEFLATED, LOADS),
    ("bzip2", lambda: zipfile_archive(zipfile.ZIP_BZIP2), LOADS),
    ("lzma", lambda: zipfile_archive(zipfile.ZIP_LZMA), LOADS),
    ("xz", lambda: feed_with_payloads(95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ)), LOADS),
    ("zstd", lambda: feed_with_payloads(93, zstd_compress), LOADS),
    ("zstd_two_frames", lambda: feed_with_payloads(93, lambda d: zstd_frame(d[:50]) + zstd_frame(d[50:])), LOADS),
    # An empty entry read from a file gives the decoder no input bytes at all.
    ("stored_empty_entry", lambda: zipfile_archive(zipfile.ZIP_STORED, **{"calendar_dates.txt": ""}), LOADS),
    # Archive structure.
    ("zip64", zip64_archive, LOADS),
    ("prepended_stub", lambda: b"#!/bin/sh\nexit 0\n" * 20 + DEFLATED, LOADS),
    # The real end record is the one whose comment reaches the end of the archive.
    ("comment_holding_end_signature", lambda: with_comment(DEFLATED, b"PK\x05\x06" + b"\0" * 18 + b"..."), LOADS),
    ("files_in_folder", lambda: zipfile_archive(zipfile.ZIP_DEFLATED, {f"feed/{n}": t for n, t in FEED.items()}),
     "Missing required field: agency.txt"),
    ("zero_bytes", lambda: b"", INVALID + "empty archive"),
    ("not_a_zip", lambda: FEED["stops.txt"].encode(), "Zip archive error: not a ZIP archive"),
    ("truncated_half", lambda: DEFLATED[: len(DEFLATED) // 2], INVALID + "end of central directory record not found"),
    ("truncated_end_record", lambda: DEFLATED[:-5], INVALID + "end of central directory record not found"),
    ("directory_offset_past_end", lambda: DEFLATED[:-6] + struct.pack("<IH", 0x7FFFFFF0, 0),
     INVALID + "central directory offset past its end"),
    ("local_header_past_end", lambda: patched(DEFLATED, "trips.txt", 42, "<I", 0x7FFFFFF0),
     INVALID + "bad local header offset of entry trips.txt"),
    ("overlapping_entries", lambda: overlapping(STORED), INVALID + "entry agency.txt overlaps"),
    # Entries that cannot be read.
    ("encrypted_required", lambda: encrypted(DEFLATED, "stops.txt"), "Missing required field: stops.txt"),
    ("encrypted_optional", lambda: encrypted(zipfile_archive(zipfile.ZIP_DEFLATED, **{"calendar.txt": CALENDAR}),
                                             "calendar.txt"), UNSUPPORTED + "encrypted entry calendar.txt"),
    ("unknown_method", lambda: patched(DEFLATED, "routes.txt", 10, "<H", 99, local_field=8),
     "Missing required field: routes.txt"),
    # Damaged content.
    ("corrupt_stored_byte", lambda: flip_byte(STORED, "stops.txt", 100),
     INVALID + "CRC-32 mismatch in entry stops.txt"),
    ("corrupt_deflate_byte", lambda: flip_byte(DEFLATED, "stops.txt", 100), INVALID + "corrupt Deflate data"),
    ("corrupt_bzip2_byte", lambda: flip_byte(zipfile_archive(zipfile.ZIP_BZIP2), "stops.txt", 100),
     INVALID + "corrupt BZIP2 data"),
    ("corrupt_lzma_byte", lambda: flip_byte(zipfile_archive(zipfile.ZIP_LZMA), "stops.txt", 100),
     INVALID + "corrupt LZMA data"),
    # A final block of the reserved type 3, megabytes into the entry.
    ("corrupt_deflate_block_far_in", lambda: long_deflate_entry(b"\x07"),
     INVALID + "corrupt Deflate data in entry stop_times.txt"),
    ("truncated_deflate_stream", lambda: long_deflate_entry(b""),
     INVALID + "truncated Deflate data in entry stop_times.txt"),
    ("wrong_crc", lambda: patched(DEFLATED, "agency.txt", 16, "<I", 0x12345678), INVALID + "CRC-32 mismatch"),
    ("truncated_xz_stream", lambda: feed_with_payloads(95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ)[:-20]),
     INVALID + "truncated XZ data in entry agency.txt"),
    # Sizes that lie.
    ("size_larger_than_content", lambda: with_size(DEFLATED, "stops.txt", len(FEED["stops.txt"]) + 1),
     INVALID + "entry stops.txt holds less data"),
    ("size_smaller_than_content", lambda: with_size(DEFLATED, "stops.txt", 100),
     INVALID + "entry stops.txt holds more data"),
    ("stored_size_mismatch", lambda: with_size(STORED, "stops.txt", 100), INVALID + "size mismatch"),
    ("deflate_size_beyond_any_expansion", lambda: with_size(DEFLATED, "agency.txt", 0xFFFFFFF0),
     INVALID + "entry agency.txt declares 4294967280 bytes"),
    ("bzip2_size_huge", lambda: with_size(zipfile_archive(zipfile.ZIP_BZIP2), "stops.txt", 0xFFFFFFF0),
     INVALID + "entry stops.txt holds less data"),
    ("zip_bomb_declaring_little", lambda: zip_bomb(1000), INVALID + "entry agency.txt holds more data"),
    # Dictionaries a decoder would have to reserve up front, whatever the entry holds.
    ("lzma_dictionary_2_gib", lambda: lzma_dictionary(2 << 30),
     UNSUPPORTED + "entry agency.txt needs more than 256 MiB to decompress"),
    ("xz_dictionary_4_gib", lambda: xz_dictionary(40),
     UNSUPPORTED + "entry agency.txt needs more than 256 MiB to decompress"),
    ("xz_dictionary_64_mib", lambda: xz_dictionary(28), LOADS),
]


@pytest.mark.parametrize("source", ["bytes", "file"])
@pytest.mark.parametrize("build, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_archive_cases(build, expected, source, tmp_path):
    data = build()

    def load():
        if source == "bytes":
            return GtfsFeed.from_bytes(data)
        path = tmp_path / "feed.zip"
        path.write_bytes(data)
        return GtfsFeed.from_zip(str(path))

    if expected == LOADS:
        feed = load()
        assert (feed.stop_count, feed.stop_time_count) == (STOP_COUNT, STOP_TIME_COUNT)
        assert feed.stops[399].id == "S0399"
    else:
        with pytest.raises(OSError) as err:
            load()
        assert str(err.value).startswith(expected)


# --- Forged fields -----------------------------------------------------------------------------
# Each field of the central directory, the local headers and the end record, set to values that
# point outside the archive, into other entries or nowhere. Whatever the value, reading gives the
# feed unchanged or a clean archive error, the same from bytes and from a file.

CENTRAL_FIELDS = {"compressed_size": (20, "<I"), "size": (24, "<I"), "offset": (42, "<I"),
                  "name_length": (28, "<H"), "extra_length": (30, "<H"), "comment_length": (32, "<H")}
LOCAL_FIELDS = {"compressed_size": (18, "<I"), "size": (22, "<I"), "name_length": (26, "<H"),
                "extra_length": (28, "<H")}
END_FIELDS = {"entries_on_disk": (8, "<H"), "entries": (10, "<H"), "directory_size": (12, "<I"),
              "directory_offset": (16, "<I"), "comment_length": (20, "<H")}
WORD_VALUES = (0, 1, 200, 0x7FFFFFF0, 0xFFFFFFF0, 0xFFFFFFFF)
HALF_VALUES = (0, 1, 0xFFFF)


def mutated(data, changes):
    """Applies (where, name, field, value) changes; `where` is central, local or end."""
    b = bytearray(data)
    for where, name, field, value in changes:
        if where == "central":
            at, fmt = CENTRAL_FIELDS[field]
            at += central_records(data)[name]
        elif where == "local":
            at, fmt = LOCAL_FIELDS[field]
            at += local_header(data, name)
        else:
            at, fmt = END_FIELDS[field]
            at += data.rfind(b"PK\x05\x06")
        struct.pack_into(fmt, b, at, value)
    return bytes(b)


def field_mutations():
    for name in ("agency.txt", "stop_times.txt"):
        for field, (_, fmt) in CENTRAL_FIELDS.items():
            for v in WORD_VALUES if fmt == "<I" else HALF_VALUES:
                yield f"central-{name}-{field}-{v:#x}", [("central", name, field, v)]
        for field, (_, fmt) in LOCAL_FIELDS.items():
            for v in WORD_VALUES if fmt == "<I" else HALF_VALUES:
                yield f"local-{name}-{field}-{v:#x}", [("local", name, field, v)]
    for field, (_, fmt) in END_FIELDS.items():
        for v in WORD_VALUES if fmt == "<I" else HALF_VALUES:
            yield f"end-{field}-{v:#x}", [("end", None, field, v)]
    # A forged offset far past the directory used to widen the space of the entry before it, so
    # that entry's forged size let the read run past the end of the archive.
    for size in (200, 0x7FFFFFF0):
        yield f"offset-widens-previous-entry-{size:#x}", [
            ("central", "stop_times.txt", "offset", 0xFFFFFFF0), ("central", "trips.txt", "compressed_size", size),
            ("central", "trips.txt", "size", size)]


MUTATIONS = list(field_mutations())


@pytest.mark.parametrize("changes", [m[1] for m in MUTATIONS], ids=[m[0] for m in MUTATIONS])
def test_forged_fields_give_a_clean_archive_error(changes, tmp_path):
    for archive in (STORED, DEFLATED):
        data = mutated(archive, changes)
        path = tmp_path / "feed.zip"
        path.write_bytes(data)
        outcomes = []
        for load in (lambda: GtfsFeed.from_bytes(data), lambda: GtfsFeed.from_zip(str(path))):
            try:
                feed = load()
                outcomes.append((feed.stop_count, feed.stop_time_count, feed.stops[399].id))
            except OSError as err:
                assert str(err).startswith(ZIP_ERROR), str(err)
                outcomes.append(str(err))
        assert outcomes[0] == outcomes[1]
        if outcomes[0] != (STOP_COUNT, STOP_TIME_COUNT, "S0399"):
            assert isinstance(outcomes[0], str)
        if changes[0][2] == "offset" and changes[0][3] == 0xFFFFFFF0:
            assert outcomes[0].startswith(INVALID), outcomes[0]


# --- Bombs and blank lines ---------------------------------------------------------------------
# Entries are decompressed in pieces into the parser, so what an entry declares or holds does not
# decide the memory used: a file of one endless record fails once the record bound is read.

BOMB_DECLARED = 0xFFFFFFFE
BOMB_ERROR = ("CSV parsing error: CSV error: record 0 (line: 1, byte: 0): record longer than "
              "8388608 bytes")


def zstd_rle_zeros(size):
    """A Zstandard frame of `size` zero bytes in run-length blocks: a few bytes per 128 KiB."""
    # Magic number, a frame header without content size or checksum, a window of 1 MiB.
    out = bytearray(b"\x28\xb5\x2f\xfd\x00\x50")
    block = 128 << 10
    for k in range(0, size, block):
        n = min(block, size - k)
        last = int(k + block >= size)
        out += (last | 1 << 1 | n << 3).to_bytes(3, "little") + b"\0"
    return bytes(out)


def bomb(method, payload, crc, declared=BOMB_DECLARED):
    return raw_archive([(n, method, payload, crc, declared, 0) for n in FEED])


@pytest.fixture(scope="module")
def bombs(tmp_path_factory):
    zeros = b"\0" * (48 << 20)
    crc = zlib.crc32(zeros)
    archives = {
        # Deflate cannot claim more than 1032 times its compressed size.
        "deflate": bomb(8, raw_deflate(zeros), crc, len(zeros)),
        "bzip2": bomb(12, bz2.compress(zeros, 1), crc),
        "xz": bomb(95, lzma.compress(zeros, format=lzma.FORMAT_XZ, preset=0), crc),
        # Four real GiB of zeros.
        "zstd": bomb(93, zstd_rle_zeros(BOMB_DECLARED), 0),
    }
    folder = tmp_path_factory.mktemp("bombs")
    for name, data in archives.items():
        (folder / f"{name}.zip").write_bytes(data)
    return folder


MEASURE_SCRIPT = """
import json, resource, sys
from velora_parser import GtfsFeed
calls = {"bytes": lambda p: GtfsFeed.from_bytes(open(p, "rb").read()), "zip": GtfsFeed.from_zip}
warm, cases = json.loads(sys.argv[1])
calls["zip"](warm)
out = []
for call, path in cases:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        feed = calls[call](path)
        result = [feed.stop_count, feed.stop_time_count]
    except OSError as err:
        result = str(err)
    out.append([result, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before])
print(json.dumps(out))
"""


# Under the sanitizers freed memory is held in quarantine, so peak sizes say nothing there.
SANITIZED = os.environ.get("VELORA_SANITIZE") == "1"


def measured(warm, cases):
    """(result, growth of the peak resident size in KiB) of each call, in a fresh process."""
    result = subprocess.run([sys.executable, "-c", MEASURE_SCRIPT, json.dumps([str(warm), cases])],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("method", ["deflate", "bzip2", "xz", "zstd"])
def test_bombs_fail_at_their_first_record_in_bounded_memory(bombs, method, tmp_path):
    warm = tmp_path / "warm.zip"
    warm.write_bytes(DEFLATED)
    path = str(bombs / f"{method}.zip")
    for result, growth in measured(warm, [["bytes", path], ["zip", path]]):
        assert result == BOMB_ERROR
        # The record bound and one piece of input; the whole content would be 48 MiB or more.
        assert SANITIZED or growth < 32 << 10


def test_blank_lines_reserve_nothing(tmp_path):
    # A header and 5e8 blank lines: about 0.5 MB of Deflate. Reserving a record per line would
    # ask for 28 GB.
    text = FEED["stop_times.txt"].splitlines(keepends=True)[0].encode()
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    crc, payload, lines = zlib.crc32(text), [c.compress(text)], b"\n" * (10 << 20)
    for _ in range(50):
        payload.append(c.compress(lines))
        crc = zlib.crc32(lines, crc)
    payload.append(c.flush())
    entries = [(n, 0, t.encode(), zlib.crc32(t.encode()), len(t), 0) for n, t in FEED.items() if n != "stop_times.txt"]
    size = len(text) + 50 * len(lines)
    path = tmp_path / "blank.zip"
    path.write_bytes(raw_archive(entries + [("stop_times.txt", 8, b"".join(payload), crc, size, 0)]))
    for result, growth in measured(path, [["zip", str(path)], ["bytes", str(path)]]):
        assert result == [STOP_COUNT, 0]
        assert SANITIZED or growth < 32 << 10


@pytest.mark.parametrize("source", ["bytes", "file"])
def test_long_deflate_entry_inflated_in_pieces(source, tmp_path):
    # An empty final block (fixed codes, end of block) completes the stream.
    data = long_deflate_entry(b"\x03\x00")
    (tmp_path / "feed.zip").write_bytes(data)
    feed = GtfsFeed.from_bytes(data) if source == "bytes" else GtfsFeed.from_zip(str(tmp_path / "feed.zip"))
    last = long_stop_times()[0].decode().splitlines()[-1].split(",")
    assert feed.stop_time_count == LONG_STOP_TIMES
    st = feed.stop_times[-1]
    assert (st.trip_id, st.stop_id, st.stop_sequence) == (last[0], last[3], int(last[4]))


def test_last_of_duplicate_names_wins():
    other = FEED["agency.txt"].encode().replace(b"Riverside Buses", b"Other Buses")
    entries = [(n, 0, t.encode(), zlib.crc32(t.encode()), len(t), 0) for n, t in FEED.items()]
    archive = raw_archive(entries[:1] + [("agency.txt", 0, other, zlib.crc32(other), len(other), 0)] + entries[1:])
    assert GtfsFeed.from_bytes(archive).agencies[0].name == "Other Buses"


# --- Writing -----------------------------------------------------------------------------------


def test_written_archive_is_read_by_zipfile(tmp_path):
    feed = GtfsFeed.from_bytes(zipfile_archive(zipfile.ZIP_DEFLATED, **{"calendar.txt": CALENDAR}))
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    data = feed.to_bytes()
    after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    feed.to_path(str(tmp_path))

    z = zipfile.ZipFile(io.BytesIO(data))
    assert z.testzip() is None
    assert z.namelist() == [*FEED, "calendar.txt"]
    for info in z.infolist():
        assert info.compress_type == zipfile.ZIP_DEFLATED
        assert (info.extra, info.comment, info.flag_bits & 1) == (b"", b"", 0)
        # DOS times have two-second resolution.
        stamp = datetime.datetime(*info.date_time)
        assert before - datetime.timedelta(seconds=2) <= stamp <= after
        assert z.read(info) == (tmp_path / info.filename).read_bytes()
    again = zipfile.ZipFile(io.BytesIO(GtfsFeed.from_bytes(data).to_bytes()))
    assert [again.read(n) for n in again.namelist()] == [z.read(n) for n in z.namelist()]


def test_native_zip_checks(tmp_path, build_native):
    exe = build_native("zip_checks", ["core", "io/zip_archive.cpp", "io/zip_decode.cpp", "io/zip_writer.cpp", "io/file.cpp"], libs=native_build.ZIP_LIBS)
    stored = tmp_path / "stored.zip"
    stored.write_bytes(STORED)
    result = subprocess.run([str(exe), str(stored), str(tmp_path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
    many = zipfile.ZipFile(tmp_path / "many.zip")
    assert many.testzip() is None
    assert len(many.namelist()) == 70000 and many.read("f69999.txt") == b"69999"
    # Entries compressed in pieces on several threads, each piece's stream joined to the next:
    # zipfile and unzip must read them as single Deflate streams with the combined CRC-32.
    expected = {n: (tmp_path / f"{n}.expected").read_bytes() for n in ("whole", "parts")}
    assert len(expected["whole"]) > 2 * 4 * 2**20
    for level in ("small", "fast"):
        path = tmp_path / f"pieces_{level}.zip"
        with zipfile.ZipFile(path) as z:
            assert z.testzip() is None
            assert z.namelist() == ["whole.txt", "parts.txt", "late.txt"]
            assert [z.read(f"{n}.txt") for n in ("whole", "parts")] == [expected["whole"], expected["parts"]]
            assert z.read("late.txt") == b""
        if shutil.which("unzip"):
            tested = subprocess.run(["unzip", "-t", str(path)], capture_output=True, text=True)
            assert tested.returncode == 0 and "No errors detected" in tested.stdout, tested.stdout


def mixed_content(rng: random.Random, size: int) -> bytes:
    """Bytes of changing kinds, so that the blocks of one piece switch between stored, fixed and
    dynamic Huffman codes and matches run up to piece boundaries."""
    out, total = [], 0
    while total < size:
        n = rng.randrange(1, 400_000)
        kind = rng.randrange(5)
        if kind == 0:
            part = rng.randbytes(n)  # incompressible
        elif kind == 1:
            part = bytes([rng.randrange(256)]) * n  # one long run
        elif kind == 2:
            part = "".join(f"T{rng.randrange(99)},08:{rng.randrange(60):02d}:00,S{rng.randrange(999)},{rng.randrange(40)}\n"
                           for _ in range(n // 24 + 1)).encode()
        elif kind == 3:
            part = bytes(rng.choices(b"ACGT", k=n))  # few literals
        else:
            part = rng.randbytes(rng.randrange(1, 64)) * (n // 32 + 1)  # short repeats
        out.append(part)
        total += len(part)
    return b"".join(out)[:size]


@pytest.mark.parametrize("seed", range(3))
def test_large_member_written_in_pieces_reads_back_by_zipfile(tmp_path, seed):
    # A member kept byte for byte, several compression pieces long: the joined stream must inflate
    # to the same bytes with the archive's CRC-32, whatever the pieces hold at their ends.
    rng = random.Random(seed)
    content = mixed_content(rng, 9 * 2**20 + rng.randrange(2**20))
    folder = tmp_path / "feed"
    folder.mkdir()
    for name, text in {**FEED, "calendar.txt": CALENDAR}.items():
        (folder / name).write_text(text)
    (folder / "extra.txt").write_bytes(content)
    with zipfile.ZipFile(io.BytesIO(GtfsFeed.from_path(str(folder)).to_bytes())) as z:
        assert z.testzip() is None
        assert z.read("extra.txt") == content
