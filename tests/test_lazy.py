"""The lazy GTFS feed: opening rules, quick counts, per-file caches, materialize, LazyGtfsFeed."""

import inspect
import io
import os
import pathlib
import shutil
import struct
import subprocess
import threading
import zipfile
import zlib

import pytest

import native_build

from velora_parser._core import GtfsFeed, LazyGtfsFeed

REQUIRED = ["agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt"]

FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Metro,https://m.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,First,51.5,-0.1\nS2,Second,51.6,-0.2\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A1,2,700\n",
    "trips.txt": "route_id,service_id,trip_id,shape_id\nR1,WK,T1,SH1\nR2,WK,T2,SH2\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,S2,2\nT2,25:10:00,25:10:00,S2,1\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WK,1,1,1,1,1,0,0,20240101,20241231\n",
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20241225,2\n",
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
    "SH2,52,1,2\nSH1,51,0,3\nSH2,52.1,1.1,1\nSH1,51.1,0.1,1\n",
}
LISTS = ["agencies", "stops", "routes", "trips", "stop_times", "calendars", "calendar_dates", "shapes"]
COUNTS = ["agency_count", "stop_count", "route_count", "trip_count", "stop_time_count",
          "calendar_count", "calendar_date_count", "shape_count"]


def write_dir(root, files):
    root.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text, newline="")
    return root


