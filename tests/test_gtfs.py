"""GTFS feeds: the CSV layer, reading, writing and the GtfsFeed class."""

import csv
import gc
import inspect
import io
import json
import math
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from velora_parser._core import GtfsFeed

FILES = [
    "agency.txt",
    "stops.txt",
    "routes.txt",
    "trips.txt",
    "stop_times.txt",
    "calendar.txt",
    "calendar_dates.txt",
    "shapes.txt",
]

# A small feed with every file, written exactly as the writer writes it, so that reading and
# writing it again must give the same bytes.
CANONICAL = {
    "agency.txt": (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone,agency_fare_url,agency_email\n"
        "A1,Metro Buses,https://metro.example,Europe/London,en,0123,https://metro.example/fares,info@metro.example\n"
        ",No Id Coaches,https://coach.example,Europe/London,,,,\n"
    ),
    "stops.txt": (
        "stop_id,stop_code,stop_name,stop_desc,stop_lat,stop_lon,zone_id,stop_url,location_type,parent_station,stop_timezone,wheelchair_boarding,platform_code\n"
        'S1,100,"High Street, North",,51.5,-0.1278,Z1,,0,ST,,1,A\n'
        'S2,,"The ""Swan"" Inn",By the river,0,0,,,1,,Europe/London,,\n'
        'S3,,"Two\nlines",,-33.865143,151.2099,,,0,,,2,\n'
    ),
    "routes.txt": (
        "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type,route_url,route_color,route_text_color,route_sort_order,continuous_pickup,continuous_drop_off,network_id\n"
        "R1,A1,1,Town - Estate,,3,,00A0E0,FFFFFF,10,0,1,N1\n"
        "R2,,,Harbour Ferry,,4,,,,,,,\n"
    ),
    "trips.txt": (
        "route_id,service_id,trip_id,trip_headsign,trip_short_name,direction_id,block_id,shape_id,wheelchair_accessible,bikes_allowed\n"
        "R1,WK,T1,Estate,101,0,B1,SH1,1,2\n"
        "R2,WE,T2,,,,,,,\n"
    ),
    "stop_times.txt": (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type,drop_off_type,continuous_pickup,continuous_drop_off,shape_dist_traveled,timepoint\n"
        "T1,08:00:00,08:00:00,S1,1,,0,1,,,0,1\n"
        "T1,08:05:09,08:06:00,S2,2,Estate,2,3,2,3,1234.5,0\n"
        "T2,25:10:00,25:10:00,S3,1,,0,0,,,,1\n"
        "T2,,,S1,2,,0,0,,,,\n"
        "T2,100:00:00,100:00:00,S2,3,,0,0,,,,1\n"
    ),
    "calendar.txt": (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231\n"
        "WE,0,0,0,0,0,1,1,20240106,20241229\n"
    ),
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20241225,2\nWE,20241226,1\n",
    "shapes.txt": (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
        "SH1,51.5,-0.1278,1,0\n"
        "SH1,51.501,-0.128,2,120.25\n"
        "SH0,52,1,5,\n"
    ),
}

# The smallest valid feed: the five required files, one record each.
MINIMAL = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nMetro,https://m.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,First,51.5,-0.1\n",
    "routes.txt": "route_id,route_type\nR1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n",
}


def write_dir(path: pathlib.Path, files: dict) -> pathlib.Path:
    path.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        if text is None:
            continue
        data = text if isinstance(text, bytes) else text.encode()
        (path / name).write_bytes(data)
    return path


def feed_with(**changes) -> dict:
    """MINIMAL with files replaced (text), added, or removed (None)."""
    files = dict(MINIMAL)
    for key, text in changes.items():
        files[key.replace("__", ".")] = text
    return {k: v for k, v in files.items() if v is not None}


def zip_bytes(files: dict, folder: str = "") -> bytes:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(folder + name, text)
    return buf.getvalue()


def read_error(tmp_path, files) -> str:
    with pytest.raises(OSError) as info:
        GtfsFeed.from_path(str(write_dir(tmp_path / "feed", files)))
    return str(info.value)


def written(tmp_path, feed, name) -> str:
    out = tmp_path / "out"
    feed.to_path(str(out))
    return (out / name).read_text()


# ---- Reading: failures ---------------------------------------------------------------------------

EXTRA_FIELD = "stop_id,stop_name,stop_lat,stop_lon\nS1,First,51.5,-0.1\nS2,Second,51.6,-0.2,oops\n"
BAD_UTF8 = b"stop_id,stop_name,stop_lat,stop_lon\nS1,First,51.5,-0.1\nS2,Caf\xe9 Rouge,51.6,-0.2\n"


