"""Operations schedules: the model, the reader with its column detection, the export presets and
the Python classes Schedule and ScheduleRow."""

import csv
import io
import subprocess

import pytest

from velora_parser._core import Schedule, ScheduleRow

FIELDS = [
    "run_number", "block", "start_place", "end_place", "start_time", "end_time", "trip_id",
    "depot", "vehicle_class", "vehicle_type", "start_lat", "start_lon", "end_lat", "end_lon",
    "route_shape_id", "row_type", "duty_id", "shift_id", "route_short_name", "headsign",
]
# Fields readable from Python, with the value of the "full" row below.
FULL = {
    "run_number": "R1", "block": "B1", "start_place": "DEPOT", "end_place": "S1",
    "start_time": "06:00:00", "end_time": "06:20:00", "trip_id": "T1", "depot": "D1",
    "vehicle_class": "SD", "vehicle_type": "E400", "start_lat": 51.5, "start_lon": -0.1278,
    "end_lat": 52.0, "end_lon": 0.25, "route_shape_id": "SH1", "row_type": "pullout",
    "duty_id": "DU1", "shift_id": "SF1",
}
PYTHON_FIELDS = list(FULL)


# The engine a schedule read needs, from the CSV reader on.
SCHEDULE_SOURCES = ["core", "io/csv.cpp", "io/csv_tail.cpp", "io/utf8.cpp", "io/file.cpp", "schedule"]


def test_schedule_model_checks(build_native):
    exe = build_native("schedule_checks", SCHEDULE_SOURCES)
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout


def test_two_thread_reads_equal_one_thread_reads(build_native):
    exe = build_native("schedule_split_checks", SCHEDULE_SOURCES)
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[:5000]


def full_csv():
    """Two rows in the canonical column order: every field, then a sparse row."""
    values = dict(FULL, end_lat="52", route_short_name="42", headsign="Town, Centre")
    second = {"block": "B1", "start_time": "06:20", "end_time": "23400", "trip_id": "T2",
              "start_place": "S1", "end_place": "S2"}
    out = io.StringIO()
    w = csv.DictWriter(out, FIELDS, lineterminator="\n")
    w.writeheader()
    w.writerow({k: str(v) for k, v in values.items()})
    w.writerow(second)
    return out.getvalue()


def fields_of(row):
    return {f: getattr(row, f) for f in PYTHON_FIELDS}


# ---- reading -----------------------------------------------------------------------------------

def test_canonical_headers_read_every_field():
    # Substring matching alone would give start_time the "start_place" column and row_type the
    # "vehicle_type" one; headers equal to a fragment are matched first.
    rows = Schedule.from_csv_string(full_csv()).rows
    assert fields_of(rows[0]) == FULL
    assert rows[1].start_time == "06:20" and rows[1].end_time == "23400"
    assert rows[1].row_type == "revenue" and rows[1].start_lat is None


HEADER_CASES = {
    # The example of other systems' names: Run No is found through "run" or "run_no".
    "run_no_style": (
        "Run No,Block,From_Stop,To_Stop,Depart_Time,Arrive_Time,Garage\n"
        "r,b,f,t,d,a,g\n",
        {"run_number": "r", "block": "b", "start_place": "f", "end_place": "t",
         "start_time": "d", "end_time": "a", "depot": "g"},
    ),
    # Header with white space around it: found and used verbatim.
    "padded_depot": (" Depot ,block\nD1,B\n", {"depot": "D1", "block": "B"}),
    # The rightmost of two equal headers supplies the field.
    "repeated_block": ("block,block\nleft,right\n", {"block": "right"}),
    # Substring matching for what equality leaves: "trip_no" contains "trip", "duty_no" "duty".
    "substring_after_exact": (
        "DUTY_NO,BLOCK_NO,TRIP_NO,START,END\nd,b,t,1,2\n",
        {"duty_id": "d", "block": "b", "trip_id": "t", "start_time": "1", "end_time": "2"},
    ),
    # Equality beats an earlier header that only contains a fragment.
    "exact_before_substring": (
        "start_stop_id,start_place,Departure Time\nX,P,06:00\n",
        {"start_place": "P", "start_time": "06:00"},
    ),
}