def zip_bytes(files, folder=""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(folder + name, text)
    return buf.getvalue()


def without(*names, **changed):
    files = {n: t for n, t in FEED.items() if n not in names}
    files.update({k.replace("__", "."): v for k, v in changed.items()})
    return files


def fields(obj):
    """Every public property of a model object, for comparing records."""
    return {k: getattr(obj, k) for k in dir(obj) if not k.startswith("_")}


def same_records(a, b):
    return [fields(x) for x in a] == [fields(x) for x in b]


@pytest.fixture
def feed_dir(tmp_path):
    return write_dir(tmp_path / "feed", FEED)


# ---- Opening -------------------------------------------------------------------------------------

OPENING = [
    ("complete", FEED, None),
    ("only_calendar_dates", without("calendar.txt", "shapes.txt"), None),
    ("only_calendar", without("calendar_dates.txt"), None),
    ("no_agency", without("agency.txt"), "Missing required field: agency.txt"),
    ("no_agency_no_stops", without("agency.txt", "stops.txt"), "Missing required field: agency.txt"),
    ("no_trips", without("trips.txt"), "Missing required field: trips.txt"),
    ("no_stop_times_no_calendars", without("stop_times.txt", "calendar.txt", "calendar_dates.txt"),
     "Missing required field: stop_times.txt"),
    ("no_calendars", without("calendar.txt", "calendar_dates.txt"),
     "Missing required field: calendar.txt or calendar_dates.txt"),
]


@pytest.mark.parametrize("source", ["path", "zip", "bytes"])
@pytest.mark.parametrize("name,files,message", OPENING, ids=[c[0] for c in OPENING])
def test_opening_rules(tmp_path, source, name, files, message):
    if source == "path":
        open_ = lambda: LazyGtfsFeed.from_path(str(write_dir(tmp_path / "feed", files)))
    elif source == "zip":
        (tmp_path / "feed.zip").write_bytes(zip_bytes(files))
        open_ = lambda: LazyGtfsFeed.from_zip(str(tmp_path / "feed.zip"))
    else:
        open_ = lambda: LazyGtfsFeed.from_bytes(zip_bytes(files))
    if message:
        with pytest.raises(OSError) as e:
            open_()
        assert e.value.args == (message,)
        return
    feed = open_()
    assert feed.stop_count == 2
    # Optional files absent at opening give empty lists and zero counts.
    for lst, count, fname in [("calendars", "calendar_count", "calendar.txt"),
                              ("calendar_dates", "calendar_date_count", "calendar_dates.txt"),
                              ("shapes", "shape_count", "shapes.txt")]:
        if fname not in files:
            assert getattr(feed, lst) == [] and getattr(feed, count) == 0


@pytest.mark.parametrize(
    "make,message",
    [
        pytest.param(lambda p: p / "nowhere", "I/O error: folder {p}/nowhere does not exist", id="missing_dir"),
        pytest.param(lambda p: (p / "file.txt").write_text("x") and p / "file.txt",
                     "I/O error: {p}/file.txt is a file, not a folder", id="a_file"),
    ],
)
def test_opening_a_path_that_is_no_feed(tmp_path, make, message):
    with pytest.raises(OSError) as e:
        LazyGtfsFeed.from_path(str(make(tmp_path)))
    assert e.value.args == (message.format(p=tmp_path),)


@pytest.mark.parametrize(
    "call,prefix",
    [
        pytest.param(lambda p: LazyGtfsFeed.from_bytes(b""), "Zip archive error: ", id="empty_bytes"),
        pytest.param(lambda p: LazyGtfsFeed.from_bytes(b"not a zip archive at all"), "Zip archive error: ",
                     id="not_zip"),
        pytest.param(lambda p: LazyGtfsFeed.from_zip(str(p / "missing.zip")), "I/O error: ", id="missing_zip"),
        pytest.param(lambda p: LazyGtfsFeed.from_zip(str(p)), "I/O error: ", id="zip_is_a_dir"),
        # The files of an archive are the entries at its root, as for GtfsFeed.
        pytest.param(lambda p: LazyGtfsFeed.from_bytes(zip_bytes(FEED, folder="feed/")),
                     "Missing required field: agency.txt", id="files_in_a_folder"),
    ],
)
def test_opening_failures(tmp_path, call, prefix):
    with pytest.raises(OSError) as e:
        call(tmp_path)
    assert str(e.value).startswith(prefix)
    if "folder" in prefix:
        with pytest.raises(OSError, match=prefix):
            GtfsFeed.from_bytes(zip_bytes(FEED, folder="feed/"))


def test_optional_file_that_is_a_directory_counts_present(tmp_path):
    root = write_dir(tmp_path / "feed", without("calendar_dates.txt"))
    (root / "calendar_dates.txt").mkdir()
    feed = LazyGtfsFeed.from_path(str(root))
    with pytest.raises(OSError, match="^I/O error: "):
        feed.calendar_dates
    with pytest.raises(OSError, match="^I/O error: "):
        feed.calendar_date_count


def test_opening_reads_no_csv_data(tmp_path):
    # Files that would fail any parse: opening succeeds all the same.
    broken = {n: "\xff\xfe garbage \"\n" for n in FEED}
    root = write_dir(tmp_path / "feed", broken)
    LazyGtfsFeed.from_path(str(root))
    LazyGtfsFeed.from_bytes(zip_bytes(broken))


# ---- Counts and parses -----------------------------------------------------------------------------

COUNT_CASES = [
    ("blank_lines_and_quoted_line_break",
     'stop_id,stop_name\nS1,One\n\nS2,"Two\nlines"\n\n\nS3,Three\n', 3, 3),
    ("crlf_and_no_final_line_break", "stop_id,stop_name\r\nS1,One\r\nS2,Two", 2, 2),
    ("header_only", "stop_id,stop_name\n", 0, 0),
    ("empty_file", "", 0, 0),
    ("byte_order_mark", "\ufeffstop_id,stop_name\nS1,One\n", 1, 1),
    ("one_field_too_many", "stop_id,stop_name\nS1,One\nS2,Two,extra\nS3,Three\n", 3,
     "CSV parsing error: CSV error: record 2 (line: 3, byte: 25): found record with 3 fields, "
     "but the previous record has 2 fields"),
    ("invalid_utf8", b"stop_id,stop_name\nS1,On\xffe\n", 1, "CSV parsing error: "),
    ("bad_number", "stop_id,stop_lat\nS1,north\n", 1, "CSV parsing error: "),
]


@pytest.mark.parametrize("source", ["path", "bytes"])
@pytest.mark.parametrize("name,text,count,parsed", COUNT_CASES, ids=[c[0] for c in COUNT_CASES])
def test_count_against_parse(tmp_path, source, name, text, count, parsed):
    files = dict(FEED)
    files["stops.txt"] = text
    if source == "path":
        root = write_dir(tmp_path / "feed", {k: v for k, v in files.items() if k != "stops.txt"})
        (root / "stops.txt").write_bytes(text if isinstance(text, bytes) else text.encode())
        feed = LazyGtfsFeed.from_path(str(root))
    else:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for n, t in files.items():
                z.writestr(n, t)
        feed = LazyGtfsFeed.from_bytes(buf.getvalue())
    assert feed.stop_count == count
    if isinstance(parsed, int):
        assert len(feed.stops) == parsed == feed.stop_count
    else:
        with pytest.raises(OSError) as e:
            feed.stops
        assert str(e.value).startswith(parsed)
        # The failed parse kept nothing: the count still reads the file.
        assert feed.stop_count == count


def test_failed_parse_keeps_nothing(feed_dir):
    stops = feed_dir / "stops.txt"
    good = stops.read_text()
    stops.write_text(good + "S3,Third,north\n")
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    with pytest.raises(OSError, match="^CSV parsing error: "):
        feed.stops
    assert feed.stop_count == 3
    stops.write_text(good)
    assert feed.stop_count == 2
    assert [s.id for s in feed.stops] == ["S1", "S2"]


def test_parsed_files_survive_deletion(feed_dir):
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    stops = feed.stops
    assert feed.shape_count == 2  # parses shapes.txt
    for name in ("stops.txt", "shapes.txt"):
        os.remove(feed_dir / name)
    assert feed.stop_count == 2 and feed.stops is stops
    assert feed.shape_count == 2 and len(feed.shapes) == 2
    # An unparsed file that is gone fails its count and its parse, and nothing else.
    os.remove(feed_dir / "routes.txt")
    for attr in ("route_count", "routes"):
        with pytest.raises(OSError, match="^I/O error: "):
            getattr(feed, attr)
    assert feed.trip_count == 2


def test_files_are_read_at_each_access_until_parsed(feed_dir):
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    with open(feed_dir / "stops.txt", "a") as f:
        f.write("S3,Third,1,2\n")
    assert feed.stop_count == 3
    assert len(feed.stops) == 3
    with open(feed_dir / "stops.txt", "a") as f:
        f.write("S4,Fourth,1,2\n")
    assert feed.stop_count == 3


def test_relative_path_resolved_at_each_access(tmp_path, monkeypatch):
    write_dir(tmp_path / "a" / "feed", FEED)
    write_dir(tmp_path / "b" / "feed", {**FEED, "stops.txt": "stop_id\nX1\nX2\nX3\n"})
    monkeypatch.chdir(tmp_path / "a")
    feed = LazyGtfsFeed.from_path("feed")
    monkeypatch.chdir(tmp_path / "b")
    assert feed.stop_count == 3
    assert [s.id for s in feed.stops] == ["X1", "X2", "X3"]


def test_optional_files_added_or_removed_after_opening(tmp_path):
    root = write_dir(tmp_path / "feed", without("calendar.txt", "shapes.txt"))
    feed = LazyGtfsFeed.from_path(str(root))
    (root / "calendar.txt").write_text(FEED["calendar.txt"])
    assert feed.calendar_count == 0 and feed.calendars == []
    os.remove(root / "calendar_dates.txt")
    with pytest.raises(OSError, match="^I/O error: "):
        feed.calendar_date_count


@pytest.mark.parametrize(
    "name,text,message",
    [
        ("calendar.txt",
         "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
         "WK,1,1,1,1,1,0,0,2024-01-01,20241231\n",
         "Invalid date format: 2024-01-01"),
        # The earliest fault in file order wins, a conversion fault before a CSV fault included.
        ("calendar_dates.txt",
         "service_id,date,exception_type\nWK,20240101,3\nWK,20240102,1,extra\n",
         "Invalid data: Invalid exception_type: 3"),
    ],
)
def test_conversion_faults(tmp_path, name, text, message):
    root = write_dir(tmp_path / "feed", {**FEED, name: text})
    feed = LazyGtfsFeed.from_path(str(root))
    lst, count = {"calendar.txt": ("calendars", "calendar_count"),
                  "calendar_dates.txt": ("calendar_dates", "calendar_date_count")}[name]
    with pytest.raises(OSError) as e:
        getattr(feed, lst)
    assert e.value.args == (message,)
    assert getattr(feed, count) == text.count("\n") - 1


def test_shapes_grouped_like_the_eager_reader(tmp_path):
    rows = ["shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence"]
    for i in range(1000):
        rows.append(f"SH{(i * 7) % 3},{50 + i / 1000},{i / 1000},{(i * 13) % 1000}")
    root = write_dir(tmp_path / "feed", {**FEED, "shapes.txt": "\n".join(rows) + "\n"})
    feed = LazyGtfsFeed.from_path(str(root))
    assert feed.shape_count == 3
    eager = GtfsFeed.from_path(str(root)).shapes
    assert [s.id for s in feed.shapes] == [s.id for s in eager] == ["SH0", "SH1", "SH2"]
    assert [s.points for s in feed.shapes] == [s.points for s in eager]


@pytest.mark.parametrize("source", ["path", "zip"])
def test_lists_and_materialize_equal_the_eager_reader(tmp_path, source):
    root = write_dir(tmp_path / "feed", FEED)
    if source == "path":
        lazy, eager = LazyGtfsFeed.from_path(str(root)), GtfsFeed.from_path(str(root))
    else:
        (tmp_path / "feed.zip").write_bytes(zip_bytes(FEED))
        lazy, eager = LazyGtfsFeed.from_zip(str(tmp_path / "feed.zip")), GtfsFeed.from_zip(str(tmp_path / "feed.zip"))
    made = lazy.materialize()
    assert isinstance(made, GtfsFeed)
    for lst, count in zip(LISTS, COUNTS):
        assert same_records(getattr(lazy, lst), getattr(eager, lst)), lst
        assert same_records(getattr(made, lst), getattr(eager, lst)), lst
        assert getattr(lazy, count) == getattr(eager, count) == getattr(made, count), count
    # Each call gives a new, independent feed, whose lists are not the lazy feed's.
    again = lazy.materialize()
    assert again is not made and again.stops is not made.stops
    assert made.stops is not lazy.stops


def test_materialize_stops_at_the_first_failure(feed_dir):
    (feed_dir / "trips.txt").write_text("route_id,service_id,trip_id\nR1,WK,T1,extra\n")
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    with pytest.raises(OSError) as e:
        feed.materialize()
    assert str(e.value).startswith("CSV parsing error: CSV error: record 1 ")
    # The files parsed before the failure stay parsed: they are not read again.
    for name in ("agency.txt", "stops.txt", "routes.txt"):
        os.remove(feed_dir / name)
    assert (feed.agency_count, feed.stop_count, feed.route_count) == (1, 2, 2)
    assert [s.id for s in feed.stops] == ["S1", "S2"]
    with pytest.raises(OSError, match="^CSV parsing error: "):
        feed.trips


# ---- Archives ------------------------------------------------------------------------------------


def patch_entry(data, name, field, fmt, value):
    """Overwrites a field in the entry's central record and local header (offsets of the central
    record; the local header's are 4 less, except none of the fields used here differ)."""
    b = bytearray(data)
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        nlen = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46: pos + 46 + nlen] == name.encode():
            local = struct.unpack_from("<I", data, pos + 42)[0]
            struct.pack_into(fmt, b, pos + field, value)
            struct.pack_into(fmt, b, local + field - 2, value)
            return bytes(b)
        pos = data.find(b"PK\x01\x02", pos + 4)
    raise KeyError(name)