@pytest.mark.parametrize(
    "files, message",
    [
        pytest.param(
            feed_with(stops__txt=EXTRA_FIELD),
            "CSV parsing error: CSV error: record 2 (line: 3, byte: 55): found record with 5 fields, "
            "but the previous record has 4 fields",
            id="long_record",
        ),
        pytest.param(
            feed_with(routes__txt="route_id,route_type,route_color\nR1,3\n"),
            "CSV parsing error: CSV error: record 1 (line: 2, byte: 32): found record with 2 fields, "
            "but the previous record has 3 fields",
            id="short_record",
        ),
        pytest.param(
            feed_with(stops__txt=b"\n\r\n" + EXTRA_FIELD.replace("\n", "\r\n").encode()),
            "CSV parsing error: CSV error: record 2 (line: 5, byte: 60): found record with 5 fields, "
            "but the previous record has 4 fields",
            id="position_after_blank_lines_and_crlf",
        ),
        pytest.param(
            feed_with(stops__txt=BAD_UTF8),
            "CSV parsing error: CSV parse error: record 2 (line 3, field: 1, byte: 55): invalid utf-8: "
            "invalid UTF-8 in field 1 near byte index 3",
            id="invalid_utf8",
        ),
        pytest.param(
            feed_with(agency__txt=b"agency_name,agency_url,agency_timezone\xff\nM,u,tz\n"),
            "CSV parsing error: CSV parse error: record 0 (line 1, field: 2, byte: 0): invalid utf-8: "
            "invalid UTF-8 in field 2 near byte index 15",
            id="invalid_utf8_in_header",
        ),
        pytest.param(
            feed_with(stops__txt="stop_id,stop_name,stop_id\nS1,First,S1\n"),
            "CSV parsing error: CSV deserialize error: record 1 (line: 2, byte: 26): "
            "duplicate column `stop_id` (header fields 0 and 2)",
            id="duplicate_column",
        ),
        pytest.param(
            feed_with(stops__txt="stop_code,stop_name\n1,First\n"),
            "CSV parsing error: CSV deserialize error: record 1 (line: 2, byte: 20): "
            "missing required column `stop_id`",
            id="missing_required_column",
        ),
        pytest.param(
            feed_with(routes__txt="route_id,route_type\nR1,70000\n"),
            "CSV parsing error: CSV deserialize error: record 1 (line: 2, byte: 20): "
            "field 1 (`route_type`): '70000' is not an integer from 0 to 65535",
            id="u16_out_of_range",
        ),
        pytest.param(
            feed_with(stops__txt="stop_id,location_type\nS1,256\n"),
            "field 1 (`location_type`): '256' is not an integer from 0 to 255",
            id="u8_out_of_range",
        ),
        pytest.param(
            feed_with(stop_times__txt="trip_id,stop_id,stop_sequence\nT1,S1,-1\n"),
            "field 2 (`stop_sequence`): '-1' is not an integer from 0 to 4294967295",
            id="negative_u32",
        ),
        pytest.param(
            feed_with(stop_times__txt="trip_id,stop_id,stop_sequence\nT1,S1,4294967296\n"),
            "'4294967296' is not an integer from 0 to 4294967295",
            id="u32_out_of_range",
        ),
        pytest.param(
            feed_with(stop_times__txt="trip_id,stop_id,stop_sequence\nT1,S1,\n"),
            "field 2 (`stop_sequence`): '' is not an integer",
            id="required_number_empty",
        ),
        pytest.param(
            feed_with(stops__txt="stop_id,stop_lat\nS1,north\n"),
            "field 1 (`stop_lat`): 'north' is not a decimal number",
            id="float_not_a_number",
        ),
        pytest.param(
            feed_with(stops__txt="stop_id,stop_lat\nS1,1e5x\n"),
            "'1e5x' is not a decimal number",
            id="float_trailing_garbage",
        ),
        pytest.param(
            feed_with(calendar__txt=CANONICAL["calendar.txt"].replace("20240101", "2024-01-01")),
            "Invalid date format: 2024-01-01",
            id="calendar_date_with_hyphens",
        ),
        pytest.param(
            feed_with(calendar__txt=CANONICAL["calendar.txt"].replace("20241229", "20240230")),
            "Invalid date format: 20240230",
            id="calendar_end_date_not_a_day",
        ),
        pytest.param(
            feed_with(calendar_dates__txt="service_id,date,exception_type\nWK,20240101,3\n"),
            "Invalid data: Invalid exception_type: 3",
            id="exception_type_3",
        ),
        pytest.param(
            feed_with(calendar__txt="service_id,monday\nWK,1,1\n"),
            "CSV parsing error: CSV error: record 1",
            id="optional_file_malformed",
        ),
    ],
)
def test_read_failures(tmp_path, files, message):
    assert message in read_error(tmp_path, files)


@pytest.mark.parametrize("missing", ["agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt"])
def test_missing_required_file(tmp_path, missing):
    files = feed_with(**{missing.replace(".", "__"): None})
    assert read_error(tmp_path, files) == "I/O error: No such file or directory (os error 2)"
    with pytest.raises(OSError, match=f"(?m)^Missing required field: {missing}$"):
        GtfsFeed.from_bytes(zip_bytes(files))


def test_missing_directory_and_unreadable_optional_file(tmp_path):
    with pytest.raises(FileNotFoundError, match="^I/O error: folder .*/nowhere does not exist"):
        GtfsFeed.from_path(str(tmp_path / "nowhere"))
    root = write_dir(tmp_path / "feed", MINIMAL)
    (root / "calendar.txt").mkdir()
    with pytest.raises(OSError, match="^I/O error: Is a directory"):
        GtfsFeed.from_path(str(root))


def test_csv_faults_come_before_conversion_faults(tmp_path):
    # A malformed record anywhere in the file outranks a bad date on an earlier record.
    cal = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    cal += "WK,1,1,1,1,1,0,0,2024,20241231\nWE,1,1,1,1,1,0,0,20240101,2025\n"
    assert read_error(tmp_path, feed_with(calendar__txt=cal)) == "Invalid date format: 2024"
    message = read_error(tmp_path, feed_with(calendar__txt=cal + "WE,1\n"))
    assert message.startswith("CSV parsing error: CSV error: record 3 (line: 4,")


