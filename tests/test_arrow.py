"""Tables of records through the Arrow PyCapsule interface: GtfsFeed.table, LazyGtfsFeed.table,
Schedule.table and CsvDocument.table, read by pyarrow, polars, pandas and DuckDB."""

import csv
import datetime
import gc
import io
import os
import pathlib
import zipfile

import pytest

from velora_parser._core import ArrowTable, CsvDocument, GtfsFeed, LazyGtfsFeed, Schedule

pa = pytest.importorskip("pyarrow")
pacsv = pytest.importorskip("pyarrow.csv")

from test_gtfs import CANONICAL, MINIMAL, feed_with, write_dir  # noqa: E402

REAL_FEEDS = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "gtfs"
if not REAL_FEEDS.is_dir():
    REAL_FEEDS = pathlib.Path("/work/shared/data/gtfs")

FILE_OF = {
    "agency": "agency.txt", "stops": "stops.txt", "routes": "routes.txt", "trips": "trips.txt",
    "stop_times": "stop_times.txt", "calendar": "calendar.txt",
    "calendar_dates": "calendar_dates.txt", "shapes": "shapes.txt",
}

# ---- The documented mapping: each column's Arrow type and how the CSV text reads into it --------

DICT = pa.dictionary(pa.int32(), pa.string())
STR = pa.string()


def text(v):  # an optional text: absent when empty
    return v


def required_text(v):  # a required text: empty when the field is empty
    return "" if v is None else v


def real(v):
    return None if v is None else float(v)


def coordinate(v):  # a stop's coordinates: 0.0 when absent
    return 0.0 if v is None else float(v)


def integer(v):
    return None if v is None else int(v)


def code_below(limit, default=None):
    """A code kept when below `limit`, otherwise `default`."""
    return lambda v: default if v is None or int(v) >= limit else int(v)


def route_type(v):
    n = int(v)
    return n if n <= 7 or n in (11, 12) else 3


def direction(v):
    return None if v is None or int(v) not in (0, 1) else int(v)


def timepoint(v):
    return 1 if v is None else int(int(v) != 0)


def weekday(v):
    return int(int(v) == 1)


def seconds(v):
    if v is None:
        return None
    parts = v.split(":")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        return None
    h, m, s = map(int, parts)
    return h * 3600 + m * 60 + s


def date(v):
    return datetime.date(int(v[:4]), int(v[4:6]), int(v[6:8]))


I8, U8, I16, U32, I32, F64, D32 = pa.int8(), pa.uint8(), pa.int16(), pa.uint32(), pa.int32(), pa.float64(), pa.date32()

