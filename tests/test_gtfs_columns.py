"""GTFS columns: every column read is written and shown, columns the model has no member for are
kept, other files are kept, and header or value mistakes are reported as feed warnings."""

import csv
import io
import zipfile

import pytest

from velora_parser._core import GtfsFeed, LazyGtfsFeed

pa = pytest.importorskip("pyarrow")

FILES = ["agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt",
         "calendar_dates.txt", "shapes.txt"]
# Members of the model that are no GTFS column: shown by the tables, never read or written.
TABLE_ONLY = {"stops": ["atco_code", "naptan_code"], "trips": ["vehicle_journey_code"]}

# Every GTFS column of the eight files the model has a member for, each with a value in the form
# the writer writes it (so that it comes back as the same text), and columns the model does not
# know in odd places: first, between known ones, last, and with a name that needs quoting.
FULL = {
    "agency.txt": (
        "x_first,agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone,agency_fare_url,agency_email,x_last\n"
        "f1,A1,Metro,https://m.example,Europe/London,en,0123,https://m.example/f,i@m.example,l1\n"
        ",A2,Coach,https://c.example,Europe/Paris,fr,,,,\n"
    ),
    "stops.txt": (
        "stop_id,level_id,stop_code,tts_stop_name,stop_name,stop_desc,stop_lat,stop_lon,zone_id,stop_url,location_type,parent_station,stop_timezone,wheelchair_boarding,platform_code\n"
        'S1,L1,100,High Street,"High St, North",desc,51.5,-0.1278,Z1,https://s.example,0,ST,Europe/London,1,A\n'
        'ST,,,,"The ""Swan""",,51.6,-0.2,,,1,,,2,\n'
    ),
    "routes.txt": (
        "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type,route_url,route_color,route_text_color,route_sort_order,continuous_pickup,continuous_drop_off,network_id,as_route\n"
        "R1,A1,1,Town - Estate,d,3,https://r.example,00A0E0,FFFFFF,10,0,1,N1,1\n"
        "R2,A2,,Ferry,,4,,,,,,,,\n"
    ),
    "trips.txt": (
        "route_id,service_id,trip_id,trip_headsign,trip_short_name,direction_id,block_id,shape_id,wheelchair_accessible,bikes_allowed,scheduled_trip_id\n"
        "R1,WK,T1,Estate,101,0,B1,SH1,1,2,SCH1\n"
        "R2,WE,T2,,,1,,,,,\n"
    ),
    "stop_times.txt": (
        '"odd, name",trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type,drop_off_type,continuous_pickup,continuous_drop_off,shape_dist_traveled,timepoint\n'
        'a,T1,08:00:00,08:00:00,S1,1,Town,0,1,2,3,0,1\n'
        '"b,c",T1,08:05:09,08:06:00,ST,2,,2,3,,,1234.5,0\n'
        ",T2,25:10:00,25:10:00,S1,1,,0,0,,,,1\n"
    ),
    "calendar.txt": (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date,note\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231,weekdays\n"
        "WE,0,0,0,0,0,1,1,20240106,20241229,\n"
    ),
    "calendar_dates.txt": "service_id,date,exception_type,why\nWK,20241225,2,Christmas\nWE,20241226,1,\n",
    "shapes.txt": (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled,shape_note\n"
        "SH1,51.501,-0.128,2,120.25,b\n"
        "SH0,52,1,5,,c\n"
        "SH1,51.5,-0.1278,1,0,a\n"
    ),
}


def write_dir(path, files):
    path.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (path / name).write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


def unzip(data: bytes) -> dict:
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist()}


def rows(text: str) -> list:
    return list(csv.reader(io.StringIO(text, newline="")))


def by_column(text: str) -> tuple:
    """The header and the records as dicts by column name."""
    header, *records = rows(text)
    return header, sorted(tuple(zip(header, r)) for r in records)


def written_header(feed, name: str) -> list:
    return rows(unzip(feed.to_bytes())[name].decode())[0]


def loaded(kind, root):
    """The feed as each reader gives it: eager, or lazy materialized."""
    if kind == "eager":
        return GtfsFeed.from_path(str(root))
    return LazyGtfsFeed.from_path(str(root)).materialize()


# ---- One column table for reading, writing and tables -------------------------------------------

