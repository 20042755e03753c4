"""GtfsFeed.from_tables: a feed built back from Arrow tables of any producer."""

import datetime as dt

import pyarrow as pa
import pytest

from test_service_days import BASE, write
from velora_parser import GtfsFeed

NAMES = ["agency", "stops", "routes", "trips", "stop_times", "calendar", "calendar_dates", "shapes"]


@pytest.fixture
def feed(tmp_path):
    return GtfsFeed.from_path(write(tmp_path / "feed", BASE))


def tables_of(feed):
    return {n: pa.table(feed.table(n)) for n in NAMES}


def same(a, b):
    for n in NAMES:
        assert pa.table(a.table(n)).equals(pa.table(b.table(n))), n


@pytest.mark.parametrize("producer", ["ArrowTable", "pyarrow", "polars"])
def test_round_trip(feed, producer):
    if producer == "ArrowTable":
        given = {n: feed.table(n) for n in NAMES}
    elif producer == "pyarrow":
        given = tables_of(feed)
    else:
        pl = pytest.importorskip("polars")
        given = {n: pl.DataFrame(feed.table(n)) for n in NAMES}
    same(GtfsFeed.from_tables(given), feed)


def with_column(table, name, values, type=None):
    i = table.schema.get_field_index(name)
    return table.set_column(i, name, pa.array(values, type=type))


@pytest.mark.parametrize(
    "column, values, type",
    [
        ("arrival_time", [28800, 29400, 32400, 33000, 36000, 36600], pa.int32()),
        ("arrival_time", [28800, 29400, 32400, 33000, 36000, 36600], pa.int64()),
        ("arrival_time", [28800, 29400, 32400, 33000, 36000, 36600], pa.uint32()),
        ("arrival_time", ["08:00:00", "08:10:00", "09:00:00", "09:10:00", "10:00:00", "10:10:00"],
         pa.string()),
        ("arrival_time", ["08:00:00", "08:10:00", "09:00:00", "09:10:00", "10:00:00", "10:10:00"],
         pa.large_string()),
        ("trip_id", ["T1", "T1", "T2", "T2", "T3", "T3"], pa.string()),
        ("trip_id", ["T1", "T1", "T2", "T2", "T3", "T3"], pa.large_string()),
        ("trip_id", ["T1", "T1", "T2", "T2", "T3", "T3"], pa.string_view()),
    ],
)
def test_accepted_forms_of_stop_times(feed, column, values, type):
    given = tables_of(feed)
    given["stop_times"] = with_column(given["stop_times"], column, values, type)
    same(GtfsFeed.from_tables(given), feed)


@pytest.mark.parametrize(
    "values, type",
    [
        ([dt.date(2024, 1, 14)] * 2, pa.date32()),
        ([dt.date(2024, 1, 14)] * 2, pa.date64()),
        (["20240114"] * 2, pa.string()),
    ],
)
def test_accepted_forms_of_dates(feed, values, type):
    given = tables_of(feed)
    given["calendar"] = with_column(given["calendar"], "end_date", values, type)
    same(GtfsFeed.from_tables(given), feed)


def test_times_past_midnight_and_nulls(feed):
    given = tables_of(feed)
    given["stop_times"] = with_column(given["stop_times"], "departure_time",
                                      [90000, None, 360000, 0, 59, 3599], pa.int32())
    got = GtfsFeed.from_tables(given)
    assert [s.departure_time for s in got.stop_times] == [
        "25:00:00", None, "100:00:00", "00:00:00", "00:00:59", "00:59:59"]


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda t: t.update(stops=with_column(t["stops"], "stop_lat", ["x"] * 6)), ValueError,
         "table 'stops': column 'stop_lat' must hold numbers, not Arrow type 'u'"),
        (lambda t: t.update(trips=with_column(t["trips"], "trip_id", [1, 2, 3])), ValueError,
         "table 'trips': column 'trip_id' must hold strings"),
        (lambda t: t.update(calendar=with_column(t["calendar"], "start_date", [1.5, 2.5])), ValueError,
         "table 'calendar': column 'start_date' must hold dates"),
        (lambda t: t.update(stop_times=t["stop_times"].drop_columns(["stop_sequence"])), ValueError,
         "table 'stop_times': missing required column 'stop_sequence'"),
        (lambda t: t.update(stop_times=with_column(t["stop_times"], "arrival_time", [-1] * 6)),
         ValueError, "table 'stop_times': column 'arrival_time': a negative time of day"),
        (lambda t: t.update(calendar=with_column(t["calendar"], "end_date", ["2024-01-14"] * 2)),
         ValueError, "table 'calendar': "),
        (lambda t: t.pop("routes"), ValueError, "missing table 'routes'"),
        (lambda t: t.update(frequencies=t["trips"]), ValueError, "unknown table 'frequencies'"),
        (lambda t: t.update(stops=[1, 2]), TypeError, "table 'stops' must be an object with "
         "__arrow_c_stream__"),
    ],
)
def test_errors_name_table_and_column(feed, change, error, message):
    given = tables_of(feed)
    change(given)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        GtfsFeed.from_tables(given)


def test_unknown_columns_are_left_out_and_built_feed_writes(feed, tmp_path):
    given = tables_of(feed)
    given["stops"] = given["stops"].append_column("note", pa.array(["a,b"] * 6))
    given["stops"] = with_column(given["stops"], "stop_name", ['Say "hi", there'] + ["x"] * 5)
    got = GtfsFeed.from_tables(given)
    assert got.stops[0].name == 'Say "hi", there'
    got.to_zip(str(tmp_path / "out.zip"))
    assert GtfsFeed.from_zip(str(tmp_path / "out.zip")).stops[0].name == 'Say "hi", there'