# table -> [(column, type, reading of the CSV text)], in table order.
MAPPING = {
    "agency": [
        ("agency_id", DICT, text), ("agency_name", STR, required_text), ("agency_url", STR, required_text),
        ("agency_timezone", DICT, required_text), ("agency_lang", DICT, text), ("agency_phone", STR, text),
        ("agency_fare_url", STR, text), ("agency_email", STR, text),
    ],
    "stops": [
        ("stop_id", DICT, required_text), ("stop_code", STR, text), ("stop_name", STR, required_text),
        ("stop_desc", STR, text), ("stop_lat", F64, coordinate), ("stop_lon", F64, coordinate),
        ("zone_id", DICT, text), ("stop_url", STR, text), ("location_type", I8, code_below(5, 0)),
        ("parent_station", DICT, text), ("stop_timezone", DICT, text),
        ("wheelchair_boarding", I8, code_below(3)), ("platform_code", DICT, text),
        ("atco_code", STR, None), ("naptan_code", STR, None),
    ],
    "routes": [
        ("route_id", DICT, required_text), ("agency_id", DICT, text), ("route_short_name", STR, text),
        ("route_long_name", STR, text), ("route_desc", STR, text), ("route_type", I16, route_type),
        ("route_url", STR, text), ("route_color", DICT, text), ("route_text_color", DICT, text),
        ("route_sort_order", U32, integer), ("continuous_pickup", U8, integer),
        ("continuous_drop_off", U8, integer), ("network_id", DICT, text),
    ],
    "trips": [
        ("route_id", DICT, required_text), ("service_id", DICT, required_text), ("trip_id", DICT, required_text),
        ("trip_headsign", DICT, text), ("trip_short_name", STR, text), ("direction_id", I8, direction),
        ("block_id", DICT, text), ("shape_id", DICT, text), ("wheelchair_accessible", I8, code_below(3)),
        ("bikes_allowed", I8, code_below(3)), ("vehicle_journey_code", STR, None),
    ],
    "stop_times": [
        ("trip_id", DICT, required_text), ("arrival_time", I32, seconds), ("departure_time", I32, seconds),
        ("stop_id", DICT, required_text), ("stop_sequence", U32, integer), ("stop_headsign", DICT, text),
        ("pickup_type", I8, code_below(4, 0)), ("drop_off_type", I8, code_below(4, 0)),
        ("continuous_pickup", U8, integer), ("continuous_drop_off", U8, integer),
        ("shape_dist_traveled", F64, real), ("timepoint", I8, timepoint),
    ],
    "calendar": [
        ("service_id", DICT, required_text),
        *[(d, I8, weekday) for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")],
        ("start_date", D32, date), ("end_date", D32, date),
    ],
    "calendar_dates": [("service_id", DICT, required_text), ("date", D32, date), ("exception_type", I8, integer)],
    "shapes": [
        ("shape_id", DICT, required_text), ("shape_pt_lat", F64, real), ("shape_pt_lon", F64, real),
        ("shape_pt_sequence", U32, integer), ("shape_dist_traveled", F64, real),
    ],
}


def read_reference(data: bytes, name: str) -> dict:
    """What pyarrow's CSV reader makes of a GTFS file, each column read as text (fields trimmed,
    empty ones null) and then through the documented mapping; columns the file lacks read as
    empty fields."""
    columns = {}
    if data.strip():
        header = next(csv.reader(io.StringIO(data.decode("utf-8-sig"))))
        ref = pacsv.read_csv(io.BytesIO(data), convert_options=pacsv.ConvertOptions(
            column_types={n: pa.string() for n in header}, strings_can_be_null=False))
        for field in ref.schema:
            values = [None if v is None or v.strip() == "" else v.strip() for v in ref.column(field.name).to_pylist()]
            columns[field.name.strip()] = values
        rows = ref.num_rows
    else:
        rows = 0
    out = {}
    for column, _, read in MAPPING[name]:
        if read is None:  # not a GTFS column: nothing reads it
            out[column] = [None] * rows
        else:
            out[column] = [read(v) for v in columns.get(column, [None] * rows)]
    return out


def shape_order(columns: dict, stable_by_id_only: bool) -> dict:
    """Rows ordered by shape id, then (for the reference) by sequence, stably."""
    n = len(columns["shape_id"])
    key = (lambda i: columns["shape_id"][i]) if stable_by_id_only else (
        lambda i: (columns["shape_id"][i], columns["shape_pt_sequence"][i]))
    order = sorted(range(n), key=key)
    return {c: [v[i] for i in order] for c, v in columns.items()}


def feed_files(path: pathlib.Path) -> dict:
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as z:
            return {n: z.read(n) for n in z.namelist() if n in FILE_OF.values()}
    return {p.name: p.read_bytes() for p in path.iterdir() if p.name in FILE_OF.values()}


def check_against_csv(feed, files: dict) -> None:
    for name, file in FILE_OF.items():
        table = pa.table(feed.table(name))
        assert table.schema.names == [c for c, _, _ in MAPPING[name]], name
        assert [f.type for f in table.schema] == [t for _, t, _ in MAPPING[name]], name
        got = {c: table.column(c).to_pylist() for c in table.schema.names}
        want = read_reference(files.get(file, b""), name)
        if name == "shapes":
            got, want = shape_order(got, True), shape_order(want, False)
        for column in want:
            assert got[column] == want[column], (name, column)


def open_feed(path: pathlib.Path, cls=GtfsFeed):
    return cls.from_zip(str(path)) if path.suffix == ".zip" else cls.from_path(str(path))


# A lazy feed builds the tables of its large files straight from the text, with no records.
@pytest.mark.skipif(not REAL_FEEDS.is_dir(), reason="needs the shared real feeds")
@pytest.mark.parametrize("cls", [GtfsFeed, LazyGtfsFeed])
@pytest.mark.parametrize("feed_path", sorted(REAL_FEEDS.iterdir()) if REAL_FEEDS.is_dir() else [],
                         ids=lambda p: p.name)
def test_real_feed_tables_match_pyarrow_csv(feed_path, cls):
    check_against_csv(open_feed(feed_path, cls), feed_files(feed_path))


# Small feeds, each named for its quirk.
QUIRKS = {
    "canonical": dict(CANONICAL),
    "minimal": feed_with(calendar_dates__txt="service_id,date,exception_type\nWK,20240101,1\n"),
    "codes_out_of_range": feed_with(
        calendar_dates__txt=CANONICAL["calendar_dates.txt"],
        stops__txt="stop_id,stop_name,stop_lat,stop_lon,location_type,wheelchair_boarding\nS1,A,1,2,7,5\nS2,,,,4,2\n",
        routes__txt="route_id,route_type,continuous_pickup,continuous_drop_off,route_sort_order\nR1,700,255,0,4294967295\nR2,9,,,\nR3,11,,,\n",
        trips__txt="route_id,service_id,trip_id,direction_id,wheelchair_accessible,bikes_allowed\nR1,WK,T1,2,3,0\n",
        stop_times__txt=("trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
                         "continuous_pickup,continuous_drop_off,timepoint\n"
                         "T1,7:00,24:00:00,S1,0,4,9,200,3,2\nT1,99999:59:59,bad,S1,4294967295,,,,,0\n"),
    ),
    "header_only_files": feed_with(stop_times__txt="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n",
                                   calendar__txt="service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"),
    "unicode_and_quotes": feed_with(
        calendar__txt=CANONICAL["calendar.txt"],
        stops__txt='stop_id,stop_name,stop_lat,stop_lon\nS1,"Zürich, ""HB""",47.378,8.54\n東京,東京駅,35.68,139.76\n',
        stop_times__txt="trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\nT1,08:00:00,08:00:00,東京,1,Zürich\nT1,08:10:00,08:10:00,S1,2,\n"),
    # More stop times than a table builds on one thread: trip ids new in the second half, stop
    # ids met in both halves, a headsign in the second half only, times absent here and there.
    "two_halves": feed_with(calendar__txt=CANONICAL["calendar.txt"], stop_times__txt="trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n"
                            + "".join(f"T{k // 7},{'' if k % 11 == 0 else '08:00:00'},08:01:00,S{k * 7919 % 500},"
                                      f"{k},{'' if k < 40_000 else f'H{k % 3}'}\n" for k in range(70_000))),
}


@pytest.mark.parametrize("quirk", QUIRKS)
def test_small_feed_tables_match_pyarrow_csv(tmp_path, quirk):
    root = write_dir(tmp_path / quirk, QUIRKS[quirk])
    files = {p.name: p.read_bytes() for p in root.iterdir()}
    check_against_csv(GtfsFeed.from_path(str(root)), files)
    check_against_csv(LazyGtfsFeed.from_path(str(root)), files)


def test_dictionary_is_distinct_texts_in_first_seen_order(tmp_path):
    root = write_dir(tmp_path / "f", feed_with(stop_times__txt=(
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T2,,,S9,1\nT1,,,S1,1\nT2,,,S9,2\nT1,,,S9,2\n")))
    column = pa.table(GtfsFeed.from_path(str(root)).table("stop_times")).column("trip_id").chunk(0)
    assert column.dictionary.to_pylist() == ["T2", "T1"]
    assert column.indices.to_pylist() == [0, 1, 0, 1]


def test_dictionary_order_holds_across_halves(tmp_path):
    root = write_dir(tmp_path / "f", QUIRKS["two_halves"])
    table = pa.table(GtfsFeed.from_path(str(root)).table("stop_times"))
    for name in ("trip_id", "stop_id", "stop_headsign"):
        column = table.column(name).chunk(0)
        values = column.to_pylist()
        assert column.dictionary.to_pylist() == [v for v in dict.fromkeys(values) if v is not None], name


def test_table_object(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL)))
    table = feed.table("stop_times")
    assert isinstance(table, ArrowTable)
    assert (table.num_rows, len(table)) == (5, 5)
    assert table.column_names == [c for c, _, _ in MAPPING["stop_times"]]
    assert repr(table) == "ArrowTable(rows=5, columns=12)"
    # Each call exports afresh: two streams of one table read the same data.
    assert pa.table(table).equals(pa.table(table))
    assert pa.schema(table) == pa.table(table).schema


@pytest.mark.parametrize("cls", [GtfsFeed, LazyGtfsFeed])
@pytest.mark.parametrize("name", ["", "stop_time", "Stops", "agency.txt", "frequencies"])
def test_unknown_table_name(tmp_path, cls, name):
    feed = cls.from_path(str(write_dir(tmp_path / "f", CANONICAL)))
    with pytest.raises(ValueError, match="unknown GTFS table .*expected one of agency, stops"):
        feed.table(name)


def test_table_name_must_be_str(tmp_path):
    with pytest.raises(TypeError):
        GtfsFeed.from_path(str(write_dir(tmp_path / "f", MINIMAL))).table(3)


def test_lazy_table_parses_only_its_file(tmp_path):
    # trips.txt is broken: a table of another file never reads it; its own table fails like the
    # list property does.
    root = write_dir(tmp_path / "f", feed_with(trips__txt="route_id,service_id,trip_id\nR1,WK\n",
                                               calendar__txt=CANONICAL["calendar.txt"]))
    feed = LazyGtfsFeed.from_path(str(root))
    assert pa.table(feed.table("stop_times")).num_rows == 1
    with pytest.raises(OSError):
        feed.table("trips")


def test_lazy_table_of_a_large_file(tmp_path):
    # Large enough to be read on two threads: the second thread's columns, with texts of its
    # own, are a second batch with dictionaries of its own. Trip ids are new in each half, stop
    # ids and headsigns met in both, some times absent. Its dictionaries unified, the table is
    # the eager feed's, and no records are kept: the list is parsed afresh afterwards and gives
    # the eager table itself.
    rows = "".join(f"T{k // 9},{'' if k % 13 == 0 else f'{6 + k % 17}:{k % 60:02d}:00'},08:01:00,"
                   f"S{k * 7919 % 3001},{k % 9},{'' if k % 5 else f'H{k % 7}'},{k % 4},,{k * 0.5}\n"
                   for k in range(230_000))
    root = write_dir(tmp_path / "f", feed_with(
        calendar__txt=CANONICAL["calendar.txt"],
        stop_times__txt="trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,"
                        "pickup_type,timepoint,shape_dist_traveled\n" + rows))
    assert (root / "stop_times.txt").stat().st_size > 8 << 20
    want = pa.table(GtfsFeed.from_path(str(root)).table("stop_times"))
    lazy = LazyGtfsFeed.from_path(str(root))
    streamed = lazy.table("stop_times")
    assert streamed.num_rows == len(streamed) == 230_000
    got = pa.table(streamed)
    assert got.column("trip_id").num_chunks == 2
    assert got.unify_dictionaries().combine_chunks().equals(want)
    # A requested schema shapes every batch: here the stop ids as plain strings.
    plain = pa.RecordBatchReader.from_stream(streamed, schema=pa.schema([("stop_id", pa.string())]))
    assert plain.read_all().column("stop_id").to_pylist() == want.column("stop_id").to_pylist()
    assert len(lazy.stop_times) == 230_000
    assert pa.table(lazy.table("stop_times")).equals(want)
    pl = pytest.importorskip("polars")
    assert pl.DataFrame(streamed).equals(pl.DataFrame(want))


@pytest.mark.parametrize("broken", [
    "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,x\n",
    "trip_id,arrival_time,departure_time,stop_id\nT1,08:00:00,08:00:00,S1\n",
    'trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,"08:00,S1,1\n',
])
def test_lazy_table_fails_as_the_list_does(tmp_path, broken):
    root = write_dir(tmp_path / "f", feed_with(stop_times__txt=broken, calendar__txt=CANONICAL["calendar.txt"]))
    with pytest.raises(OSError) as listed:
        LazyGtfsFeed.from_path(str(root)).stop_times
    with pytest.raises(OSError) as tabled:
        LazyGtfsFeed.from_path(str(root)).table("stop_times")
    assert str(tabled.value) == str(listed.value)
    assert getattr(tabled.value, "__notes__", None) == getattr(listed.value, "__notes__", None)


def test_table_outlives_its_feed(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL)))
    table = feed.table("stop_times")
    want = pa.table(table)
    stream = pa.table(feed.table("trips"))
    del feed
    gc.collect()
    assert pa.table(table).equals(want)
    del table
    gc.collect()
    assert want.column("trip_id").to_pylist() == ["T1", "T1", "T2", "T2", "T2"]
    assert stream.column("block_id").to_pylist() == ["B1", None]