# ---- Reading: accepted input ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "stops, expected",
    [
        pytest.param("", [], id="empty_file"),
        pytest.param("stop_name\n", [], id="header_only_missing_required_column"),
        pytest.param("stop_id,stop_id\n", [], id="header_only_duplicate_column"),
        pytest.param("\ufeffstop_id,stop_name\nS1,First\n", [("S1", "First")], id="bom"),
        pytest.param("stop_id,tts_stop_name,stop_name\nS1,x,First\n", [("S1", "First")], id="unknown_column"),
        pytest.param("stop_name,stop_id\nFirst,S1\n", [("S1", "First")], id="columns_in_any_order"),
        pytest.param("stop_id,stop_name\r\nS1,First\r\n\r\n\nS2,Second", [("S1", "First"), ("S2", "Second")], id="crlf_blank_lines_no_final_newline"),
        pytest.param("stop_id,stop_name\rS1,First\rS2,Second\r", [("S1", "First"), ("S2", "Second")], id="lone_cr"),
        pytest.param(' stop_id , stop_name \n S1 ,"  First "\n', [("S1", "First")], id="whitespace_trimmed"),
        pytest.param("stop_id,stop_name\nS1,\u00a0First\u3000\n", [("S1", "First")], id="unicode_whitespace_trimmed"),
        pytest.param('stop_id,stop_name\nS1,"A, B ""C""\nD"\n', [("S1", 'A, B "C"\nD')], id="quoted_comma_quote_newline"),
        pytest.param('stop_id,stop_name\nS1,a"b"c\n', [("S1", 'a"b"c')], id="quote_inside_unquoted_field"),
        pytest.param('stop_id,stop_name\nS1,"ab"cd\n', [("S1", "abcd")], id="text_after_closing_quote"),
        pytest.param('stop_id,stop_name\nS1,"runs to the end\nS2,x\n', [("S1", "runs to the end\nS2,x")], id="unterminated_quote"),
        pytest.param('stop_id,stop_name\nS1,""\n', [("S1", "")], id="empty_quoted_name"),
        pytest.param("stop_id\nS1\n", [("S1", "")], id="no_name_column"),
    ],
)
def test_read_stops(tmp_path, stops, expected):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(stops__txt=stops))))
    assert [(s.id, s.name) for s in feed.stops] == expected


def test_decimals_read_as_python_reads_them(tmp_path):
    # Short plain decimals take a fast path; longer ones and exponents the general parser.
    texts = ["0.1", "-2.9916", "53.4084", "+7.25", "5.", ".5", "-0.0", "123456789012345", "0.000000000000001",
             "1234567890123456.7", "9007199254740993", "0.30000000000000004", "1e-5", "2.5E3", "179.99999999999997",
             "12345678", "1234567.", ".1234567", "0000.001", "0.0", "412.5", "7"]
    stops = "stop_id,stop_lat\n" + "".join(f"S{i},{t}\n" for i, t in enumerate(texts))
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(stops__txt=stops))))
    got = [s.latitude for s in feed.stops]
    assert [(g, math.copysign(1, g)) for g in got] == [(float(t), math.copysign(1, float(t))) for t in texts]


@pytest.mark.parametrize("text", ["nan", "NaN", "-nan", "inf", "+inf", "-Infinity", "INFINITY", "nan(1)",
                                  "1e400", "-1e400", "+-1", "--1", "-", "+", ".", "1e", "0x10", "1.2.3", "1..2", "12a.5", "1 2"])
@pytest.mark.parametrize("name, header, row", [
    ("stops.txt", "stop_id,stop_lat", "S1,{}"),
    ("shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence", "A,1,{},1"),
    ("stop_times.txt", "trip_id,stop_id,stop_sequence,shape_dist_traveled", "T1,S1,1,{}"),
], ids=["stop_lat", "shape_pt_lon", "shape_dist_traveled"])
def test_floats_that_are_not_decimal_numbers_are_refused(tmp_path, text, name, header, row):
    # A second record, so that the field is read with input bytes after it too.
    files = feed_with(**{name.replace(".", "__"): f"{header}\n{row.format(text)}\n{row.format(1)}\n"})
    message = read_error(tmp_path, files)
    assert message.startswith("CSV parsing error: CSV deserialize error: record 1 ")
    assert message.endswith(f"'{text}' is not a decimal number")


def test_only_required_files_give_empty_optional_lists(tmp_path):
    for feed in (
        GtfsFeed.from_path(str(write_dir(tmp_path / "feed", MINIMAL))),
        GtfsFeed.from_bytes(zip_bytes(MINIMAL)),
    ):
        assert (feed.calendar_count, feed.calendar_date_count, feed.shape_count) == (0, 0, 0)
        assert feed.stop_time_count == 1


# ---- Value conversions, seen through what the writer writes back ---------------------------------