@pytest.mark.parametrize("text,expected", HEADER_CASES.values(), ids=HEADER_CASES.keys())
def test_header_detection(text, expected):
    (row,) = Schedule.from_csv_string(text).rows
    got = {f: v for f, v in fields_of(row).items() if v is not None and f != "row_type"}
    assert got == expected


@pytest.mark.parametrize("cell,row_type", [
    ("revenue", "revenue"), ("Service", "revenue"), ("PULL-OUT", "pullout"), ("po", "pullout"),
    ("pull_in", "pullin"), ("PI", "pullin"), ("non_revenue", "deadhead"), ("DH", "deadhead"),
    ("brk", "break"), ("Meal", "break"), ("swap", "relief"), ("changeover", "relief"),
    ("dwell", "layover"), ("  wait\u00a0", "layover"), ("Pull Out", "revenue"), ("", "revenue"),
    ("brea\u212a", "break"),  # the Kelvin sign's lower case is "k"
    ("x" * 255, "revenue"),  # 255 bytes: the length that marks a memo of the reader as unused
])
def test_row_type_vocabulary(cell, row_type):
    (row,) = Schedule.from_csv_string(f"block,type\nB,{cell}\n").rows
    assert row.row_type == row_type


@pytest.mark.parametrize("cell,value", [
    ("51.5", 51.5), ("-0.1278", -0.1278), ("+2", 2.0), ("1e2", 100.0), (".5", 0.5),
    ("n/a", None), ("1.2.3", None), ("", None), ("0x10", None), ("1e999", float("inf")),
    ("5" * 255, float("5" * 255)),
])
def test_coordinates(cell, value):
    (row,) = Schedule.from_csv_string(f"block,start_lat\nB,{cell}\n").rows
    assert row.start_lat == value


def test_values_trimmed_and_empty_rows_skipped():
    text = "block,trip_id,depot,start_time\n,,,\n \u2003, ,x,\n B1 ,\tT1\u3000,,\n"
    rows = Schedule.from_csv_string(text).rows
    assert [(r.block, r.trip_id, r.depot) for r in rows] == [(None, None, "x"), ("B1", "T1", None)]


@pytest.mark.parametrize("text", ["", "block,trip_id\n", "\ufeffblock,trip_id\n\n"])
def test_no_rows(text):
    s = Schedule.from_csv_string(text)
    assert s.rows == [] and s.summary()["total_rows"] == 0


def test_byte_order_mark_skipped(tmp_path):
    p = tmp_path / "bom.csv"
    p.write_bytes(b"\xef\xbb\xbfblock,trip_id\nB1,T1\n")
    (row,) = Schedule.from_csv(str(p)).rows
    assert (row.block, row.trip_id) == ("B1", "T1")


def test_explicit_mapping(tmp_path):
    p = tmp_path / "s.csv"
    p.write_text("Vehicle,trip_id,type\nV1,T1,break\n")
    (row,) = Schedule.from_csv_with_mapping(str(p), {"block": "Vehicle"}).rows
    assert fields_of(row) == {f: ("V1" if f == "block" else "revenue" if f == "row_type" else None)
                              for f in PYTHON_FIELDS}
    # Later keys replace earlier ones; None means auto-detection.
    (row,) = Schedule.from_csv_with_mapping(str(p), {"trip_id": "x", "block": "trip_id"}).rows
    assert (row.block, row.trip_id) == ("T1", None)
    (row,) = Schedule.from_csv_with_mapping(str(p), None).rows
    assert (row.block, row.trip_id, row.row_type) == (None, "T1", "break")


@pytest.mark.parametrize("mapping, message", [
    ({"blok": "Vehicle"}, "Unknown mapping key: blok"),
    ({"block": "Vehicle", "Trip_ID": "trip_id", "start": "x"}, "Unknown mapping keys: Trip_ID, start"),
])
def test_unknown_mapping_keys(tmp_path, mapping, message):
    p = tmp_path / "s.csv"
    p.write_text("Vehicle,trip_id\nV1,T1\n")
    with pytest.raises(ValueError, match=f"^{message}$"):
        Schedule.from_csv_with_mapping(str(p), mapping)


@pytest.mark.parametrize("mapping", [[("block", "x")], {"block": 1}, {1: "x"}, "block"])
def test_mapping_type_errors(tmp_path, mapping):
    with pytest.raises(TypeError):
        Schedule.from_csv_with_mapping(str(tmp_path / "missing.csv"), mapping)


