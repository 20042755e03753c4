"""Service days: the days each service runs, the trips of a day, the busiest day; and a feed cut
down by criteria (filter), on both feed classes."""

import datetime as dt

import pyarrow as pa
import pytest

from velora_parser import GtfsFeed, LazyGtfsFeed

D = dt.date

BASE = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\n"
    "A1,One,http://a1.example,Europe/London\nA2,Two,http://a2.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
    "ST,Station,51.0,0.0,1,\n"
    "S1,Platform,51.0,0.0,0,ST\n"
    "S2,Two,51.5,0.5,0,\n"
    "S3,Three,52.0,1.0,0,\n"
    "S4,Four,53.0,2.0,0,\n"
    "S5,Edge,50.0,-1.0,0,\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\n"
    "R1,A1,1,3\nR2,A2,2,0\n",
    "trips.txt": "route_id,service_id,trip_id,shape_id\n"
    "R1,WK,T1,SH1\nR2,WE,T2,\nR1,EX,T3,\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:10:00,08:10:00,S2,2\n"
    "T2,09:00:00,09:00:00,S3,1\nT2,09:10:00,09:10:00,S4,2\n"
    "T3,10:00:00,10:00:00,S2,1\nT3,10:10:00,10:10:00,S5,2\n",
    # Monday 2024-01-01 to Sunday 2024-01-14.
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,"
    "start_date,end_date\n"
    "WK,1,1,1,1,1,0,0,20240101,20240114\n"
    "WE,0,0,0,0,0,1,1,20240101,20240114\n",
    # WK loses Wednesday the 3rd, WE gains it; EX runs on the 10th only (the 11th is added, then
    # removed by a later row).
    "calendar_dates.txt": "service_id,date,exception_type\n"
    "WK,20240103,2\nWE,20240103,1\nEX,20240110,1\nEX,20240111,1\nEX,20240111,2\n",
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
    "SH1,51,0,1\nSH1,51.5,0.5,2\nSH9,0,0,1\nSH9,1,1,2\n",
    "transfers.txt": "from_stop_id,to_stop_id,transfer_type\nS1,S3,0\nS2,S2,1\nS2,S5,0\n",
    "frequencies.txt": "trip_id,start_time,end_time,headway_secs\nT2,09:00:00,10:00:00,600\n",
    "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang\nX,http://x.example,en\n",
}


def weekdays(start, end, days):
    out, d = [], start
    while d <= end:
        if d.weekday() in days:
            out.append(d)
        d += dt.timedelta(days=1)
    return out


JAN = (D(2024, 1, 1), D(2024, 1, 14))
WK_DAYS = [d for d in weekdays(*JAN, range(5)) if d != D(2024, 1, 3)]
WE_DAYS = sorted(weekdays(*JAN, (5, 6)) + [D(2024, 1, 3)])


def write(root, files):
    root.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text, newline="")
    return str(root)


@pytest.fixture(params=["eager", "lazy"])
def load(request, tmp_path):
    """Loads files given as a dict of texts with the feed class of the parameter."""
    counter = iter(range(1000))

    def make(files):
        path = write(tmp_path / f"feed{next(counter)}", files)
        return GtfsFeed.from_path(path) if request.param == "eager" else LazyGtfsFeed.from_path(path)

    return make


def dates_of(feed):
    t = pa.table(feed.service_dates())
    out = {}
    for sid, d in zip(t["service_id"].to_pylist(), t["date"].to_pylist()):
        out.setdefault(sid, []).append(d)
    return out


@pytest.mark.parametrize(
    "drop, expected",
    [
        pytest.param(("calendar_dates.txt",), {
            "WK": weekdays(*JAN, range(5)), "WE": weekdays(*JAN, (5, 6))}, id="calendar only"),
        pytest.param(("calendar.txt",), {
            "WK": [], "WE": [D(2024, 1, 3)], "EX": [D(2024, 1, 10)]}, id="calendar_dates only"),
        pytest.param((), {"WK": WK_DAYS, "WE": WE_DAYS, "EX": [D(2024, 1, 10)]},
                     id="both with removals"),
    ],
)
def test_service_dates(load, drop, expected):
    feed = load({n: t for n, t in BASE.items() if n not in drop})
    t = pa.table(feed.service_dates())
    assert t.schema.field("date").type == pa.date32()
    got = dates_of(feed)
    assert {k: v for k, v in got.items() if v} == {k: v for k, v in expected.items() if v}
    # Services in calendar order, each one's days together and in order.
    assert list(got) == [k for k in expected if expected[k]]
    for day in [D(2024, 1, 3), D(2024, 1, 6), D(2024, 1, 10), D(2024, 1, 11), D(2024, 1, 20)]:
        want = [k for k, v in expected.items() if day in v]
        assert feed.service_ids_on(day) == want, day


@pytest.mark.parametrize("given", [D(2024, 1, 3), "20240103", "2024-01-03",
                                   dt.datetime(2024, 1, 3, 12, 0)])