def test_capsules_released_unconsumed(tmp_path):
    # A capsule dropped without being read releases what it holds (no leak, no crash).
    table = GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL))).table("stops")
    for _ in range(3):
        table.__arrow_c_stream__()
        table.__arrow_c_schema__()
    assert pa.table(table).num_rows == 3


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif(os.environ.get("VELORA_SANITIZE") == "1",
                    reason="under the sanitizers freed memory is held in quarantine")
@pytest.mark.parametrize("cls", [GtfsFeed, LazyGtfsFeed])  # built from records, or from the text
def test_released_tables_free_their_memory(tmp_path, cls):
    rows = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled"]
    rows += [f"T{i // 20},08:{i % 60:02d}:00,08:{i % 60:02d}:30,S{i % 997},{i % 20},{i * 1.5}" for i in range(200_000)]
    root = write_dir(tmp_path / "f", feed_with(stop_times__txt="\n".join(rows) + "\n",
                                               calendar__txt=CANONICAL["calendar.txt"]))
    feed = cls.from_path(str(root))

    def round_trip():
        table = pa.table(feed.table("stop_times"))
        assert table.num_rows == 200_000
        del table

    for _ in range(3):
        round_trip()
    gc.collect()
    before = rss()
    for _ in range(30):
        round_trip()
    gc.collect()
    # One table is about 6 MB: thirty kept would be 180 MB.
    assert rss() - before < 20 << 20