BAD_INPUT = {
    "field_count": (b"block,trip_id\nB1\n", "CSV parsing error: CSV error: record 1 (line: 2, byte: 14):"
                    " found record with 1 fields, but the previous record has 2 fields"),
    "invalid_utf8": (b"block\nB\xff\n", "CSV parsing error: CSV parse error: record 1 (line 2, "
                     "field: 0, byte: 6): invalid utf-8: invalid UTF-8 in field 0 near byte index 1"),
    "bad_header": (b"bl\xffock\nB\n", "CSV parsing error: CSV parse error: record 0 (line 1, "
                   "field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 near byte index 2"),
}


@pytest.mark.parametrize("data,message", BAD_INPUT.values(), ids=BAD_INPUT.keys())
def test_bad_csv(tmp_path, data, message):
    p = tmp_path / "bad.csv"
    p.write_bytes(data)
    with pytest.raises(OSError) as e:
        Schedule.from_csv(str(p))
    assert str(e.value) == message
    if b"\xff" not in data:
        with pytest.raises(OSError) as e:
            Schedule.from_csv_string(data.decode())
        assert str(e.value) == message


def large_schedule(fault_record=None):
    """About 9 MiB of rows, enough to be read on two threads, every fifth place quoted across a
    line break; with a short record as record `fault_record` and the message reporting it."""
    header = "block,trip_id,start_time,start_place\n"
    parts, line, byte, message = [header], 2, len(header), None
    for i in range(1, 115_001):
        if i == fault_record:
            message = (f"CSV parsing error: CSV error: record {i} (line: {line}, byte: {byte}): "
                       "found record with 1 fields, but the previous record has 4 fields")
            text = "B0\n"
        else:
            head = f"Long Road Estate, Stop {i % 13}"
            head = f'"Town Centre\nvia {head}"' if i % 5 == 0 else f'"{head}"'
            text = f"DEPOT01-BLOCK{i // 20:05d},VJ_{i:08d}_{i % 97:06d},{i % 24:02d}:00:00,{head}\n"
        parts.append(text)
        line, byte = line + text.count("\n"), byte + len(text)
    return "".join(parts), message


def test_large_file_read_on_two_threads(tmp_path):
    text, _ = large_schedule()
    assert len(text) > 8 << 20
    path = tmp_path / "large.csv"
    path.write_text(text)
    expected = [tuple(r) for r in csv.reader(io.StringIO(text))][1:]
    for s in (Schedule.from_csv(str(path)), Schedule.from_csv_string(text)):
        assert [(r.block, r.trip_id, r.start_time, r.start_place) for r in s.rows] == expected


@pytest.mark.parametrize("fault_record", [5_000, 60_000, 110_001])
def test_large_file_fault_reported_where_it_is(tmp_path, fault_record):
    # In the first part, or in the part a second thread reads (just past its start, near the end):
    # the fault with its record, line and byte as a one-thread read finds them.
    text, message = large_schedule(fault_record)
    path = tmp_path / "large.csv"
    path.write_text(text)
    for read, arg in ((Schedule.from_csv, str(path)), (Schedule.from_csv_string, text)):
        with pytest.raises(OSError) as e:
            read(arg)
        assert str(e.value) == message


def test_unreadable_paths(tmp_path):
    with pytest.raises(OSError, match=r"(?m)^I/O error: No such file or directory \(os error 2\)$"):
        Schedule.from_csv(str(tmp_path / "missing.csv"))
    with pytest.raises(OSError, match=r"^I/O error: Is a directory"):
        Schedule.from_csv(str(tmp_path))
    with pytest.raises(TypeError):
        Schedule.from_csv(tmp_path / "missing.csv")


# ---- writing -----------------------------------------------------------------------------------

PRESET_HEADERS = {
    "default": "run_number,block,start_place,end_place,start_time,end_time,trip_id,depot,"
               "vehicle_class,vehicle_type,start_lat,start_lon,end_lat,end_lon,route_shape_id",
    "minimal": "run_number,block,trip_id,start_time,end_time",
    "extended": "run_number,duty_id,shift_id,block,start_place,end_place,start_time,end_time,"
                "trip_id,route_short_name,headsign,depot,vehicle_class,vehicle_type,start_lat,"
                "start_lon,end_lat,end_lon,route_shape_id,row_type",
    "Optibus_Like": "Run,Block,Activity,StartStop,EndStop,StartTime,EndTime,TripID,Route,"
                    "Direction,Depot,VehicleType",
    "HASTUS_LIKE": "DUTY_NO,BLOCK_NO,RUN_NO,TRIP_NO,ROUTE,FROM_STOP,TO_STOP,START,END,TYPE,"
                   "GARAGE,VEH_TYPE",
    "gtfs_block": "block_id,trip_id,start_time,end_time,start_stop_id,end_stop_id,shape_id",
}