# The columns the writer writes, in its order: the GTFS columns the model has a member for.
MODEL = {
    "agency.txt": ["agency_id", "agency_name", "agency_url", "agency_timezone", "agency_lang", "agency_phone",
                   "agency_fare_url", "agency_email"],
    "stops.txt": ["stop_id", "stop_code", "stop_name", "stop_desc", "stop_lat", "stop_lon", "zone_id", "stop_url",
                  "location_type", "parent_station", "stop_timezone", "wheelchair_boarding", "platform_code"],
    "routes.txt": ["route_id", "agency_id", "route_short_name", "route_long_name", "route_desc", "route_type",
                   "route_url", "route_color", "route_text_color", "route_sort_order", "continuous_pickup",
                   "continuous_drop_off", "network_id"],
    "trips.txt": ["route_id", "service_id", "trip_id", "trip_headsign", "trip_short_name", "direction_id", "block_id",
                  "shape_id", "wheelchair_accessible", "bikes_allowed"],
    "stop_times.txt": ["trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence", "stop_headsign",
                       "pickup_type", "drop_off_type", "continuous_pickup", "continuous_drop_off",
                       "shape_dist_traveled", "timepoint"],
    "calendar.txt": ["service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
                     "start_date", "end_date"],
    "calendar_dates.txt": ["service_id", "date", "exception_type"],
    "shapes.txt": ["shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence", "shape_dist_traveled"],
}


def project(text: str, columns: list) -> str:
    """The CSV text with only `columns`, in that order."""
    header, *records = rows(text)
    out = io.StringIO(newline="")
    w = csv.writer(out, lineterminator="\n")
    w.writerow(columns)
    for r in records:
        w.writerow([r[header.index(c)] for c in columns])
    return out.getvalue()


@pytest.mark.parametrize("name", FILES)
def test_columns_read_written_and_shown_alike(tmp_path, name):
    # A file of exactly the writer's columns: a column written and not read would come back a
    # second time as a column the model does not know; one read and not written, or not shown,
    # would be missing from the header or the table.
    files = {n: project(FULL[n], MODEL[n]) for n in FILES}
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "exact", files)))
    table = name[:-4]
    assert feed.table(table).column_names == MODEL[name] + TABLE_ONLY.get(table, [])
    assert written_header(feed, name) == MODEL[name]
    assert feed.warnings == []
    # Every value comes back as written.
    out = unzip(feed.to_bytes())[name].decode()
    assert sorted(rows(out)[1:]) == sorted(rows(files[name])[1:])


# ---- Every column kept ---------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["eager", "lazy"])
@pytest.mark.parametrize("form", ["bytes", "path"])
def test_every_column_and_value_kept(tmp_path, kind, form):
    feed = loaded(kind, write_dir(tmp_path / "feed", FULL))
    if form == "bytes":
        out = {n: t.decode() for n, t in unzip(feed.to_bytes()).items()}
    else:
        feed.to_path(str(tmp_path / "out"))
        out = {n: (tmp_path / "out" / n).read_text() for n in FILES}
    for name, text in FULL.items():
        source_header, *source_rows = rows(text)
        header, *got = rows(out[name])
        # The writer's columns first, then the source's other columns in the source's order.
        assert header == MODEL[name] + [c for c in source_header if c not in MODEL[name]], name
        # The same values over the source's columns (shapes come back grouped by shape).
        assert sorted([r[header.index(c)] for c in source_header] for r in got) == sorted(source_rows), name