@pytest.mark.parametrize(
    "name, text, row",
    [
        pytest.param("stops.txt", "stop_id\nS1\n", "S1,,,,0,0,,,0,,,,", id="stop_defaults"),
        pytest.param("stops.txt", "stop_id,location_type,wheelchair_boarding\nS1,7,5\n", "S1,,,,0,0,,,0,,,,", id="stop_codes_out_of_range"),
        pytest.param("stops.txt", "stop_id,location_type,wheelchair_boarding\nS1,4,2\n", "S1,,,,0,0,,,4,,,2,", id="stop_codes_in_range"),
        pytest.param("stops.txt", "stop_id,stop_lat,stop_lon\nS1,+51.50,-1e-1\n", "S1,,,,51.5,-0.1,,,0,,,,", id="float_forms"),
        pytest.param("stops.txt", "stop_id,stop_lat,stop_lon\nS1,1e-400,.5\n", "S1,,,,0,0.5,,,0,,,,", id="float_underflow"),
        pytest.param("routes.txt", "route_id,route_type\nR1,700\n", "R1,,,,,3,,,,,,,", id="route_type_extended"),
        pytest.param("routes.txt", "route_id,route_type\nR1,9\n", "R1,,,,,3,,,,,,,", id="route_type_9"),
        pytest.param("routes.txt", "route_id,route_type\nR1,11\n", "R1,,,,,11,,,,,,,", id="route_type_trolleybus"),
        pytest.param("routes.txt", "route_id,route_type,route_sort_order,network_id\nR1,+007,0,N\n", "R1,,,,,7,,,,0,,,N", id="route_plus_sign_and_unwritten_column"),
        pytest.param("trips.txt", "route_id,service_id,trip_id,direction_id,wheelchair_accessible,bikes_allowed\nR1,WK,T1,2,3,0\n", "R1,WK,T1,,,,,,,0", id="trip_codes_out_of_range"),
        pytest.param("trips.txt", "route_id,service_id,trip_id,direction_id\nR1,WK,T1,1\n", "R1,WK,T1,,,1,,,,", id="trip_inbound"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,arrival_time,departure_time\nT1,S1,1,25:10:00,7:00\n", "T1,25:10:00,,S1,1,,0,0,,,,1", id="time_after_midnight_and_unreadable_time"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,arrival_time,departure_time\nT1,S1,1,8:5:9,+08:00:00\n", "T1,08:05:09,08:00:00,S1,1,,0,0,,,,1", id="time_normalised"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,arrival_time,departure_time\nT1,S1,1,10:75:00,08:00:00:00\n", "T1,11:15:00,,S1,1,,0,0,,,,1", id="minutes_not_range_checked"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,pickup_type,drop_off_type,timepoint\nT1,S1,1,,4,\n", "T1,,,S1,1,,0,0,,,,", id="pickup_defaults_timepoint_empty"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,pickup_type,drop_off_type,timepoint\nT1,S1,1,3,1,0\n", "T1,,,S1,1,,3,1,,,,0", id="timepoint_zero"),
        # timepoint 1 without times is refused by GTFS; the empty field means the same true.
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,departure_time,timepoint\nT1,S1,1,08:00:00,1\n", "T1,,08:00:00,S1,1,,0,0,,,,1", id="timepoint_with_one_time"),
        pytest.param("stop_times.txt", "trip_id,stop_id,stop_sequence,timepoint,continuous_pickup\nT1,S1,1,2,1\n", "T1,,,S1,1,,0,0,1,,,", id="timepoint_two"),
        pytest.param("calendar.txt", "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\nWK,2,1,0,9,1,0,1,20240229,20241231\n", "WK,0,1,0,0,1,0,1,20240229,20241231", id="weekday_flags"),
        pytest.param("calendar_dates.txt", "date,service_id,exception_type\n20240101,WK,1\n", "WK,20240101,1", id="calendar_date_added"),
        pytest.param("agency.txt", "agency_name,agency_url,agency_timezone,agency_phone\nM,u,tz,\n", ",M,u,tz,,,,", id="agency_without_id"),
    ],
)
def test_values_read_and_written(tmp_path, name, text, row):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(**{name.replace(".", "__"): text}))))
    assert written(tmp_path, feed, name).splitlines()[1] == row


def test_stop_time_texts_quoted_only_where_needed(tmp_path):
    # Stop times are written through their own fast path, which checks eight bytes at a time
    # for characters that need quoting: each such character (and a few that do not need it) at
    # offsets on both sides of an eight-byte boundary, in each text column. A field is quoted
    # only for the delimiter, a quote or a line break, and Python's csv reads back every value.
    texts = [
        "abcdefghijklmnopqrst"[:at] + c + "uvwxyz0123456789"[: 20 - at]
        for c in [",", '"', "\n", "\r", " ", "-", "+", "\x7f", "\u00e9"]
        for at in (1, 6, 7, 8, 15, 16, 19)  # inside: the reader trims spaces at either end
    ] + ["", "x", '""', "a,b"]
    rows = [[f"T{k}{t}", t, f"S{k}{t}", str(k + 1)] for k, t in enumerate(texts)]

    def quoted(t):
        return '"' + t.replace('"', '""') + '"' if any(c in t for c in ',"\r\n') else t

    source = "trip_id,stop_headsign,stop_id,stop_sequence\n" + "".join(
        ",".join('"' + v.replace('"', '""') + '"' for v in r) + "\n" for r in rows
    )
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(stop_times__txt=source))))
    feed.to_path(str(tmp_path / "out"))
    text = (tmp_path / "out" / "stop_times.txt").read_bytes().decode()
    expected = [[r[0], "", "", r[2], r[3], r[1], "0", "0", "", "", "", ""] for r in rows]
    assert text.split("\n", 1)[1] == "".join(",".join(map(quoted, e)) + "\n" for e in expected)
    assert list(csv.reader(io.StringIO(text, newline="")))[1:] == expected


def test_shapes_grouped_in_order_of_first_appearance(tmp_path):
    shapes = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        "B,1,1,7\nA,3,3,3\nB,2,2,1\nA,1,1,1\nA,2,2,2\nA,9,9,2\n"
    )
    root = write_dir(tmp_path / "feed", feed_with(shapes__txt=shapes))
    for feed in (GtfsFeed.from_path(str(root)), GtfsFeed.from_bytes(zip_bytes(feed_with(shapes__txt=shapes)))):
        assert [s.id for s in feed.shapes] == ["B", "A"]
        assert feed.shape_count == 2
        assert feed.shapes[1].points == [(1.0, 1.0, 1), (2.0, 2.0, 2), (9.0, 9.0, 2), (3.0, 3.0, 3)]
        assert [p[2] for p in feed.shapes[0].points] == [1, 7]


# ---- Writing -------------------------------------------------------------------------------------

def test_empty_feed_writes_header_rows_only(tmp_path):
    out = tmp_path / "new" / "dir"
    GtfsFeed().to_path(str(out))
    assert sorted(p.name for p in out.iterdir()) == sorted(FILES[:5])
    assert (out / "trips.txt").read_text() == (
        "route_id,service_id,trip_id,trip_headsign,trip_short_name,direction_id,block_id,shape_id,"
        "wheelchair_accessible,bikes_allowed\n"
    )