@pytest.mark.parametrize("preset,header", PRESET_HEADERS.items(), ids=PRESET_HEADERS.keys())
def test_preset_headers(preset, header):
    assert Schedule().to_csv_string(preset=preset) == header + "\n"


def test_preset_rows():
    s = Schedule.from_csv_string(full_csv())
    assert s.to_csv_string(preset="extended").splitlines()[1:] == [
        'R1,DU1,SF1,B1,DEPOT,S1,06:00:00,06:20:00,T1,42,"Town, Centre",D1,SD,E400,51.5,-0.1278,'
        "52,0.25,SH1,pullout",
        ",,,B1,S1,S2,06:20,06:30:00,T2,,,,,,,,,,,revenue",
    ]
    assert s.to_csv_string(preset="hastus").splitlines()[1:] == [
        "DU1,B1,R1,T1,42,DEPOT,S1,06:00,06:20,pullout,D1,SD",
        ",B1,,T2,,S1,S2,06:20,06:30,revenue,,",
    ]
    # The default preset wins over columns; columns alone.
    assert s.to_csv_string() == s.to_csv_string(columns=["block"], preset="default")
    assert s.to_csv_string(columns=[]) == '""\n""\n""\n'


@pytest.mark.parametrize("columns, message", [
    (["block", "foo"], "Unknown column: foo"),
    (["Block", "trip_id", "start"], "Unknown columns: Block, start"),
])
def test_unknown_export_columns(tmp_path, columns, message):
    s = Schedule.from_csv_string(full_csv())
    with pytest.raises(ValueError, match=f"^{message}$"):
        s.to_csv_string(columns=columns)
    target = tmp_path / "out.csv"
    with pytest.raises(ValueError, match=f"^{message}$"):
        s.to_csv(str(target), columns=columns)
    assert not target.exists()
    # A preset wins and the column names are not used.
    assert s.to_csv_string(columns=columns, preset="minimal") == s.to_csv_string(preset="minimal")


@pytest.mark.parametrize("start,hms,hm", [
    ("21600", "06:00:00", "06:00"), ("06:00", "06:00", "06:00"), ("6:05:30", "6:05:30", "6:05"),
    ("90000", "25:00:00", "25:00"), ("+5", "00:00:05", "00:00"), ("xx", "xx", "xx"),
    ("a:b:c:d", "a:b:c:d", "a:b"), ("-5", "-5", "-5"), ("4294967296", "4294967296", "4294967296"),
])
def test_time_rendering(start, hms, hm):
    s = Schedule.from_csv_string(f"block,start_time\nB,{start}\n")
    assert s.to_csv_string(columns=["start_time"]) == f"start_time\n{hms}\n"
    assert s.to_csv_string(preset="hastus").splitlines()[1].split(",")[7] == hm


@pytest.mark.parametrize("preset", ["default", "minimal", "extended", "gtfs_block"])
def test_round_trip_through_auto_detection(tmp_path, preset):
    original = Schedule.from_csv_string(full_csv())
    path = str(tmp_path / f"{preset}.csv")
    original.to_csv(path, preset=preset)
    back = Schedule.from_csv(path)
    # Each written column comes back into its own field (a time read into a place field, or a
    # place into a time field, would change the export).
    assert back.to_csv_string(preset=preset) == original.to_csv_string(preset=preset)
    header = open(path).readline().strip().split(",")
    renamed = {"block_id": "block", "start_stop_id": "start_place", "end_stop_id": "end_place",
               "shape_id": "route_shape_id"}
    for field in (renamed.get(h, h) for h in header):
        if field in FULL and field not in ("start_time", "end_time"):
            assert [getattr(r, field) for r in back.rows] == \
                [getattr(r, field) for r in original.rows], field