# ---- Requested schemas ---------------------------------------------------------------------------

def stops_table(tmp_path):
    return GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL))).table("stops")


@pytest.mark.parametrize("fields", [
    [("stop_name", STR), ("stop_id", DICT)],          # a subset, reordered
    [("stop_id", STR), ("zone_id", pa.large_string())],  # dictionaries as plain strings
    [("stop_name", pa.large_string()), ("location_type", I8)],
], ids=["subset", "plain_strings", "large_string"])
def test_requested_schema_satisfied(tmp_path, fields):
    table = stops_table(tmp_path)
    full = pa.table(table)
    schema = pa.schema([pa.field(n, t) for n, t in fields])
    got = pa.RecordBatchReader.from_stream(table, schema=schema).read_all()
    assert got.schema == schema
    for n, _ in fields:
        assert got.column(n).to_pylist() == full.column(n).to_pylist()


@pytest.mark.parametrize("fields, message", [
    ([("stop_lat", pa.float32())], "cannot provide column 'stop_lat' as 'f': it is 'g'"),
    ([("stop_id", pa.dictionary(pa.int8(), pa.string()))], "cannot provide column 'stop_id' as dictionary 'c'"),
    ([("location_type", STR)], "cannot provide column 'location_type' as 'u'"),
    ([("nope", STR)], "requested column 'nope' is not in the table"),
    ([pa.field("zone_id", DICT, nullable=False)], "as non-nullable: it holds nulls"),
])
def test_requested_schema_refused(tmp_path, fields, message):
    table = stops_table(tmp_path)
    schema = pa.schema([f if isinstance(f, pa.Field) else pa.field(*f) for f in fields])
    with pytest.raises(ValueError, match=message):
        table.__arrow_c_stream__(schema.__arrow_c_schema__())