def test_date_forms(load, given):
    feed = load(BASE)
    assert feed.service_ids_on(given) == ["WE"]
    assert pa.table(feed.trips_on(given))["trip_id"].to_pylist() == ["T2"]


@pytest.mark.parametrize("bad", ["2024-13-01", "20240230", "2024/01/03", "", "240103"])
def test_bad_date_is_a_value_error_naming_it(load, bad):
    feed = load(BASE)
    for call in (lambda: feed.service_ids_on(bad), lambda: feed.trips_on(bad),
                 lambda: feed.busiest_date(start=bad), lambda: feed.filter(dates=[bad])):
        with pytest.raises(ValueError, match=f"invalid date '{bad}'"):
            call()


def test_date_of_wrong_type(load):
    feed = load(BASE)
    with pytest.raises(TypeError, match="datetime.date or str"):
        feed.service_ids_on(20240103)


def test_trips_on_has_every_trips_column(load):
    feed = load(BASE)
    day = pa.table(feed.trips_on(D(2024, 1, 10)))
    assert day.schema == pa.table(feed.table("trips")).schema
    assert day["trip_id"].to_pylist() == ["T1", "T3"]
    assert pa.table(feed.trips_on("20240201")).num_rows == 0


def test_trip_counts_and_busiest_date(load):
    feed = load(BASE)
    counts = pa.table(feed.trip_counts())
    days = counts["date"].to_pylist()
    assert days[0] == D(2024, 1, 1) and days[-1] == D(2024, 1, 14) and len(days) == 14
    by_day = dict(zip(days, counts["trips"].to_pylist()))
    assert by_day[D(2024, 1, 3)] == 1 and by_day[D(2024, 1, 10)] == 2 and by_day[D(2024, 1, 6)] == 1
    # The 10th is the only day with two trips; from the 11th on every day has one, the earliest wins.
    assert feed.busiest_date() == D(2024, 1, 10)
    assert feed.busiest_date(start="20240111") == D(2024, 1, 11)
    assert feed.busiest_date(start=D(2024, 2, 1)) is None
    window = pa.table(feed.trip_counts(start="2024-01-09", end=D(2024, 1, 11)))
    assert window["trips"].to_pylist() == [1, 2, 1]
    assert pa.table(feed.trip_counts(start="20240111", end="20240109")).num_rows == 0


def test_no_services_at_all(load):
    feed = load({n: t for n, t in BASE.items() if n != "calendar_dates.txt"}
                | {"calendar.txt": BASE["calendar.txt"].splitlines(True)[0]})
    assert pa.table(feed.service_dates()).num_rows == 0
    assert feed.busiest_date() is None
    assert pa.table(feed.trip_counts()).num_rows == 0


def ids(feed, name, column):
    return sorted(pa.table(feed.table(name))[column].to_pylist())


def other(feed, name, tmp_path):
    """The text of one of the files the model does not hold, as written back."""
    out = tmp_path / "written"
    feed.to_path(str(out))
    path = out / name
    return path.read_text() if path.exists() else None


def test_filter_by_date_clips_calendars(load, tmp_path):
    feed = load(BASE)
    cut = feed.filter(dates=["20240110"])
    assert isinstance(cut, GtfsFeed)
    assert ids(cut, "trips", "trip_id") == ["T1", "T3"]
    assert ids(cut, "stops", "stop_id") == ["S1", "S2", "S5", "ST"]  # ST: S1's parent station
    assert ids(cut, "routes", "route_id") == ["R1"]
    assert ids(cut, "agency", "agency_id") == ["A1"]
    assert [s.id for s in cut.shapes] == ["SH1"]
    assert [(c.service_id, c.start_date, c.end_date) for c in cut.calendars] == [
        ("WK", "20240110", "20240110")]
    assert [(c.service_id, c.date) for c in cut.calendar_dates] == [("EX", "20240110")]
    assert cut.service_ids_on("20240110") == ["WK", "EX"]
    # A transfer naming a stop not kept (S3) goes; frequencies of a trip not kept go; feed_info
    # is copied.
    assert other(cut, "transfers.txt", tmp_path) == (
        "from_stop_id,to_stop_id,transfer_type\nS2,S2,1\nS2,S5,0\n")
    assert other(cut, "frequencies.txt", tmp_path) == (
        "trip_id,start_time,end_time,headway_secs\n")
    assert other(cut, "feed_info.txt", tmp_path) == BASE["feed_info.txt"]


def test_filter_by_two_dates_keeps_days_between_in_calendars(load):
    cut = load(BASE).filter(dates=[D(2024, 1, 10), D(2024, 1, 3)])
    assert ids(cut, "trips", "trip_id") == ["T1", "T2", "T3"]
    assert sorted((c.service_id, c.start_date, c.end_date) for c in cut.calendars) == [
        ("WE", "20240103", "20240110"), ("WK", "20240103", "20240110")]
    # The removal of the 3rd and the addition stay; nothing outside the range does.
    assert sorted((c.service_id, c.date) for c in cut.calendar_dates) == [
        ("EX", "20240110"), ("WE", "20240103"), ("WK", "20240103")]