def test_export_quoting_and_round_trip_of_awkward_texts():
    s = Schedule.from_csv_string('block,trip_id,depot\n"a,b","say ""hi""","x\ny"\n')
    text = s.to_csv_string(columns=["block", "trip_id", "depot"])
    assert text == 'block,trip_id,depot\n"a,b","say ""hi""","x\ny"\n'
    assert list(csv.reader(io.StringIO(text)))[1] == ["a,b", 'say "hi"', "x\ny"]


def test_to_csv_file_and_failures(tmp_path):
    s = Schedule.from_csv_string(full_csv())
    path = tmp_path / "out.csv"
    s.to_csv(str(path), preset="minimal")
    assert path.read_text() == s.to_csv_string(preset="minimal")
    with pytest.raises(FileNotFoundError, match=r"^I/O error: folder .*/missing does not exist"):
        s.to_csv(str(tmp_path / "missing" / "out.csv"))
    with pytest.raises(ValueError, match="^Unknown preset: hastus-like$"):
        s.to_csv(str(tmp_path / "never.csv"), preset="hastus-like")
    assert not (tmp_path / "never.csv").exists()
    with pytest.raises(TypeError):
        s.to_csv_string(columns="block")
    with pytest.raises(TypeError):
        s.to_csv_string(columns=["block", 1])


# ---- the classes -------------------------------------------------------------------------------

def test_schedule_queries():
    text = ("block,run_number,depot,trip_id,type\n"
            "B2,R2,Z,T2,revenue\nB1,R1,A,T1,revenue\nB1,R1,A,T9,deadhead\n"
            "B1,R1,,,revenue\nb1,R1,,,break\nB1,,,,relief\nB1,,,,layover\n")
    s = Schedule.from_csv_string(text)
    assert s.block_ids() == ["B1", "B2", "b1"]
    assert s.run_numbers() == ["R1", "R2"]
    assert s.depots() == ["A", "Z"]
    assert s.trip_ids() == ["T1", "T2"]
    assert s.revenue_trip_count == 2
    assert list(s.summary().items()) == [
        ("total_rows", 7), ("revenue_trips", 2), ("deadheads", 1), ("breaks_and_reliefs", 2),
        ("unique_blocks", 3), ("unique_runs", 2), ("unique_depots", 2)]
    assert repr(s) == "Schedule(rows=7, blocks=3, runs=2)"
    assert repr(Schedule()) == "Schedule(rows=0, blocks=0, runs=0)"


def test_rows_are_copies():
    s = Schedule.from_csv_string("block,start_time\nB1,06:00\n")
    row = s.rows[0]
    assert repr(row) == 'ScheduleRow(block=Some("B1"), trip_id=None, start_time=Some("06:00"))'
    row.block = None
    row.trip_id = 'a"\\\n\x1b'
    assert repr(row) == ('ScheduleRow(block=None, trip_id=Some("a\\"\\\\\\n\\u{1b}"), '
                         'start_time=Some("06:00"))')
    assert s.rows[0].block == "B1" and s.rows[0] is not s.rows[0]


SETTABLE = ["run_number", "block", "start_place", "end_place", "start_time", "end_time",
            "trip_id", "depot"]


@pytest.mark.parametrize("name", PYTHON_FIELDS)
def test_row_properties(name):
    row = ScheduleRow()
    assert getattr(row, name) == ("revenue" if name == "row_type" else None)
    if name in SETTABLE:
        setattr(row, name, " kept as is\x00")
        assert getattr(row, name) == " kept as is\x00"
        setattr(row, name, None)
        assert getattr(row, name) is None
        with pytest.raises(TypeError):
            setattr(row, name, 5)
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(row, name)
    else:
        with pytest.raises(AttributeError):
            setattr(row, name, "x")


@pytest.mark.parametrize("start, end, seconds", [
    ("0", "1193046:28:15", 4294967295),  # the largest 32-bit total
    ("0", "1193046:28:16", None),
    ("00:00:00", "1193047:00:00", None),  # 4294969200 s: out of range, not wrapped to 1904
    ("0", "4294967295:00", None),
    ("0", "4294967296", None),
])
def test_times_beyond_32_bits_have_no_value(start, end, seconds):
    (row,) = Schedule.from_csv_string(f"block,start_time,end_time\nB,{start},{end}\n").rows
    assert row.duration_seconds() == seconds