def test_requested_schema_must_be_a_schema_capsule(tmp_path):
    with pytest.raises(TypeError):
        stops_table(tmp_path).__arrow_c_stream__("stop_id")


# ---- Other consumers ------------------------------------------------------------------------------

def test_polars_and_pandas_read_the_same_stream(tmp_path):
    pl = pytest.importorskip("polars")
    pytest.importorskip("pandas")
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL)))
    for name in FILE_OF:
        want = pa.table(feed.table(name))
        frame = pl.DataFrame(feed.table(name))
        assert frame.columns == want.schema.names
        for column in want.schema.names:
            assert frame[column].to_list() == want.column(column).to_pylist(), (name, column)
        assert pl.from_arrow(want).equals(frame)
        pandas_frame = want.to_pandas()
        assert list(pandas_frame.columns) == want.schema.names
    st = pl.DataFrame(feed.table("stop_times"))
    assert st["arrival_time"].sum() == 8 * 3600 * 2 + 5 * 60 + 9 + 25 * 3600 + 600 + 100 * 3600
    assert st.filter(pl.col("trip_id") == "T2")["stop_id"].to_list() == ["S3", "S1", "S2"]


def test_duckdb_reads_the_stream(tmp_path):
    duckdb = pytest.importorskip("duckdb")
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "f", CANONICAL)))
    stop_times = feed.table("stop_times")  # noqa: F841 (found by name by DuckDB)
    got = duckdb.sql("select trip_id, count(*), max(departure_time) from stop_times group by 1 order by 1").fetchall()
    assert got == [("T1", 2, 8 * 3600 + 360), ("T2", 3, 100 * 3600)]