def test_write_removes_stale_model_files_and_leaves_other_files_alone(tmp_path):
    # An old shapes.txt would make the directory read back as a feed that was never written; so
    # would any old *.txt, which a reader takes for a file of the feed.
    out = write_dir(tmp_path / "out", {"shapes.txt": "old", "feed_info.txt": "old", "notes.md": "keep"})
    GtfsFeed.from_path(str(write_dir(tmp_path / "feed", MINIMAL))).to_path(str(out))
    assert not (out / "shapes.txt").exists()
    assert not (out / "feed_info.txt").exists()
    assert (out / "notes.md").read_text() == "keep"


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(lambda f, d: f.to_zip(str(d / "no" / "such" / "feed.zip")), "^I/O error: folder .*/no does not exist", id="zip_parent_missing"),
        pytest.param(lambda f, d: f.to_path(str(write_dir(d, {"file": "x"}) / "file")), "^I/O error: ", id="dir_is_a_file"),
    ],
)
def test_write_failures(tmp_path, call, message):
    with pytest.raises(OSError, match=message):
        call(GtfsFeed(), tmp_path)


def test_round_trip_directory_is_byte_identical(tmp_path):
    root = write_dir(tmp_path / "feed", CANONICAL)
    feed = GtfsFeed.from_path(str(root))
    out = tmp_path / "out"
    feed.to_path(str(out))
    for name in FILES:
        assert (out / name).read_bytes() == (root / name).read_bytes(), name


