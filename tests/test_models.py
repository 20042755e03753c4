"""The module, the binding conventions and the model classes."""

import inspect
import re
from pathlib import Path

import pytest

import velora_parser
from velora_parser import _core

MODEL_CLASSES = ["Agency", "Stop", "Route", "Trip", "StopTime", "Calendar", "CalendarDate", "Shape"]


def test_module_surface():
    assert _core.__doc__ == "Velora data parser Python module."
    assert _core.__all__[: len(MODEL_CLASSES)] == MODEL_CLASSES
    assert all(isinstance(getattr(_core, name), type) for name in _core.__all__)
    assert velora_parser.__all__ == _core.__all__
    assert not [n for n in dir(_core) if not n.startswith("__") and n not in _core.__all__]


def test_package_version_is_the_projects():
    pyproject = Path(__file__).resolve().parent.parent / "pyproject.toml"
    declared = re.search(r'^version = "(.*)"$', pyproject.read_text(), re.M).group(1)
    assert velora_parser.__version__ == declared
    assert not hasattr(_core, "__version__")


@pytest.mark.parametrize("name", MODEL_CLASSES)
def test_class_docstrings(name):
    assert getattr(_core, name).__doc__ == f"Python wrapper for {name}."


@pytest.mark.parametrize(
    "cls, signature",
    [(_core.Stop, "(id, name, latitude, longitude)"), (_core.Agency, "(name, url, timezone, id=None)")],
)
def test_constructor_signatures(cls, signature):
    assert str(inspect.signature(cls)) == signature


@pytest.mark.parametrize("name", ["Route", "Trip", "StopTime", "Calendar", "CalendarDate", "Shape"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(_core, name)()


def test_stop_from_python():
    stop = _core.Stop("a", "b", 51.5, -0.1)
    assert (stop.id, stop.name, stop.latitude, stop.longitude, stop.code) == ("a", "b", 51.5, -0.1, None)
    assert repr(stop) == 'Stop(id="a", name="b", lat=51.5, lon=-0.1)'


def test_agency_from_python():
    agency = _core.Agency("Buses", "https://b.example", "Europe/London")
    assert (agency.id, agency.name, agency.url, agency.timezone) == (None, "Buses", "https://b.example", "Europe/London")
    assert repr(agency) == 'Agency(id=None, name="Buses")'
    agency = _core.Agency(timezone="UTC", url="u", name="n", id="A1")
    assert repr(agency) == 'Agency(id=Some("A1"), name="n")'


@pytest.mark.parametrize(
    "args, expected",
    [
        (("a", "b", 51.0, 0.0), 'Stop(id="a", name="b", lat=51, lon=0)'),
        (("a", "b", -2, 1e-7), 'Stop(id="a", name="b", lat=-2, lon=0.0000001)'),
        (("a", "b", 1e21, 0.1 + 0.2), 'Stop(id="a", name="b", lat=1000000000000000000000, lon=0.30000000000000004)'),
        (('q"uote\\', "tab\tcr\rlf\n", 0, 0), 'Stop(id="q\\"uote\\\\", name="tab\\tcr\\rlf\\n", lat=0, lon=0)'),
        (("\x1b\x01\x7f\x85", "é€😀", 0, 0), 'Stop(id="\\u{1b}\\u{1}\\u{7f}\\u{85}", name="é€😀", lat=0, lon=0)'),
    ],
    ids=["integral-floats", "small-float", "large-float", "escapes", "control-chars"],
)
def test_repr_value_forms(args, expected):
    assert repr(_core.Stop(*args)) == expected


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: _core.Stop("a", "b", "51", 0), TypeError, "'latitude'"),
        (lambda: _core.Stop(1, "b", 0, 0), TypeError, "'id'"),
        (lambda: _core.Stop(b"a", "b", 0, 0), TypeError, "'id'"),
        (lambda: _core.Stop("a", "b", 0), TypeError, "missing required argument 'longitude'"),
        (lambda: _core.Stop("a", "b", 0, 0, 0), TypeError, "at most 4 arguments"),
        (lambda: _core.Stop("a", "b", 0, 0, lat=1), TypeError, "'lat' is an invalid keyword"),
        (lambda: _core.Stop("a", "b", 0, 0, id="x"), TypeError, "given by name"),
        (lambda: _core.Stop("a", "b", 10**400, 0), OverflowError, None),
        (lambda: _core.Stop("a\x00b", "b", 0, 0), ValueError, "NUL"),
        (lambda: _core.Stop("\ud800", "b", 0, 0), ValueError, "surrogates"),
        (lambda: _core.Agency("n", "u", "tz", id=3), TypeError, "'id'"),
    ],
    ids=["text-latitude", "int-id", "bytes-id", "missing", "surplus", "unknown-keyword",
         "twice", "huge-int", "embedded-nul", "lone-surrogate", "non-text-optional"],
)
def test_argument_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_keyword_arguments_and_optional_none():
    stop = _core.Stop(longitude=2, latitude=1, name="n", id="i")
    assert (stop.latitude, stop.longitude) == (1.0, 2.0)
    assert _core.Agency("n", "u", "tz", None).id is None