def test_unknown_columns_shown_after_the_models_as_strings(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", FULL)))
    stops = pa.table(feed.table("stops"))
    assert stops.column_names[-2:] == ["level_id", "tts_stop_name"]
    assert stops.schema.field("level_id").type == pa.string()
    assert stops.column("level_id").to_pylist() == ["L1", None]
    times = pa.table(LazyGtfsFeed.from_path(str(tmp_path / "feed")).table("stop_times"))
    assert times.column_names[-1] == "odd, name"
    assert times.column("odd, name").to_pylist() == ["a", "b,c", None]


def test_shapes_table_keeps_the_file_order(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", FULL)))
    table = pa.table(feed.table("shapes"))
    assert list(zip(table.column("shape_id").to_pylist(), table.column("shape_pt_sequence").to_pylist(),
                    table.column("shape_note").to_pylist())) == [("SH1", 2, "b"), ("SH0", 5, "c"), ("SH1", 1, "a")]
    # The model still groups and sorts, and the writer writes that order with each point's fields.
    assert [(s.id, [p[2] for p in s.points]) for s in feed.shapes] == [("SH1", [1, 2]), ("SH0", [5])]
    assert rows(unzip(feed.to_bytes())["shapes.txt"].decode())[1:] == [
        ["SH1", "51.5", "-0.1278", "1", "0", "a"], ["SH1", "51.501", "-0.128", "2", "120.25", "b"],
        ["SH0", "52", "1", "5", "", "c"]]


def test_large_file_read_on_two_threads_keeps_its_unknown_columns(tmp_path):
    # Large enough (over 8 MiB) to be read in two parts: the second part's fields must line up
    # with its records, and a bad value in it must be found at its own line.
    n = 160_000
    lines = [f"T1,08:00:00,08:00:00,S{k % 3},{k + 1},x{k},y{k % 7}\n" for k in range(n)]
    bad = n - 10
    lines[bad] = lines[bad].replace("08:00:00,08:00:00", "7x:45:00,08:00:00")
    files = dict(FULL, **{"stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,extra_a,extra_b\n"
                          + "".join(lines).replace("x", "pad-pad-pad-pad-pad-pad-pad-")})
    root = write_dir(tmp_path / "feed", files)
    expected_a = [f"pad-pad-pad-pad-pad-pad-pad-{k}" for k in range(n)]
    for table in (GtfsFeed.from_path(str(root)).table("stop_times"),
                  LazyGtfsFeed.from_path(str(root)).table("stop_times")):
        t = pa.table(table)
        assert t.column("extra_a").to_pylist() == expected_a
        assert t.column("stop_sequence").to_pylist() == list(range(1, n + 1))
    feed = GtfsFeed.from_path(str(root))
    assert [w[:3] for w in feed.warnings] == [("stop_times.txt", bad + 2, "INVALID_VALUE")]
    out = rows(unzip(feed.to_bytes())["stop_times.txt"].decode())
    assert out[0][-2:] == ["extra_a", "extra_b"]
    assert [r[-2] for r in out[1:]] == expected_a


FLEX = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA,Demand,https://d.example,America/Chicago\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,Hub,45.0,-93.0\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A,Flex,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": (
        "trip_id,stop_sequence,stop_id,location_group_id,location_id,arrival_time,departure_time,"
        "start_pickup_drop_off_window,end_pickup_drop_off_window,pickup_type,drop_off_type,"
        "pickup_booking_rule_id,drop_off_booking_rule_id\n"
        "T1,1,S1,,,08:00:00,08:00:00,,,0,1,,\n"
        "T1,2,,,zone_a,,,08:00:00,18:00:00,2,2,rule1,rule1\n"
    ),
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\nWK,1,1,1,1,1,0,0,20240101,20241231\n",
    "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min\nrule1,1,30\n",
    "locations.geojson": b'{"type":"FeatureCollection","features":[{"type":"Feature","id":"zone_a","properties":{},'
                         b'"geometry":{"type":"Polygon","coordinates":[[[-93.1,44.9],[-92.9,44.9],[-92.9,45.1],[-93.1,45.1],[-93.1,44.9]]]}}]}\n',
    "extension.json": b"\x00\xffnot text at all",
    # Not a file a GTFS reader takes as part of a feed: the folder's, not the feed's.
    "README.md": b"notes\n",
}


def test_flex_feed_round_trips(tmp_path):
    root = write_dir(tmp_path / "flex", FLEX)
    feed = GtfsFeed.from_path(str(root))
    assert feed.other_files == ["booking_rules.txt", "extension.json", "locations.geojson"]
    out = unzip(feed.to_bytes())
    assert "README.md" not in out
    for name in ("booking_rules.txt", "extension.json", "locations.geojson"):
        assert out[name] == (FLEX[name] if isinstance(FLEX[name], bytes) else FLEX[name].encode())
    header, *records = rows(out["stop_times.txt"].decode())
    source = rows(FLEX["stop_times.txt"])
    for column in source[0]:
        assert [r[header.index(column)] for r in records] == [r[source[0].index(column)] for r in source[1:]], column
    # The written folder reads back the same, and so does the lazy feed's copy.
    feed.to_path(str(tmp_path / "again"))
    assert unzip(GtfsFeed.from_path(str(tmp_path / "again")).to_bytes()) == out
    assert unzip(LazyGtfsFeed.from_path(str(root)).materialize().to_bytes()) == out


def test_flex_feed_keeps_the_validators_verdict(tmp_path):
    gtfs_guru = pytest.importorskip("gtfs_guru")
    root = write_dir(tmp_path / "flex", FLEX)
    GtfsFeed.from_path(str(root)).to_path(str(tmp_path / "out"))

    def errors(path):
        return sorted({e.code if hasattr(e, "code") else str(e) for e in gtfs_guru.validate(str(path)).errors()})

    assert errors(tmp_path / "out") == errors(root)