def test_round_trip_zip(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", CANONICAL)))
    feed.to_zip(str(tmp_path / "feed.zip"))
    with zipfile.ZipFile(tmp_path / "feed.zip") as z:
        assert z.namelist() == FILES
        assert {i.compress_type for i in z.infolist()} == {zipfile.ZIP_DEFLATED}
        assert {n: z.read(n).decode() for n in FILES} == CANONICAL
    again = GtfsFeed.from_zip(str(tmp_path / "feed.zip"))
    with zipfile.ZipFile(io.BytesIO(GtfsFeed.from_bytes(again.to_bytes()).to_bytes())) as z:
        assert {n: z.read(n).decode() for n in z.namelist()} == CANONICAL
    for other in (again, GtfsFeed.from_bytes(feed.to_bytes())):
        other.to_path(str(tmp_path / "again"))
        for name in FILES:
            assert (tmp_path / "again" / name).read_text() == CANONICAL[name]


def big_feed() -> dict:
    """CANONICAL with stop_times.txt and shapes.txt long enough to be cut into several parts."""
    big = dict(CANONICAL)
    header = CANONICAL["stop_times.txt"].split("\n", 1)[0]
    rows = (
        f"T{1 + k % 2},{k // 3600 % 30:02d}:{k // 60 % 60:02d}:{k % 60:02d},"
        f"{k // 3600 % 30:02d}:{k // 60 % 60:02d}:{k % 60:02d},S{1 + k % 3},{k + 1},,0,0,,,{k}.5,1\n"
        for k in range(150_000)
    )
    big["stop_times.txt"] = header + "\n" + "".join(rows)
    header = CANONICAL["shapes.txt"].split("\n", 1)[0]
    points = [f"SH1,{51 + k % 7},1.5,{k + 1},\n" for k in range(70_000)]
    big["shapes.txt"] = header + "\n" + "".join(points) + "SH0,52,1,5,\nSH2,-1,-2,1,3\n"
    return big


@pytest.mark.parametrize("fast", [False, True])
def test_files_cut_into_parts_write_and_read_back(tmp_path, fast):
    # Long files are rendered, and compressed, in parts on several threads; every form of the
    # feed holds the same text, and the archive is an ordinary one to zipfile and unzip, whichever
    # compressor made it.
    big = big_feed()
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", big)))
    feed.to_path(str(tmp_path / "out"))
    assert {n: (tmp_path / "out" / n).read_text() for n in FILES} == big
    feed.to_zip(str(tmp_path / "feed.zip"), fast=fast)
    with zipfile.ZipFile(tmp_path / "feed.zip") as z:
        assert z.testzip() is None
        assert {n: z.read(n).decode() for n in z.namelist()} == big
    with zipfile.ZipFile(io.BytesIO(feed.to_bytes(fast=fast))) as z:
        assert {n: z.read(n).decode() for n in z.namelist()} == big
    # The fast compressor trades size for time.
    assert ((tmp_path / "feed.zip").stat().st_size > len(feed.to_bytes())) == fast
    if shutil.which("unzip"):
        tested = subprocess.run(["unzip", "-t", str(tmp_path / "feed.zip")], capture_output=True, text=True)
        assert tested.returncode == 0 and "No errors detected" in tested.stdout, tested.stdout
    GtfsFeed.from_zip(str(tmp_path / "feed.zip")).to_path(str(tmp_path / "again"))
    assert {n: (tmp_path / "again" / n).read_text() for n in FILES} == big


# ---- ZIP input -----------------------------------------------------------------------------------

# Files the model does not hold, each with a quirk a text-minded copy would lose: a byte-order
# mark and CRLF, bytes that are not UTF-8 and no final line end, an empty file.
EXTRA = {
    "feed_info.txt": b"\xef\xbb\xbffeed_publisher_name,feed_lang\r\nSomeone,en\r\n",
    "fare_attributes.txt": b"fare_id,price\nF1,2.5\xe9\xff",
    "frequencies.txt": b"",
}


def test_files_the_model_does_not_hold_round_trip_byte_for_byte(tmp_path):
    from velora_parser._core import LazyGtfsFeed

    # Not kept: another extension (case counts), and a file below the root.
    dates = {"calendar_dates.txt": "service_id,date,exception_type\nWK,20240101,1\n"}
    root = write_dir(tmp_path / "feed", {**MINIMAL, **dates, **EXTRA, "README.md": "x", "NOTES.TXT": "x"})
    write_dir(root / "sub", {"levels.txt": "level_id\n"})
    feed = GtfsFeed.from_path(str(root))
    assert feed.other_files == sorted(EXTRA)
    feed.to_zip(str(tmp_path / "feed.zip"))
    with zipfile.ZipFile(tmp_path / "feed.zip") as z:
        assert z.namelist() == FILES[:5] + ["calendar_dates.txt"] + sorted(EXTRA)
        assert {n: z.read(n) for n in EXTRA} == EXTRA
    zipped = GtfsFeed.from_zip(str(tmp_path / "feed.zip"))
    again = GtfsFeed.from_bytes(zipped.to_bytes())
    materialized = LazyGtfsFeed.from_bytes(zipped.to_bytes()).materialize()
    lazy_dir = LazyGtfsFeed.from_path(str(root)).materialize()
    for n, f in enumerate((zipped, again, materialized, lazy_dir)):
        assert f.other_files == sorted(EXTRA)
        f.to_path(str(tmp_path / f"out{n}"))
        assert {name: (tmp_path / f"out{n}" / name).read_bytes() for name in EXTRA} == EXTRA
    assert GtfsFeed().other_files == []


def test_other_files_of_an_archive_come_from_its_root_only(tmp_path):
    files = dict(MINIMAL, **{"feed_info.txt": "a\n", "sub/transfers.txt": "b\n", "sub/": ""})
    feed = GtfsFeed.from_bytes(zip_bytes(files))
    assert feed.other_files == ["feed_info.txt"]


@pytest.mark.parametrize(
    "data, message",
    [
        pytest.param(b"", "^Zip archive error: ", id="empty_bytes"),
        pytest.param(b"agency_name\nnot a zip\n", "^Zip archive error: ", id="not_a_zip"),
        pytest.param(zip_bytes(MINIMAL, folder="feed/"), "^Missing required field: agency.txt$", id="files_in_folder"),
        pytest.param(zip_bytes({k.upper(): v for k, v in MINIMAL.items()}), "^Missing required field: agency.txt$", id="names_are_case_sensitive"),
        pytest.param(zip_bytes(feed_with(calendar__txt="service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\nWK,1,1,1,1,1,0,0,2024-01-01,20241231\n")), "^Invalid date format: 2024-01-01$", id="malformed_optional_file"),
        pytest.param(zip_bytes(feed_with(stops__txt=EXTRA_FIELD)), "^CSV parsing error: CSV error: record 2 \\(line: 3, byte: 55\\)", id="malformed_required_file"),
    ],
)
def test_zip_failures(data, message):
    with pytest.raises(OSError, match="(?m)" + message):
        GtfsFeed.from_bytes(data)


@pytest.mark.parametrize(
    "name, message",
    [("absent.zip", "No such file or directory"), (".", "Is a directory")],
)
def test_zip_file_cannot_be_opened(tmp_path, name, message):
    with pytest.raises(OSError, match=f"^I/O error: {message}"):
        GtfsFeed.from_zip(str(tmp_path / name))


SPECIAL_FILE_SCRIPT = """
import json, sys
from velora_parser import GtfsFeed, TxcDocument
calls = {"dir": GtfsFeed.from_path, "zip": GtfsFeed.from_zip, "txc": TxcDocument.from_path}
out = []
for call, path in json.loads(sys.argv[1]):
    try:
        calls[call](path)
        out.append("loaded")
    except OSError as err:
        out.append(str(err))
print(json.dumps(out))
"""


def test_special_files_are_refused_at_once(tmp_path):
    # A FIFO without a writer used to block in open() for good; /dev/zero was read until memory ran
    # out. Both are refused with the path named, run in a child process so a hang fails the test.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    fifo_feed = write_dir(tmp_path / "fifo_feed", feed_with(stops__txt=None))
    os.mkfifo(fifo_feed / "stops.txt")
    zero_feed = write_dir(tmp_path / "zero_feed", feed_with(stops__txt=None))
    (zero_feed / "stops.txt").symlink_to("/dev/zero")
    cases = [
        ("dir", fifo_feed, f"{fifo_feed}/stops.txt is a FIFO"),
        ("dir", zero_feed, f"{zero_feed}/stops.txt is a character device"),
        ("zip", fifo, f"{fifo} is a FIFO"),
        ("zip", "/dev/zero", "/dev/zero is a character device"),
        ("txc", fifo, f"{fifo} is a FIFO"),
        ("txc", "/dev/zero", "/dev/zero is a character device"),
    ]
    result = subprocess.run(
        [sys.executable, "-c", SPECIAL_FILE_SCRIPT, json.dumps([(c, str(p)) for c, p, _ in cases])],
        capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 0, result.stderr
    for (_, _, message), got in zip(cases, json.loads(result.stdout)):
        assert got == f"I/O error: {message}, not a regular file"


# ---- The CSV layer against Python's csv module ---------------------------------------------------

def tricky_stops(n: int, seed: int) -> str:
    """stops.txt with names full of quoting, line breaks of every kind and blank lines."""
    rng = random.Random(seed)
    pieces = ["Main St", ",", '"', "\n", "\r\n", "é", "€", "  ", "x" * 40, "日本"]
    out = io.StringIO(newline="")
    w = csv.writer(out, lineterminator=rng.choice(["\n", "\r\n"]))
    w.writerow(["stop_id", "stop_name", "stop_code"])
    for k in range(n):
        name = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 8))).strip()
        w.writerow([f"S{k}", name, k])
        if k % 97 == 0:
            out.write("\n")
    return out.getvalue()


@pytest.mark.parametrize("seed, rows", [(1, 50), (2, 30_000)])
def test_tokenizer_matches_python_csv(tmp_path, seed, rows):
    # 30 000 rows make a file larger than the reader's buffer, so records straddle its pieces.
    text = tricky_stops(rows, seed)
    expected = [(r[0], r[1].strip()) for r in csv.reader(io.StringIO(text, newline="")) if r][1:]
    files = feed_with(stops__txt=text)
    from_dir = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", files)))
    from_zip = GtfsFeed.from_bytes(zip_bytes(files))
    for feed in (from_dir, from_zip):
        assert [(s.id, s.name) for s in feed.stops] == expected