@pytest.mark.parametrize("attribute", ["id", "name", "latitude", "code"])
def test_properties_are_read_only(attribute):
    stop = _core.Stop("a", "b", 0, 0)
    with pytest.raises(AttributeError):
        setattr(stop, attribute, "x")
    with pytest.raises(AttributeError):
        delattr(stop, attribute)




def test_classes_are_final():
    with pytest.raises(TypeError):
        type("Sub", (_core.Stop,), {})


FEED = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nBuses,https://b.example,Europe/London\n",
    "stops.txt": "stop_id,stop_code,stop_name\nS1,,First\nS2,c2,Second\n",
    "routes.txt": "route_id,route_short_name,route_long_name,route_type\nR1,1,One,700\nR2,,Two,11\n",
    "trips.txt": "route_id,service_id,trip_id,trip_headsign\nR1,WK,T1,Town\nR2,WK,T2,\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,7:00,25:10:00,S1,3\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WK,1,0,1,0,1,0,1,20240101,20241231\n",
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20240115,2\n",
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nA,3,3.5,3\nA,1,1.5,1\nA,2,2.5,2\n",
}


@pytest.fixture(scope="module")
def feed(tmp_path_factory):
    root = tmp_path_factory.mktemp("feed")
    for name, text in FEED.items():
        (root / name).write_text(text)
    return _core.GtfsFeed.from_path(str(root))


@pytest.mark.parametrize(
    "records, attributes, expected",
    [
        ("agencies", ("id", "name", "url", "timezone"), [(None, "Buses", "https://b.example", "Europe/London")]),
        ("stops", ("id", "code", "latitude", "longitude"), [("S1", None, 0.0, 0.0), ("S2", "c2", 0.0, 0.0)]),
        ("routes", ("id", "short_name", "long_name", "route_type"), [("R1", "1", "One", 3), ("R2", None, "Two", 11)]),
        ("trips", ("id", "route_id", "service_id", "headsign"), [("T1", "R1", "WK", "Town"), ("T2", "R2", "WK", None)]),
        ("stop_times", ("trip_id", "stop_id", "stop_sequence", "arrival_time", "departure_time"),
         [("T1", "S1", 3, None, "25:10:00")]),
        ("calendars", ("service_id", "monday", "tuesday", "sunday", "start_date", "end_date"),
         [("WK", True, False, True, "20240101", "20241231")]),
        ("calendar_dates", ("service_id", "date", "exception_type"), [("WK", "20240115", 2)]),
        ("shapes", ("id", "points"), [("A", [(1.0, 1.5, 1), (2.0, 2.5, 2), (3.0, 3.5, 3)])]),
    ],
)
def test_record_properties(feed, records, attributes, expected):
    assert [tuple(getattr(r, a) for a in attributes) for r in getattr(feed, records)] == expected


@pytest.mark.parametrize(
    "records, expected",
    [
        ("agencies", ['Agency(id=None, name="Buses")']),
        ("stops", ['Stop(id="S1", name="First", lat=0, lon=0)', 'Stop(id="S2", name="Second", lat=0, lon=0)']),
        ("routes", ['Route(id="R1", short_name=Some("1"))', 'Route(id="R2", short_name=None)']),
        ("trips", ['Trip(id="T1", route_id="R1")', 'Trip(id="T2", route_id="R2")']),
        ("stop_times", ['StopTime(trip_id="T1", stop_id="S1", seq=3)']),
        ("calendars", ['Calendar(service_id="WK")']),
        ("calendar_dates", ['CalendarDate(service_id="WK", date=2024-01-15)']),
        ("shapes", ['Shape(id="A", points=3)']),
    ],
)
def test_record_reprs(feed, records, expected):
    assert [repr(r) for r in getattr(feed, records)] == expected


def test_properties_return_fresh_copies(feed):
    stop = _core.Stop("id", "name", 1, 2)
    assert stop.id == "id" and stop.id is not stop.id
    assert type(stop.latitude) is float
    shape = feed.shapes[0]
    assert shape.points is not shape.points
    shape.points.clear()
    assert len(shape.points) == 3