def test_row_methods():
    row = ScheduleRow()
    assert (row.is_revenue(), row.is_deadhead(), row.duration_seconds()) == (False, False, None)
    row.trip_id = "T"
    row.start_time, row.end_time = "23:50:00", "24:10:00"
    assert (row.is_revenue(), row.duration_seconds()) == (True, 1200)
    row.end_time = "00:10:00"
    assert row.duration_seconds() is None
    (dh,) = Schedule.from_csv_string("type,trip_id\npull-in,T\n").rows
    assert (dh.is_revenue(), dh.is_deadhead()) == (False, True)
    with pytest.raises(TypeError):
        ScheduleRow("x")


# ---- a long read against rows read alone -------------------------------------------------------

# Cells of the kinds a long read converts or shares from the previous row or the other end of the
# same row instead of looking them up afresh: the same text in other case or with white space,
# texts that parse to the same value, texts longer than what is kept for reuse.
QUIRKY = {
    "id": ["B1", "B2", " B1", "B1\u00a0", "b1", ""],
    "place": ["S1", "S2", "S1 ", "\u2003S2", "s1", "", "STOP-WITH-A-NAME-LONGER-THAN-32-BYTES"],
    "time": ["06:00:00", "06:00", "6:00:00", "21600", "+06:00:00", "47:59:59", "48:00:00",
             "06:60:00", " 06:00:00 ", "", "99999999999"],
    "coord": ["51.5", "51.50", "51.6", "-0.1278", "+2", "1e2", ".5", "n/a", "", "INF", "-inf", "NaN",
              "nan", "1e999", "0x10", " 51.5", "-0", "51.500000000000000000000000000001"],
    "type": ["revenue", "Revenue", "PO", "po", "pi", "layover", "LAYOVER", "brea\u212a", "Pull Out", "",
             "  wait\u00a0", "x" * 45, "dwell"],
    "text": ["Town Centre via Estate 1", "Town Centre via Estate 12", "Town, Centre", "", "42"],
}
QUIRKY_COLUMNS = {
    "block": "id", "run_number": "id", "duty_id": "id", "start_place": "place",
    "end_place": "place", "start_time": "time", "end_time": "time", "trip_id": "id",
    "start_lat": "coord", "start_lon": "coord", "end_lat": "coord", "end_lon": "coord",
    "type": "type", "headsign": "text", "route_short_name": "text",
}


def quirky_records(seed, count):
    """Records whose cells often repeat the previous record's, or its other end, as in a block of
    a real schedule; every tenth record blank."""
    import random
    rng = random.Random(seed)
    records, prev = [], None
    for k in range(count):
        if k % 10 == 9:
            records.append({c: rng.choice(["", " "]) for c in QUIRKY_COLUMNS})
            continue
        r = {c: rng.choice(QUIRKY[kind]) for c, kind in QUIRKY_COLUMNS.items()}
        if prev and rng.random() < 0.6:
            r.update(start_place=prev["end_place"], start_time=prev["end_time"],
                     start_lat=prev["end_lat"], start_lon=prev["end_lon"])
        if prev and rng.random() < 0.4:
            r.update({c: prev[c] for c in ("block", "run_number", "type", "start_lat", "headsign")})
        if rng.random() < 0.3:
            r.update(end_place=r["start_place"], end_time=r["start_time"])
        records.append(r)
        prev = r
    return records


def csv_text(records):
    out = io.StringIO()
    w = csv.DictWriter(out, list(QUIRKY_COLUMNS), lineterminator="\r\n")
    w.writeheader()
    w.writerows(records)
    return out.getvalue()


def row_values(schedule):
    """Every field of every row: the Python properties (NaN compared by repr) and the extended
    export, which holds the fields the properties leave out."""
    lines = schedule.to_csv_string(preset="extended").splitlines()[1:]
    return [(repr(fields_of(r)), line) for r, line in zip(schedule.rows, lines, strict=True)]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_long_read_gives_the_rows_read_alone(seed):
    # A read of many rows reuses texts and converted values from row to row; each row must come
    # out exactly as it does when read on its own.
    records = quirky_records(seed, 600)
    whole = row_values(Schedule.from_csv_string(csv_text(records)))
    alone = [v for r in records for v in row_values(Schedule.from_csv_string(csv_text([r])))]
    assert whole == alone