def test_record_longer_than_the_read_buffer(tmp_path):
    name = "x" * 700_000 + "\n" + "y" * 700_000
    text = f'stop_id,stop_name\nS1,short\nS2,"{name}"\nS3,after\n'
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(stops__txt=text))))
    assert [(s.id, len(s.name)) for s in feed.stops] == [("S1", 5), ("S2", len(name)), ("S3", 5)]


@pytest.mark.parametrize("crlf", [False, True])
def test_error_position_far_into_a_large_file(tmp_path, crlf):
    nl = "\r\n" if crlf else "\n"
    head = "stop_id,stop_name" + nl + "".join(f'S{k},"Stop{nl}{k}"{nl}' for k in range(40_000))
    text = head + "S_bad,too,many" + nl
    line = head.count("\n") + 1
    message = (
        f"CSV parsing error: CSV error: record 40001 (line: {line}, byte: {len(head.encode())}): "
        "found record with 3 fields, but the previous record has 2 fields"
    )
    assert read_error(tmp_path, feed_with(stops__txt=text)) == message
    with pytest.raises(OSError) as info:
        GtfsFeed.from_bytes(zip_bytes(feed_with(stops__txt=text)))
    assert str(info.value) == message


def test_invalid_utf8_reports_valid_prefix_of_field(tmp_path):
    # Overlong, surrogate and truncated sequences are all refused, like Python's decoder does.
    for bad in (b"\xc0\xaf", b"\xed\xa0\x80", b"\xe2\x82", b"\xf4\x90\x80\x80"):
        data = b"stop_id,stop_name\nS1,ok\xc3\xa9" + bad + b"\n"
        with pytest.raises(UnicodeDecodeError) as decoded:
            data.decode()
        message = read_error(tmp_path, feed_with(stops__txt=data))
        start = data.rindex(b"ok")
        assert message.endswith(f"near byte index {decoded.value.start - start}")


# Unicode White_Space, which fields are trimmed of (str.strip() would also take \x1c..\x1f).
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + (
    "\u2028\u2029\u202f\u205f\u3000"
)


def marked_stops(n: int, seed: int, end: str) -> str:
    """stops.txt whose names each hold one byte that is white space, a control or not ASCII, at the
    start, the end or inside, some quoted: over many records they fall at every offset of the
    tokenizer's 64-byte blocks, and on both sides of its pieces."""
    rng = random.Random(seed)
    marks = [" ", "\t", "\x0b", "\x0c", "\x01", "\x1f", "\x7f", "é", "\xa0", "\x85", "\u2003",
             "\u3000", "日"]
    lines = ["stop_id,stop_name,stop_code"]
    for k in range(n):
        name = "x" * rng.randrange(1, 150)
        at = rng.choice([0, len(name), rng.randrange(len(name) + 1)])
        name = name[:at] + rng.choice(marks) + name[at:]
        if rng.random() < 0.2:
            name = f'"{name}"'
        lines.append(f"S{k},{name},{k}")
    return "\n".join(lines) + end


@pytest.mark.parametrize("end", ["\n", ""])
def test_marked_bytes_anywhere_in_a_block(tmp_path, end):
    text = marked_stops(20_000, 3, end)
    expected = [(r[0], r[1].strip(WHITE_SPACE)) for r in csv.reader(io.StringIO(text, newline=""))][1:]
    files = feed_with(stops__txt=text)
    from_dir = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", files)))
    from_zip = GtfsFeed.from_bytes(zip_bytes(files))
    for feed in (from_dir, from_zip):
        assert [(s.id, s.name) for s in feed.stops] == expected


PIECE = 512 << 10  # the size of the pieces a file is read in