# ---- Schedules and CSV documents --------------------------------------------------------------------

SCHEDULE = (
    "block,run_number,trip_id,start_time,end_time,start_place,end_place,row_type,start_lat,depot\n"
    "B1,R1,T1,08:00,09:30:15,A,B,revenue,51.5,D1\n"
    "B1,R1,,9:45,bad,B,A,deadhead,,D1\n"
    "B2,,T2,25:00:00,,C,D,,,\n"
)


def test_schedule_table():
    schedule = Schedule.from_csv_string(SCHEDULE)
    table = pa.table(schedule.table())
    assert table.schema.names[:6] == ["run_number", "block", "start_place", "end_place", "start_time", "end_time"]
    assert len(table.schema) == 20
    rows = schedule.rows
    assert table.column("block").to_pylist() == [r.block for r in rows]
    assert table.column("trip_id").to_pylist() == [r.trip_id for r in rows]
    assert table.column("start_time").to_pylist() == [8 * 3600, 9 * 3600 + 45 * 60, 25 * 3600]
    assert table.column("end_time").to_pylist() == [9 * 3600 + 30 * 60 + 15, None, None]
    assert table.column("row_type").to_pylist() == [r.row_type for r in rows]
    assert table.column("start_lat").to_pylist() == [51.5, None, None]
    assert table.schema.field("row_type").type == DICT
    assert table.schema.field("start_time").type == I32


# Cells that a read keeps in its columns differently from the rows it builds: repeats from the
# previous row and within a row, padding, quoting, a text longer than 127 bytes, coordinates that
# are nan, infinite or no number, Unicode white space, and a column no field reads.
SCHEDULE_QUIRKS = (
    "block,run_number,start_place,end_place,start_time,end_time,trip_id,row_type,start_lat,"
    "end_lat,Depot ,headsign,extra\n"
    "B1,R1,A,B,08:00,09:00,T1,revenue,51.5,52,D1,\"Town, Centre\",x\n"
    "B1,R1,B,B,09:00,09:10,,Layover,52,52,D1, Town  ,y\n"
    " B1 ,R1,B,C,09:10,bad,T2,\u212aeep,nan,-INF,\u00a0D1\u2003,\"" + "L" * 300 + "\",\n"
    ",,,,,,,,,,,,\n"
    "B2,,C,A,25:00:00,,T3,PO,n/a,1e400,,\"say \"\"hi\"\"\",\n"
    "B1,R2,A,B,08:00,09:00,T1,brk,51.5,52,D2,,\n"
)