def bad_crc(data, name):
    b = bytearray(data)
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        nlen = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46: pos + 46 + nlen] == name.encode():
            crc = struct.unpack_from("<I", data, pos + 16)[0]
            local = struct.unpack_from("<I", data, pos + 42)[0]
            struct.pack_into("<I", b, pos + 16, crc ^ 1)
            struct.pack_into("<I", b, local + 14, crc ^ 1)
            return bytes(b)
        pos = data.find(b"PK\x01\x02", pos + 4)
    raise KeyError(name)


@pytest.mark.parametrize(
    "damage,message",
    [
        pytest.param(lambda d: patch_entry(d, "trips.txt", 10, "<H", 99), "Missing required field: trips.txt",
                     id="unknown_method"),
        pytest.param(lambda d: patch_entry(d, "trips.txt", 8, "<H", 1), "Missing required field: trips.txt",
                     id="encrypted"),
        pytest.param(lambda d: bad_crc(d, "trips.txt"), "Zip archive error: ", id="bad_crc"),
    ],
)
def test_damaged_entry(damage, message):
    data = damage(zip_bytes(FEED))
    feed = LazyGtfsFeed.from_bytes(data)
    for attr in ("trip_count", "trips", "materialize"):
        with pytest.raises(OSError) as e:
            a = getattr(feed, attr)
            if callable(a):
                a()
        assert str(e.value).startswith(message)
    assert repr(feed) == "LazyGtfsFeed(agencies~1, stops~2, routes~2, trips~0, stop_times~3)"
    # The rest of the feed stays usable.
    assert [s.id for s in feed.stops] == ["S1", "S2"]
    with pytest.raises(OSError, match=message):
        GtfsFeed.from_bytes(data)