@pytest.mark.parametrize(
    "criteria, trips",
    [
        ({"routes": ["R2"]}, ["T2"]),
        ({"agencies": ["A1"]}, ["T1", "T3"]),
        ({"route_types": [0]}, ["T2"]),
        ({"trips": ["T3", "nope"]}, ["T3"]),
        ({"stops": ["S2"]}, ["T1", "T3"]),
        ({"stops": ["ST"]}, []),  # a station no trip calls at
        # S5 lies on the south-west corner, S1 and ST on the west edge: edges are inside.
        ({"bbox": (-1.0, 50.0, 0.0, 51.0)}, ["T1", "T3"]),
        ({"bbox": (-0.5, 50.5, 0.0, 51.0)}, ["T1"]),
        ({"bbox": (2.0, 53.0, 2.0, 53.0)}, ["T2"]),  # a box that is one point, S4
        ({"routes": ["R1"], "dates": ["20240103"]}, []),
        ({"agencies": ["A1"], "stops": ["S5"]}, ["T3"]),
        ({"agencies": ["A1"], "stops": ["S5"], "bbox": (0.9, 51.9, 1.1, 52.1)}, []),
        ({"routes": []}, []),
        ({}, ["T1", "T2", "T3"]),
    ],
)
def test_filter_criteria_all_hold(load, criteria, trips):
    cut = load(BASE).filter(**criteria)
    assert ids(cut, "trips", "trip_id") == trips
    # Everything kept refers only to what is kept.
    kept_trips = set(trips)
    assert {st.trip_id for st in cut.stop_times} == kept_trips
    assert {t.route_id for t in cut.trips} == {r.id for r in cut.routes}
    if not trips:
        assert cut.agency_count == cut.stop_count == cut.route_count == cut.stop_time_count == 0
        assert cut.calendar_count == cut.calendar_date_count == cut.shape_count == 0


def test_filter_without_criteria_keeps_the_feed(load, tmp_path):
    feed = load(BASE)
    cut = feed.filter()
    for name in ["agency", "stops", "routes", "trips", "stop_times", "calendar", "calendar_dates"]:
        assert pa.table(cut.table(name)).equals(pa.table(feed.table(name))), name
    # The shape no trip uses goes.
    assert [s.id for s in cut.shapes] == ["SH1"]
    assert other(cut, "transfers.txt", tmp_path) == BASE["transfers.txt"]


def test_route_without_agency_id_belongs_to_the_only_agency(load):
    files = dict(BASE)
    files["agency.txt"] = "agency_id,agency_name,agency_url,agency_timezone\n" \
        "A1,One,http://a1.example,Europe/London\n"
    files["routes.txt"] = "route_id,route_short_name,route_type\nR1,1,3\nR2,2,0\n"
    cut = load(files).filter(agencies=["A1"], routes=["R2"])
    assert ids(cut, "trips", "trip_id") == ["T2"]
    assert ids(cut, "agency", "agency_id") == ["A1"]


@pytest.mark.parametrize(
    "bbox, message",
    [
        ((0, 0, 1), "3 numbers, not 4"),
        ((1, 0, 0, 1), "west is east of east"),
        ((0, 1, 1, 0), "south is north of north"),
        ((0, 0, 200, 1), "out of range"),
        ((0, 0, float("nan"), 1), "not a finite number"),
    ],
)
def test_bad_box_is_a_value_error_naming_it(load, bbox, message):
    with pytest.raises(ValueError, match=r"invalid bbox \(.*\): .*" + message):
        load(BASE).filter(bbox=bbox)


def test_filter_rejects_a_plain_string_of_ids(load):
    with pytest.raises(TypeError):
        load(BASE).filter(routes="R1")


def test_filtered_feed_writes_and_reads_back(load, tmp_path):
    cut = load(BASE).filter(dates=["20240106"])
    path = tmp_path / "cut.zip"
    cut.to_zip(str(path))
    back = GtfsFeed.from_zip(str(path))
    assert ids(back, "trips", "trip_id") == ["T2"]
    assert back.service_ids_on("20240106") == ["WE"]
    assert back.service_ids_on("20240107") == []  # clipped to the one day


def test_fare_rules_naming_a_zone_no_stop_kept_is_in_go(load, tmp_path):
    files = dict(BASE)
    files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon,zone_id\n" \
        "S1,One,51,0,Z1\nS2,Two,51.5,0.5,Z1\nS3,Three,52,1,Z2\nS4,Four,53,2,Z2\nS5,Five,50,-1,\n"
    files["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers\n" \
        "F,1.00,GBP,0,0\n"
    files["fare_rules.txt"] = "fare_id,route_id,origin_id,destination_id\n" \
        "F,,Z1,Z1\nF,,Z1,Z2\nF,R2,,\nF,R1,,\n"
    cut = load(files).filter(routes=["R1"])
    assert other(cut, "fare_rules.txt", tmp_path) == "fare_id,route_id,origin_id,destination_id\n" \
        "F,,Z1,Z1\nF,R1,,\n"