# ---- Problems reported, data unchanged -----------------------------------------------------------

MINIMAL = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nM,https://m.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,One,51.5,-0.1\n",
    "routes.txt": "route_id,route_type\nR1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n",
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20240101,1\n",
}


@pytest.mark.parametrize(
    "name, text, expected",
    [
        pytest.param("stops.txt", "stop_id,stop_name,stop_latt,stop_lon\nS1,One,51.5,-0.1\n", [
            ("stops.txt", 1, "MISSING_COLUMN", "stops.txt has no stop_lat column; stops are placed at 0,0"),
            ("stops.txt", 1, "MISTYPED_COLUMN", "stops.txt: column 'stop_latt' is not a GTFS column; did you mean 'stop_lat'?"),
        ], id="stop_latt"),
        pytest.param("stops.txt", "stop_id,stop_name,Stop_Lat,stop_lon\nS1,One,51.5,-0.1\n", [
            ("stops.txt", 1, "MISSING_COLUMN", "stops.txt has no stop_lat column; stops are placed at 0,0"),
            ("stops.txt", 1, "MISTYPED_COLUMN", "stops.txt: column 'Stop_Lat' is not a GTFS column; did you mean 'stop_lat'?"),
        ], id="Stop_Lat"),
        pytest.param("stop_times.txt", "trip_id,arrival_time,departure_tme,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n", [
            ("stop_times.txt", 1, "MISTYPED_COLUMN", "stop_times.txt: column 'departure_tme' is not a GTFS column; did you mean 'departure_time'?"),
        ], id="departure_tme"),
        pytest.param("stop_times.txt", "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n"
                     "T1,7x:45:00,08:00:00,S1,2\nT1,,9:0:0,S1,3\nT1,08:00,08:00:00,S1,4\n", [
            ("stop_times.txt", 3, "INVALID_VALUE", "stop_times.txt: 2 values of column 'arrival_time' (first at line 3: '7x:45:00') are not a time; read as absent"),
        ], id="bad_times_counted"),
        pytest.param("stops.txt", "stop_id,stop_name,stop_lat,stop_lon,location_type\nS1,One,91,-0.1,7\n", [
            ("stops.txt", 2, "INVALID_VALUE", "stops.txt: 1 value of column 'stop_lat' (first at line 2: '91') is not a latitude (-90 to 90); kept as read"),
            ("stops.txt", 2, "INVALID_VALUE", "stops.txt: 1 value of column 'location_type' (first at line 2: '7') is not a code from 0 to 4; read as no code given"),
        ], id="values_out_of_range"),
        pytest.param("routes.txt", "route_id,route_type\nR1,3\nR2,700\nR3,9\n", [
            ("routes.txt", 3, "INVALID_VALUE", "routes.txt: 2 values of column 'route_type' (first at line 3: '700') are not a basic route type (0 to 7, 11 or 12); read as 3 (bus)"),
        ], id="route_types_read_as_bus"),
        # A known column beside its near miss, and a GTFS column the model does not hold, are fine.
        pytest.param("stops.txt", "stop_id,stop_name,stop_lat,stop_lon,stop_lon2,level_id\nS1,One,51.5,-0.1,x,L\n", [], id="near_miss_beside_its_column"),
    ],
)
@pytest.mark.parametrize("kind", ["eager", "lazy"])
def test_header_and_value_mistakes_are_warnings(tmp_path, kind, name, text, expected):
    root = write_dir(tmp_path / "feed", dict(MINIMAL, **{name: text}))
    feed = loaded(kind, root)
    assert feed.warnings == expected
    assert written_header(feed, name)  # the feed loads and writes all the same


def test_lazy_warnings_cover_the_files_read(tmp_path):
    root = write_dir(tmp_path / "feed", dict(MINIMAL, **{"stops.txt": "stop_id,stop_latt\nS1,1\n"}))
    lazy = LazyGtfsFeed.from_path(str(root))
    assert lazy.warnings == []
    lazy.table("stops")
    assert [w[2] for w in lazy.warnings] == ["MISSING_COLUMN", "MISSING_COLUMN", "MISTYPED_COLUMN"]
    assert [w[2] for w in lazy.materialize().warnings] == ["MISSING_COLUMN", "MISSING_COLUMN", "MISTYPED_COLUMN"]