def test_zip_bomb_entry_is_refused_with_bounded_memory():
    # stop_times.txt claims a small size but inflates to far more.
    big = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "T1,,,S1,1\n" * 2_000_000
    data = zip_bytes({**FEED, "stop_times.txt": big})
    pos = data.find(b"PK\x01\x02")
    while data[pos + 46: pos + 46 + 14] != b"stop_times.txt":
        pos = data.find(b"PK\x01\x02", pos + 4)
    b = bytearray(data)
    struct.pack_into("<I", b, pos + 24, 1000)
    struct.pack_into("<I", b, struct.unpack_from("<I", data, pos + 42)[0] + 22, 1000)
    feed = LazyGtfsFeed.from_bytes(bytes(b))
    for attr in ("stop_time_count", "stop_times"):
        with pytest.raises(OSError, match="^Zip archive error: "):
            getattr(feed, attr)


def test_from_bytes_keeps_its_own_copy():
    data = bytearray(zip_bytes(FEED))
    feed = LazyGtfsFeed.from_bytes(bytes(data))
    del data
    assert feed.stop_time_count == 3 and len(feed.stop_times) == 3


# ---- The Python class ------------------------------------------------------------------------------


def test_lists_are_cached_on_the_python_side(feed_dir):
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    stops = feed.stops
    assert feed.stops is stops
    stops.append("mine")
    assert feed.stops[-1] == "mine" and feed.stop_count == 2
    assert feed.materialize().stop_count == 2