def test_schedule_read_and_its_rows_agree():
    """A read is held as columns until its rows are asked for: the table, summary and distinct
    values from the columns are those from the rows."""
    read = Schedule.from_csv_string(SCHEDULE_QUIRKS)
    built = Schedule.from_csv_string(SCHEDULE_QUIRKS)
    rows = built.rows
    assert len(rows) == 5
    from_columns, from_rows = pa.table(read.table()), pa.table(built.table())
    assert from_columns.schema.equals(from_rows.schema)
    assert repr(from_columns.to_pydict()) == repr(from_rows.to_pydict())  # nan equal to nan
    assert read.summary() == built.summary() and repr(read) == repr(built)
    assert read.revenue_trip_count == built.revenue_trip_count == 2
    for method in ("block_ids", "run_numbers", "depots", "trip_ids"):
        assert getattr(read, method)() == getattr(built, method)(), method
    assert [r.depot for r in read.rows] == [r.depot for r in rows] == ["D1"] * 3 + [None, "D2"]
    assert rows[2].start_lat != rows[2].start_lat and rows[2].end_lat == float("-inf")
    assert rows[3].start_lat is None and rows[2].row_type == "revenue"


CSV_CASES = {
    "typed_columns": "id,name,score,ok,when\n1,a,1.5,true,x\n2,,2,false,\n,c,,,y\n",
    "negative_and_large": "n,f\n-9223372036854775808,1e300\n9223372036854775807,-0.0\n",
    "quoted_and_unicode": 'a,b\n"x, y",Zürich\n"say ""hi""",東京\n',
    "header_only": "a,b\n",
}


@pytest.mark.parametrize("case", CSV_CASES)
def test_csv_document_table_matches_pyarrow_csv(case):
    text = CSV_CASES[case]
    table = pa.table(CsvDocument.from_string(text).table())
    # The document reads an empty cell as null, whatever its column's type.
    ref = pacsv.read_csv(io.BytesIO(text.encode()),
                         convert_options=pacsv.ConvertOptions(strings_can_be_null=True))
    assert table.schema.names == ref.schema.names
    for name in ref.schema.names:
        want = ref.column(name)
        if pa.types.is_null(want.type):  # pyarrow types an all-empty column as null: ours is text
            assert table.column(name).to_pylist() == want.to_pylist()
            continue
        assert table.schema.field(name).type == want.type, name
        assert table.column(name).to_pylist() == want.to_pylist(), name


def test_csv_document_column_with_a_late_misfit_becomes_text():
    # The type is decided by the first 100 records; a later cell that it cannot read turns the
    # column to text rather than losing the cell.
    text = "n,m\n" + "".join(f"{i},{i}\n" for i in range(150)) + "oops,7\n"
    doc = CsvDocument.from_string(text)
    table = pa.table(doc.table())
    assert table.schema.field("n").type == STR
    assert table.column("n").to_pylist() == [str(i) for i in range(150)] + ["oops"]
    assert table.schema.field("m").type == pa.int64()
    assert table.column("m").to_pylist() == list(range(150)) + [7]


def test_empty_document_and_schedule():
    assert pa.table(CsvDocument().table()).num_rows == 0
    empty = pa.table(Schedule().table())
    assert (empty.num_rows, len(empty.schema)) == (0, 20)


def test_native_export_checks(build_native):
    import subprocess

    exe = build_native("arrow_checks", ["core", "arrow/table.cpp", "arrow/build.cpp"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout


def test_equal_arrival_and_departure_times_share_one_buffer(tmp_path):
    rows = "".join(f"T1,08:{i:02d}:00,08:{i:02d}:00,S{i},{i}\n" for i in range(50))
    root = write_dir(tmp_path / "f", feed_with(stop_times__txt="trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + rows))
    table = pa.table(GtfsFeed.from_path(str(root)).table("stop_times"))
    arrival, departure = (table.column(c).chunk(0) for c in ("arrival_time", "departure_time"))
    assert arrival.buffers()[1].address == departure.buffers()[1].address
    assert departure.to_pylist() == [8 * 3600 + i * 60 for i in range(50)]