@pytest.mark.parametrize("at, tail", [
    (None, b""),  # the last byte of the file, with no line break after it
    (None, b"\n"),
    (PIECE - 1, b"\n"),  # the last byte of the first piece
    (PIECE, b"\n"),  # the first byte of the second piece
    (PIECE - 40, b"\n"),  # in the last block of the first piece
])
def test_invalid_utf8_at_block_and_piece_ends(tmp_path, at, tail):
    head = b"stop_id,stop_name\n"
    fill = b"".join(b"S%07d,filler\n" % k for k in range((PIECE if at else 4096) // 17))
    text = head + fill
    start = len(text)
    prefix = b"S_bad,x"
    pad = 0 if at is None else at - start - len(prefix)
    assert pad >= 0
    text += prefix + b"y" * pad + b"\xff" + tail
    if at is not None:
        assert text.index(b"\xff") == at
    record = text.count(b"\n", 0, start)
    message = (
        f"CSV parsing error: CSV parse error: record {record} (line {record + 1}, field: 1, "
        f"byte: {start}): invalid utf-8: invalid UTF-8 in field 1 near byte index {1 + pad}"
    )
    assert read_error(tmp_path, feed_with(stops__txt=text)) == message


@pytest.mark.parametrize("row, name", [
    (b'S1," x"', "x"),
    (b'S1,"x\t"', "x"),
    (b'S1,"\xe3\x80\x80x"""', 'x"'),
    (b'S1,"x" y ', 'x y'),
    (b'S1,"x""\xc3\xa9" ', 'x"é'),
])
def test_quoted_fields_trimmed_like_unquoted(tmp_path, row, name):
    data = b"stop_id,stop_name\n" + row + b"\n"
    [expected] = [r[1].strip(WHITE_SPACE) for r in csv.reader(io.StringIO(data.decode(), newline=""))][1:]
    assert expected == name
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", feed_with(stops__txt=data))))
    assert [s.name for s in feed.stops] == [name]


# ---- The GtfsFeed class --------------------------------------------------------------------------

def test_empty_feed():
    feed = GtfsFeed()
    assert repr(feed) == "GtfsFeed(agencies=0, stops=0, routes=0, trips=0, stop_times=0)"
    names = ["agencies", "stops", "routes", "trips", "stop_times", "calendars", "calendar_dates", "shapes"]
    assert all(getattr(feed, n) == [] for n in names)
    counts = ["agency", "stop", "route", "trip", "stop_time", "calendar", "calendar_date", "shape"]
    assert all(getattr(feed, f"{c}_count") == 0 for c in counts)


def test_lists_are_cached_and_counts_read_the_native_feed(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", CANONICAL)))
    assert repr(feed) == "GtfsFeed(agencies=2, stops=3, routes=2, trips=2, stop_times=5)"
    stops = feed.stops
    assert feed.stops is stops
    stops.append("anything")
    assert feed.stop_count == 3 and len(feed.stops) == 4
    assert [st.arrival_time for st in feed.stop_times] == ["08:00:00", "08:05:09", "25:10:00", None, "100:00:00"]
    # Writers write the native feed, not the cached lists.
    assert written(tmp_path, feed, "stops.txt") == CANONICAL["stops.txt"]


def test_docstrings_and_signatures():
    assert GtfsFeed.__doc__.startswith("Python wrapper for GTFS feed.\n\n")
    assert str(inspect.signature(GtfsFeed)) == "()"
    assert GtfsFeed.from_bytes.__doc__ == "Load a GTFS feed from bytes (ZIP format)."
    assert str(inspect.signature(GtfsFeed.to_zip)) == "(self, /, path, fast=False)"
    assert GtfsFeed.stop_times.__doc__ == "Get all stop times."
    assert GtfsFeed.shape_count.__doc__ == "Number of shapes."


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: GtfsFeed.from_path(pathlib.Path(".")), id="path_object"),
        pytest.param(lambda: GtfsFeed.from_zip(b"feed.zip"), id="bytes_path"),
        pytest.param(lambda: GtfsFeed.from_bytes(bytearray(b"PK")), id="bytearray"),
        pytest.param(lambda: GtfsFeed.from_zip(None), id="none"),
        pytest.param(lambda: GtfsFeed().to_bytes(False, 1), id="extra_argument"),
        pytest.param(lambda: GtfsFeed().to_bytes(1), id="fast_not_bool"),
    ],
)
def test_argument_types(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "call",
    [GtfsFeed.from_path, GtfsFeed.from_zip, GtfsFeed().to_path, GtfsFeed().to_zip],
    ids=["from_path", "from_zip", "to_path", "to_zip"],
)
def test_path_with_nul_is_refused(tmp_path, call):
    # Refused before any file is touched, rather than cut short at the NUL.
    with pytest.raises(ValueError, match="NUL"):
        call(str(tmp_path / "feed\x00x"))


def test_names_that_are_not_utf8(tmp_path):
    # As os.listdir returns them: undecodable bytes held as surrogate escapes, which must reach the
    # file system as the same bytes.
    name = os.fsdecode(b"feed-\xff")
    write_dir(tmp_path / name, CANONICAL)
    assert os.fsdecode(b"feed-\xff") in os.listdir(tmp_path)
    feed = GtfsFeed.from_path(str(tmp_path / name))
    feed.to_zip(str(tmp_path / (name + ".zip")))
    feed.to_path(str(tmp_path / (name + "-out")))
    assert sorted(os.listdir(os.fsencode(tmp_path))) == [b"feed-\xff", b"feed-\xff-out", b"feed-\xff.zip"]
    assert GtfsFeed.from_zip(str(tmp_path / (name + ".zip"))).stop_time_count == feed.stop_time_count > 0


def test_stop_times_objects_share_nothing_with_the_feed(tmp_path):
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", CANONICAL)))
    first = feed.stop_times[0]
    del feed
    assert (first.trip_id, first.stop_id, first.stop_sequence) == ("T1", "S1", 1)
    assert re.match(r"^StopTime\(", repr(first))


def test_stop_times_objects_outlive_the_feed_and_each_other(tmp_path):
    # The list counts the references of repeated trip ids and headsigns in runs: every object must
    # still own its texts once the feed and the other objects of its run are gone (a miscount is
    # a use after free, which the sanitizer build reports).
    rows = [f"T{t},08:0{s}:00,08:0{s}:00,S{(t + s) % 3},{s},{'Town' if s < 3 else ''},0,0,,,,1\n" for t in range(4) for s in range(1, 5)]
    files = dict(CANONICAL, **{"stop_times.txt": CANONICAL["stop_times.txt"].split("\n", 1)[0] + "\n" + "".join(rows),
                               "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"R1,WK,T{t}\n" for t in range(4))})
    feed = GtfsFeed.from_path(str(write_dir(tmp_path / "feed", files)))
    kept = feed.stop_times[1::2]
    del feed
    gc.collect()
    assert [(x.trip_id, x.stop_id) for x in kept] == [(f"T{t}", f"S{(t + s) % 3}") for t in range(4) for s in (2, 4)]
    del kept[::2]
    gc.collect()
    assert [x.trip_id for x in kept] == ["T0", "T1", "T2", "T3"]


# ---- Native checks: tokenizer options, input in pieces, lenient parsing --------------------------

def test_two_thread_reads_equal_one_thread_reads(build_native):
    exe = build_native("split_checks", ["core", "io/csv.cpp", "io/csv_tail.cpp", "io/utf8.cpp", "io/file.cpp", "gtfs/parse.cpp", "gtfs/types.cpp"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[:5000]


def test_native_checks(build_native):
    exe = build_native("gtfs_checks", ["core", "io/csv.cpp", "io/csv_tail.cpp", "io/utf8.cpp", "io/file.cpp", "gtfs/parse.cpp", "gtfs/types.cpp"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
    assert result.stderr.splitlines() == [
        "Warning: skipping malformed record: CSV deserialize error: record 3 (line: 4, byte: 51): "
        "field 2 (`stop_lat`): 'north' is not a decimal number",
        "Warning: skipping malformed record: CSV parse error: record 4 (line 5, field: 1, byte: 66): "
        "invalid utf-8: invalid UTF-8 in field 1 near byte index 2",
    ]