def test_threads_share_one_list_and_one_parse(feed_dir):
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    got, start = [], threading.Barrier(8)

    def ask():
        start.wait()
        got.append(feed.stop_times)

    threads = [threading.Thread(target=ask) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 8 and all(x is got[0] for x in got)


def test_repr(tmp_path):
    feed = LazyGtfsFeed.from_path(str(write_dir(tmp_path / "feed", without("shapes.txt"))))
    assert repr(feed) == str(feed) == "LazyGtfsFeed(agencies~1, stops~2, routes~2, trips~2, stop_times~3)"


def test_docstrings_and_signatures():
    assert LazyGtfsFeed.__doc__ == (
        "Python wrapper for lazy-loading GTFS feed.\n\nThis provides fast initial load times by "
        "deferring CSV parsing\nuntil first access.")
    assert LazyGtfsFeed.from_path.__doc__ == (
        "Load a lazy GTFS feed from a directory path.\n\nThis only scans the directory structure - no "
        "CSV parsing happens until\nyou access a specific property like `stops` or `stop_times`.")
    assert LazyGtfsFeed.from_zip.__doc__ == (
        "Load a lazy GTFS feed from a ZIP file.\n\nThis reads the ZIP into memory and scans entries - "
        "no CSV parsing\nhappens until you access a specific property.")
    assert LazyGtfsFeed.from_bytes.__doc__ == "Load a lazy GTFS feed from bytes (ZIP format)."
    assert str(inspect.signature(LazyGtfsFeed.from_bytes)) == "(data)"
    assert str(inspect.signature(LazyGtfsFeed.materialize)) == "(self, /)"
    assert LazyGtfsFeed.materialize.__doc__ == (
        "Materialize the lazy feed into a regular GtfsFeed.\n\nThis parses all files and returns a "
        "fully-loaded GtfsFeed.")
    assert LazyGtfsFeed.stop_time_count.__doc__ == "Number of stop_times (fast, counts CSV rows without full parse)."
    assert LazyGtfsFeed.shape_count.__doc__ == "Number of shapes (requires full parse of shapes.txt)."
    assert LazyGtfsFeed.calendar_dates.__doc__ == "Get all calendar_dates (parses calendar_dates.txt on first access)."


@pytest.mark.parametrize(
    "call,error",
    [
        pytest.param(lambda: LazyGtfsFeed(), TypeError, id="no_constructor"),
        pytest.param(lambda: LazyGtfsFeed.from_bytes(bytearray(b"PK")), TypeError, id="bytearray"),
        pytest.param(lambda: LazyGtfsFeed.from_path(pathlib.Path(".")), TypeError, id="path_object"),
        pytest.param(lambda: LazyGtfsFeed.from_zip(path=None), TypeError, id="none"),
        # Refused before any file is touched, rather than cut short at the NUL.
        pytest.param(lambda: LazyGtfsFeed.from_path("feed\0x"), ValueError, id="nul_in_path"),
        pytest.param(lambda: LazyGtfsFeed.from_zip("feed.zip\0x"), ValueError, id="nul_in_zip_path"),
    ],
)
def test_argument_types(call, error):
    with pytest.raises(error):
        call()


def test_attributes_are_read_only(feed_dir):
    feed = LazyGtfsFeed.from_path(str(feed_dir))
    with pytest.raises(AttributeError):
        feed.stops = []


# ---- Native checks: the engine's own locking, many threads on one feed -----------------------------


def test_native_lazy_checks(tmp_path, build_native):
    exe = build_native("lazy_checks", ["core", "io/csv.cpp", "io/csv_tail.cpp", "io/utf8.cpp", "io/file.cpp", "io/zip_archive.cpp", "io/zip_decode.cpp", "io/zip_writer.cpp", "gtfs/parse.cpp", "gtfs/types.cpp", "gtfs/lazy.cpp", "gtfs/other_files.cpp"],
                        libs=[*native_build.ZIP_LIBS, "-pthread"])
    root = write_dir(tmp_path / "feed", FEED)
    result = subprocess.run([str(exe), str(root)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
