"""TXC to GTFS conversion.

The engine is checked through a small native program (tests/native/convert_checks.cpp): table
checks of its parts, and whole conversions printed as JSON with each warning's code, which the
Python classes do not show.
"""

import inspect
import json
import subprocess
import threading
from pathlib import Path

import pytest

import native_build

from velora_parser import _core
from velora_parser._core import (ConversionOptions, ConversionResult, ConversionStats, GtfsFeed, TxcDocument,
                                 TxcToGtfsConverter)


@pytest.fixture(scope="module")
def native(build_native):
    return build_native("convert_checks", native_build.CONVERSION_SOURCES, libs=native_build.ZIP_LIBS)


@pytest.fixture
def convert(native, tmp_path):
    """Converts TXC texts natively: one document, or several with batch=True."""

    def run(*xml_texts, batch=False, args=()):
        paths = []
        for i, text in enumerate(xml_texts):
            path = tmp_path / f"doc{i}.xml"
            path.write_text(text, encoding="utf-8")
            paths.append(str(path))
        result = subprocess.run([str(native), "convert", *(["--batch"] if batch else []), *args, *paths],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0 and not result.stderr, result.stdout + result.stderr
        return json.loads(result.stdout)

    return run


def test_native_tables(native):
    result = subprocess.run([str(native), "tables"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout


# ---- building small documents --------------------------------------------------------------------

def txc(*parts):
    """A document of the parts; the operator their services name by default is given when they
    name it and give no operators, so that the reference resolves."""
    body = "".join(parts)
    if "<Operators>" not in body and "<RegisteredOperatorRef>OP1<" in body:
        body = operators(("OP1", "Town Buses")) + body
    return "<TransXChange>" + body + "</TransXChange>"


def stops(*codes, **extra):
    return "<StopPoints>" + "".join(
        f"<AnnotatedStopPointRef><StopPointRef>{c}</StopPointRef><CommonName>Stop {c}</CommonName>"
        f"{extra.get(c, '')}</AnnotatedStopPointRef>" for c in codes) + "</StopPoints>"


def link(a, b, run="PT5M", from_wait=None, to_wait=None, id=None):
    def usage(tag, stop, wait):
        return f"<{tag}><StopPointRef>{stop}</StopPointRef>{f'<WaitTime>{wait}</WaitTime>' if wait else ''}</{tag}>"
    return (f'<JourneyPatternTimingLink id="{id or a + b}">{usage("From", a, from_wait)}{usage("To", b, to_wait)}'
            f"{f'<RunTime>{run}</RunTime>' if run else ''}</JourneyPatternTimingLink>")


def sections(**by_id):
    return "<JourneyPatternSections>" + "".join(
        f'<JourneyPatternSection id="{sid}">{"".join(links)}</JourneyPatternSection>'
        for sid, links in by_id.items()) + "</JourneyPatternSections>"


def service(code="S1", lines=(("L1", "1"),), patterns=(("JP1", ("SEC1",)),), days="<MondayToFriday/>",
            period=("2024-01-01", "2024-12-31"), operator="OP1", description=None):
    body = f"<ServiceCode>{code}</ServiceCode><Lines>" + "".join(
        f'<Line id="{lid}"><LineName>{name}</LineName></Line>' for lid, name in lines) + "</Lines>"
    if period:
        body += f"<OperatingPeriod><StartDate>{period[0]}</StartDate>"
        body += f"<EndDate>{period[1]}</EndDate>" if period[1] else ""
        body += "</OperatingPeriod>"
    if days is not None:
        body += f"<OperatingProfile><RegularDayType><DaysOfWeek>{days}</DaysOfWeek></RegularDayType></OperatingProfile>"
    if operator:
        body += f"<RegisteredOperatorRef>{operator}</RegisteredOperatorRef>"
    if description:
        body += f"<Description>{description}</Description>"
    body += "<StandardService>" + "".join(
        f'<JourneyPattern id="{pid}">' + "".join(f"<JourneyPatternSectionRefs>{r}</JourneyPatternSectionRefs>" for r in refs)
        + "</JourneyPattern>" for pid, refs in patterns) + "</StandardService>"
    return f"<Service>{body}</Service>"


def services(*items):
    return "<Services>" + "".join(items) + "</Services>"


def journey(code="VJ1", dep="08:00:00", jp="JP1", line="L1", svc="S1", direction=None):
    return ("<VehicleJourney>" + f"<VehicleJourneyCode>{code}</VehicleJourneyCode><ServiceRef>{svc}</ServiceRef>"
            f"<LineRef>{line}</LineRef>" + (f"<JourneyPatternRef>{jp}</JourneyPatternRef>" if jp else "")
            + (f"<Direction>{direction}</Direction>" if direction else "")
            + f"<DepartureTime>{dep}</DepartureTime></VehicleJourney>")


def journeys(*items):
    return "<VehicleJourneys>" + "".join(items) + "</VehicleJourneys>"


def operators(*ops):
    return "<Operators>" + "".join(
        f'<Operator id="{oid}"><TradingName>{name}</TradingName></Operator>' for oid, name in ops) + "</Operators>"


def hms(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def calls(result):
    """Stop times as (trip, stop, arrival, departure, sequence)."""
    return [(s["trip_id"], s["stop_id"], hms(s["arr"]), hms(s["dep"]), s["seq"]) for s in result["feed"]["stop_times"]]


def codes(result):
    return [code for code, _, _ in result["warnings"]]


# ---- the stop-times walk, one small document per behaviour ---------------------------------------

T1 = "TRIP00000001"
WALKS = {
    "run and wait times": (
        {"SEC1": [link("A", "B", "PT5M", to_wait="PT1M"), link("B", "C", "PT3M")]}, ("SEC1",), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:06:00"), ("C", "08:09:00", "08:09:00")], []),
    "wait on the first from-usage only": (
        {"SEC1": [link("A", "B", "PT5M", from_wait="PT2M", to_wait="PT1M"), link("B", "C", "PT3M", from_wait="PT7M")]},
        ("SEC1",), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:07:00", "08:08:00"), ("C", "08:11:00", "08:11:00")], []),
    "default and unparsable run times": (
        {"SEC1": [link("A", "B", None, id="L-AB"), link("B", "C", "PT1.5M")]}, ("SEC1",), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:02:00", "08:02:00"), ("C", "08:02:00", "08:02:00")],
        [["DEFAULT_RUN_TIME", "No run time for link L-AB, using default 2 minutes", None]]),
    "midnight crossing": (
        {"SEC1": [link("A", "B", "PT20M")]}, ("SEC1",), "23:50:00",
        [("A", "23:50:00", "23:50:00"), ("B", "24:10:00", "24:10:00")], []),
    "short departure time": (
        {"SEC1": [link("A", "B", "PT1H")]}, ("SEC1",), "8:00",
        [("A", "08:00:00", "08:00:00"), ("B", "09:00:00", "09:00:00")], []),
    "section boundary at the same stop": (
        {"S1": [link("A", "B", "PT5M", to_wait="PT1M")], "S2": [link("B", "C", "PT3M")]}, ("S1", "S2"), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:06:00"), ("C", "08:09:00", "08:09:00")], []),
    "section boundary with a wait on the next section's first stop": (
        {"S1": [link("A", "B", "PT5M", to_wait="PT1M")], "S2": [link("B", "C", "PT3M", from_wait="PT2M")]},
        ("S1", "S2"), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:08:00"), ("C", "08:11:00", "08:11:00")], []),
    "sections not meeting at a stop": (
        {"S1": [link("A", "B", "PT5M")], "S2": [link("C", "D", "PT3M")]}, ("S1", "S2"), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:05:00"), ("C", "08:05:00", "08:05:00"),
         ("D", "08:08:00", "08:08:00")], []),
    "missing section between two present": (
        {"S1": [link("A", "B", "PT5M")], "S3": [link("C", "D", "PT3M")]}, ("S1", "S2", "S3"), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:05:00"), ("C", "08:05:00", "08:05:00"),
         ("D", "08:08:00", "08:08:00")],
        [["MISSING_SECTION", "Journey pattern section not found: S2", None]]),
    "trailing colon": (
        {"SEC1": [link("A", "B")]}, ("SEC1",), "08:00:", [],
        [["INVALID_TIME", "Invalid departure time '08:00:' for journey VJ1", None]]),
    "no colon": (
        {"SEC1": [link("A", "B")]}, ("SEC1",), "0800", [],
        [["INVALID_TIME", "Invalid departure time '0800' for journey VJ1", None]]),
    # 1193046:00:00 is 4294965600 s; 20 more minutes fit in 32 bits, 30 do not: no wrap-around, the
    # journey keeps the calls made so far.
    "times passing 32 bits": (
        {"SEC1": [link("A", "B", "PT20M"), link("B", "C", "PT10M"), link("C", "D", "PT1M")]}, ("SEC1",),
        "1193046:00:00", [("A", "1193046:00:00", "1193046:00:00"), ("B", "1193046:20:00", "1193046:20:00")],
        [["INVALID_TIME", "Invalid departure time '1193046:00:00' for journey VJ1", None]]),
    "run time beyond 32 bits": (
        {"SEC1": [link("A", "B", "PT5M"), link("B", "C", "PT4294967296S")]}, ("SEC1",), "08:00:00",
        [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:05:00")],
        [["INVALID_TIME", "Invalid departure time '08:00:00' for journey VJ1", None]]),
}


@pytest.mark.parametrize("name", WALKS)
def test_stop_times_walk(convert, name):
    secs, refs, dep, want, warnings = WALKS[name]
    doc = txc(stops("A", "B", "C", "D"), services(service(patterns=(("JP1", refs),))),
              sections(**secs), journeys(journey(dep=dep)))
    result = convert(doc)
    assert calls(result) == [(T1, stop, arr, dep_, seq) for seq, (stop, arr, dep_) in enumerate(want)]
    assert result["warnings"] == warnings
    assert len(result["feed"]["trips"]) == 1  # the trip stays even without stop times


def test_journeys_without_pattern(convert):
    doc = txc(stops("A", "B"), services(service()), sections(SEC1=[link("A", "B")]),
              journeys(journey("VJ1", jp=None), journey("VJ2", jp="NOPE"), journey("VJ3")))
    result = convert(doc)
    assert result["warnings"] == [
        ["MISSING_JP_REF", "No journey pattern reference for vehicle journey: VJ1", None],
        ["MISSING_JP", "Journey pattern not found: NOPE", None],
    ]
    assert [c[0] for c in calls(result)] == ["TRIP00000003"] * 2


def test_journeys_sharing_a_code_keep_their_own_stop_times(convert):
    doc = txc(stops("A", "B"), services(service()), sections(SEC1=[link("A", "B")]),
              journeys(journey("VJ", dep="08:00:00"), journey("VJ", dep="09:00:00")))
    result = convert(doc)
    assert calls(result) == [
        ("TRIP00000001", "A", "08:00:00", "08:00:00", 0), ("TRIP00000001", "B", "08:05:00", "08:05:00", 1),
        ("TRIP00000002", "A", "09:00:00", "09:00:00", 0), ("TRIP00000002", "B", "09:05:00", "09:05:00", 1),
    ]


def test_stop_time_fields_and_unknown_stop(convert):
    doc = txc(stops("A"), services(service()), sections(SEC1=[link("A", "X")]), journeys(journey()))
    st = convert(doc)["feed"]["stop_times"]
    assert [s["stop_id"] for s in st] == ["A", "X"]  # an unknown stop keeps its reference
    assert {(s["pickup"], s["drop_off"], s["timepoint"]) for s in st} == {(0, 0, False)}


# ---- trips, routes, stops, agencies ---------------------------------------------------------------

@pytest.mark.parametrize("direction, want", [
    ("Outbound", 0), ("out", 0), ("INBOUND", 1), ("in", 1), ("clockwise", None), (None, None),
])
def test_trip_direction(convert, direction, want):
    doc = txc(services(service()), journeys(journey(direction=direction)))
    assert convert(doc)["feed"]["trips"][0]["direction_id"] == want


def test_trip_references(convert):
    doc = txc(services(service(code="S1", lines=(("L1", "1"),)), service(code="S2", days=None)),
              journeys(journey("VJ1", line="L1", svc="S1"), journey("VJ2", line="NOLINE", svc="S2"),
                       journey("VJ3", line="L1", svc="NOSVC"), journey("VJ4", line="L1", svc="S2")))
    result = convert(doc)
    trips = result["feed"]["trips"]
    assert [(t["id"], t["route_id"], t["service_id"], t["vehicle_journey_code"]) for t in trips] == [
        ("TRIP00000001", "S2_L1", "SVC000001", "VJ1"),  # the line id of the later service wins
        ("TRIP00000004", "S2_L1", "SVC000002", "VJ4"),
    ]
    # A service without an operating profile runs every day of its window.
    assert [(c["service_id"], c["days"]) for c in result["feed"]["calendars"]] == [
        ("SVC000001", "1111100"), ("SVC000002", "1111111")]
    # A journey whose line or service the document lacks is left out, with a warning.
    left_out = [w for w in result["warnings"] if w[0] in ("MISSING_LINE", "NO_CALENDAR")]
    assert [(code, message) for code, message, _ in left_out] == [
        ("MISSING_LINE", "Line 'NOLINE' of journey VJ2 is not in the document: left out"),
        ("NO_CALENDAR", "No calendar for service 'NOSVC' of journey VJ3: left out")]


def test_routes(convert):
    doc = txc(operators(("OP1", "Town Buses")), services(
        service(code="S1", lines=(("L1", "1"),), description="Town Circular"),
        service(code="S2", lines=(("L2", "2"), ("L3", "3")), operator=None),
    ), journeys(journey("VJ1", line="L1", svc="S1"), journey("VJ2", line="L2", svc="S2")))
    doc = doc.replace('<Line id="L2"><LineName>2</LineName>',
                      '<Line id="L2"><LineName>2</LineName><OutboundDescription>Town Centre</OutboundDescription>'
                      '<InboundDescription>Bus Station</InboundDescription>')
    routes = convert(doc)["feed"]["routes"]
    # A service naming no operator is the only operator's; a line without trips is not written.
    assert [(r["id"], r["agency_id"], r["short_name"], r["long_name"], r["route_type"]) for r in routes] == [
        ("S1_L1", "OP1", "1", "Town Circular", 3),
        ("S2_L2", "OP1", "2", "Town Centre - Bus Station", 3),
    ]


def test_stops(convert):
    doc = txc("<StopPoints>"
              "<StopPoint><AtcoCode>A</AtcoCode><Descriptor><CommonName>Market Place</CommonName>"
              "<Street>High Street</Street><Indicator>Stand 3</Indicator></Descriptor>"
              "<Place><Location><Easting>1</Easting><Northing>2</Northing><Latitude>51.5</Latitude>"
              "<Longitude>-0.12</Longitude></Location></Place></StopPoint>"
              "<StopPoint><AtcoCode>B</AtcoCode><Place><Location><Easting>651409</Easting>"
              "<Northing>313177</Northing></Location></Place></StopPoint>"
              "<StopPoint><AtcoCode>C</AtcoCode><Place><Location><Easting>651409</Easting></Location></Place>"
              "</StopPoint>"
              "<StopPoint><AtcoCode>A</AtcoCode><Descriptor><CommonName>Again</CommonName></Descriptor></StopPoint>"
              "</StopPoints>")
    s = convert(doc)["feed"]["stops"]
    assert [(x["id"], x["code"], x["name"], x["desc"], x["platform_code"]) for x in s] == [
        ("A", "A", "Market Place (Stand 3)", "High Street", "Stand 3"),
        ("B", "B", "B", None, None),
        ("C", "C", "C", None, None),
    ]  # the stop point listed twice is kept once, the first
    assert (s[0]["lat"], s[0]["lon"]) == (51.5, -0.12)
    assert (round(s[1]["lat"], 6), round(s[1]["lon"], 6)) == (52.657568, 1.717908)
    assert (s[2]["lat"], s[2]["lon"]) == (0.0, 0.0)


def test_agencies(convert):
    doc = txc('<Operators><Operator id="OP1"></Operator><Operator><OperatorNameOnLicence>Acme Buses Ltd</OperatorNameOnLicence>'
              "</Operator></Operators>")
    agencies = convert(doc)["feed"]["agencies"]
    assert [(a["id"], a["name"], a["lang"], a["timezone"]) for a in agencies] == [
        ("OP1", "OP1", "en", "Europe/London"), ("", "Acme Buses Ltd", "en", "Europe/London")]
    assert agencies[0]["url"].startswith("https://") and "example.com" in agencies[0]["url"]


def test_empty_document(convert):
    result = convert(txc())
    assert result["stats"] == {"agencies": 1, "stops": 0, "routes": 0, "trips": 0, "stop_times": 0,
                               "calendars": 0, "calendar_dates": 0, "shapes": 0}
    assert [(a["id"], a["name"]) for a in result["feed"]["agencies"]] == [("DEFAULT", "Unknown Operator")]


@pytest.mark.parametrize("period, args, window", [
    (("2025-03-01", "2025-09-30"), (), ("2025-03-01", "2025-09-30")),
    (("2025-03-01", "2025-09-30"), ("--start", "2025-01-01"), ("2025-01-01", "2025-09-30")),
    (None, (), ("2024-01-01", "2024-12-31")),
    (("2025-03-01", None), (), ("2025-03-01", "2026-02-28")),  # never before its start
    (("2025-03-01", None), ("--end", "2024-06-30"), ("2025-03-01", "2024-06-30")),  # options as given
])
def test_calendar_window(convert, period, args, window):
    cal = convert(txc(services(service(period=period))), args=args)["feed"]["calendars"]
    assert [(c["service_id"], c["days"], c["start"], c["end"]) for c in cal] == [("SVC000001", "1111100", *window)]


# ---- batches ----------------------------------------------------------------------------------------

def test_batch_counters_and_merges(convert):
    doc1 = txc(operators(("Z", "Zed Buses"), ("A", "First A")), stops("A", "B"),
               services(service("S1", lines=(("L1", "1"),), operator="A"),
                        service("S2", lines=(("L2", "2"),), operator="Z")),
               sections(SEC1=[link("A", "B")]), journeys(journey("VJ1", svc="S1"), journey("VJ2", line="L2", svc="S2")))
    # Another operator under the id A; Zed Buses again under the id X.
    doc2 = txc(operators(("A", "Second A"), ("X", "Zed Buses")), stops("B", "C"),
               services(service("S1", lines=(("L1", "1"),), operator="A"),
                        service("S2", lines=(("L2", "2"),), operator="X")),
               sections(SEC1=[link("B", "C")]), journeys(journey("VJ1", svc="S1"), journey("VJ2", line="L2", svc="S2")))
    result = convert(doc1, doc2, batch=True)
    feed = result["feed"]
    assert [(a["id"], a["name"]) for a in feed["agencies"]] == [
        ("A", "First A"), ("Z", "Zed Buses"), ("doc1:A", "Second A")]
    assert [s["id"] for s in feed["stops"]] == ["A", "B", "C"]
    # Zed's route 2 is the same in both documents: written once. Route 1 is another operator's.
    assert [(r["id"], r["agency_id"]) for r in feed["routes"]] == [
        ("S1_L1", "A"), ("S2_L2", "Z"), ("doc1:S1_L1", "doc1:A")]
    assert [c["service_id"] for c in feed["calendars"]] == ["SVC000001", "SVC000002", "SVC000003", "SVC000004"]
    assert [(t["id"], t["route_id"], t["service_id"]) for t in feed["trips"]] == [
        ("TRIP00000001", "S1_L1", "SVC000001"), ("TRIP00000002", "S2_L2", "SVC000002"),
        ("TRIP00000003", "doc1:S1_L1", "SVC000003"), ("TRIP00000004", "S2_L2", "SVC000004")]
    assert [c[:2] for c in calls(result)][::2] == [("TRIP00000001", "A"), ("TRIP00000002", "A"),
                                                   ("TRIP00000003", "B"), ("TRIP00000004", "B")]
    assert codes(result) == ["ID_QUALIFIED", "ID_QUALIFIED"]
    assert result["stats"] == {"agencies": 3, "stops": 3, "routes": 3, "trips": 4, "stop_times": 8,
                               "calendars": 4, "calendar_dates": 0, "shapes": 0}
    # A single conversion keeps operator order, and a batch of one document its ids.
    assert [a["id"] for a in convert(doc2)["feed"]["agencies"]] == ["A", "X"]
    alone = convert(doc2, batch=True)["feed"]
    assert [(r["id"], r["agency_id"]) for r in alone["routes"]] == [("S1_L1", "A"), ("S2_L2", "X")]


def test_batch_edges(convert):
    assert convert(txc(), txc(), batch=True)["feed"]["agencies"] == convert(txc())["feed"]["agencies"]
    empty = convert(batch=True)
    assert set(empty["stats"].values()) == {0} and empty["warnings"] == []


# ---- the Python classes ------------------------------------------------------------------------------

# The public TXC samples, in a "shared/data/txc" folder beside the checkout or above it; absent on a
# fresh clone.
# ---- full fidelity: each journey's own times, references, frequencies, blocks, shapes -------------

def vj(code="VJ1", dep="08:00:00", *extra, jp="JP1"):
    """A journey with extra elements of its own (timing links, day shift, frequency, block...)."""
    return journey(code, dep=dep, jp=jp).replace("</VehicleJourney>", "".join(extra) + "</VehicleJourney>")


def vj_link(ref, run=None, from_wait=None, to_wait=None):
    def wait(tag, w):
        return f"<{tag}><WaitTime>{w}</WaitTime></{tag}>" if w else ""
    return (f"<VehicleJourneyTimingLink><JourneyPatternTimingLinkRef>{ref}</JourneyPatternTimingLinkRef>"
            + (f"<RunTime>{run}</RunTime>" if run else "") + wait("From", from_wait) + wait("To", to_wait)
            + "</VehicleJourneyTimingLink>")


def block(number):
    return f"<Operational><Block><Description>x</Description><BlockNumber>{number}</BlockNumber></Block></Operational>"


ABC = {"SEC1": [link("A", "B", "PT5M", id="L1"), link("B", "C", "PT3M", id="L2")]}
# Full mode warns for every stop left without a position, so its documents place theirs.
LOCATED = {c: "<Location><Longitude>-1.5</Longitude><Latitude>52.5</Latitude></Location>" for c in "ABC"}
ZERO_RUNS = {"SEC1": [link("A", "B", "PT0M", id="L1"), link("B", "C", "PT0M", id="L2")]}
FULL_TIMES = {
    # The journey's own links give the times its pattern leaves at zero.
    "journey_run_times_override": (
        ZERO_RUNS, [vj("VJ1", "09:30:00", vj_link("L1", "PT3M"), vj_link("L2", "PT4M"))],
        {"VJ1": [("A", "09:30:00", "09:30:00"), ("B", "09:33:00", "09:33:00"), ("C", "09:37:00", "09:37:00")]}, []),
    "journey_waits_override": (
        {"SEC1": [link("A", "B", "PT5M", to_wait="PT9M", id="L1"), link("B", "C", "PT3M", id="L2")]},
        [vj("VJ1", "08:00:00", vj_link("L1", to_wait="PT1M"), vj_link("L2", from_wait="PT2M"))],
        {"VJ1": [("A", "08:00:00", "08:00:00"), ("B", "08:05:00", "08:08:00"), ("C", "08:11:00", "08:11:00")]}, []),
    # Departure at a stop = arrival + the previous link's To wait + this link's From wait.
    "pattern_waits_both_sides": (
        {"SEC1": [link("A", "B", "PT5M", from_wait="PT2M", to_wait="PT1M", id="L1"),
                  link("B", "C", "PT3M", from_wait="PT2M", id="L2")]}, [vj()],
        {"VJ1": [("A", "08:00:00", "08:02:00"), ("B", "08:07:00", "08:10:00"), ("C", "08:13:00", "08:13:00")]}, []),
    "day_shift_adds_a_day": (
        ABC, [vj("VJ1", "00:10:00", "<DepartureDayShift>+1</DepartureDayShift>")],
        {"VJ1": [("A", "24:10:00", "24:10:00"), ("B", "24:15:00", "24:15:00"), ("C", "24:18:00", "24:18:00")]}, []),
    "minus_zero_is_zero": (
        {"SEC1": [link("A", "B", "PT-0M", id="L1"), link("B", "C", "PT1M30S", to_wait="PT-0S", id="L2")]}, [vj()],
        {"VJ1": [("A", "08:00:00", "08:00:00"), ("B", "08:00:00", "08:00:00"), ("C", "08:01:30", "08:01:30")]}, []),
    "malformed_duration_leaves_the_journey_out": (
        ABC, [vj("VJ1", "08:00:00", vj_link("L2", "PT-3M")), vj("VJ2", "09:00:00")],
        {"VJ2": [("A", "09:00:00", "09:00:00"), ("B", "09:05:00", "09:05:00"), ("C", "09:08:00", "09:08:00")]},
        [["BAD_DURATION", "doc0.xml: Malformed duration 'PT-3M' in journey VJ1: left out", "doc0.xml"]]),
    "reference_takes_pattern_and_times": (
        ZERO_RUNS, [vj("VJ1", "08:00:00", vj_link("L1", "PT3M"), vj_link("L2", "PT4M")),
                    vj("VJ2", "10:00:00", "<VehicleJourneyRef>VJ1</VehicleJourneyRef>", jp=None)],
        {"VJ1": [("A", "08:00:00", "08:00:00"), ("B", "08:03:00", "08:03:00"), ("C", "08:07:00", "08:07:00")],
         "VJ2": [("A", "10:00:00", "10:00:00"), ("B", "10:03:00", "10:03:00"), ("C", "10:07:00", "10:07:00")]}, []),
    "no_pattern_no_trip": (
        ABC, [vj("VJ1", "08:00:00", jp=None)], {},
        [["MISSING_JP_REF", "doc0.xml: No journey pattern reference for vehicle journey: VJ1", "doc0.xml"]]),
}


def full_calls(result):
    """Calls of each journey, by its code: (stop, arrival, departure)."""
    code_of = {t["id"]: t["vehicle_journey_code"] for t in result["feed"]["trips"]}
    out = {}
    for s in result["feed"]["stop_times"]:
        out.setdefault(code_of[s["trip_id"]], []).append((s["stop_id"], hms(s["arr"]), hms(s["dep"])))
    return out


@pytest.mark.parametrize("name", FULL_TIMES)
def test_full_times(convert, name):
    secs, vjs, want, warnings = FULL_TIMES[name]
    doc = txc(stops("A", "B", "C", **LOCATED), services(service()), sections(**secs), journeys(*vjs))
    result = convert(doc, args=("--full",))
    assert full_calls(result) == want
    assert result["warnings"] == warnings
    # Every trip has its calls: none is written without stop times.
    assert {t["vehicle_journey_code"] for t in result["feed"]["trips"]} == set(want)


FREQUENCY = "<Frequency><EndTime>{}</EndTime>{}</Frequency>"
@pytest.mark.parametrize("vjs, departures", [
    ([vj("VJ1", "08:00:00", FREQUENCY.format("08:25:00", "<Interval><ScheduledFrequency>PT10M</ScheduledFrequency>"
                                                         "</Interval>"))], ["08:00:00", "08:10:00", "08:20:00"]),
    ([vj("VJ1", "07:50:00", FREQUENCY.format("09:10:00", "<MinutesPastTheHour><Minutes>5</Minutes><Minutes>35</Minutes>"
                                                         "</MinutesPastTheHour>"))],
     ["08:05:00", "08:35:00", "09:05:00"]),
    # Only annotates the journeys listed: another of the same pattern and service departs in its window.
    ([vj("VJ1", "08:00:00", FREQUENCY.format("08:25:00", "<Interval><ScheduledFrequency>PT10M</ScheduledFrequency>"
                                                         "</Interval>")), vj("VJ2", "08:10:00")],
     ["08:00:00", "08:10:00"]),
], ids=["interval", "minutes_past_the_hour", "annotates_listed_journeys"])
def test_full_frequencies(convert, vjs, departures):
    doc = txc(stops("A", "B", "C"), services(service()), sections(**ABC), journeys(*vjs))
    result = convert(doc, args=("--full",))
    firsts = [hms(s["dep"]) for s in result["feed"]["stop_times"] if s["seq"] == 0]
    assert firsts == departures
    assert len(result["feed"]["trips"]) == len(departures)


@pytest.mark.parametrize("deps, block_ids, warnings", [
    (("08:00:00", "09:00:00"), ["OP1:SVC000001:K1", "OP1:SVC000001:K1"], []),
    # The second trip leaves before the first arrives: no vehicle can run both.
    (("08:00:00", "08:05:00"), [None, None],
     [["BLOCK_OVERLAP", "doc0.xml: Trips of block 'OP1:SVC000001:K1' overlap in time: block_id left blank", "doc0.xml"]]),
], ids=["consecutive", "overlapping"])
def test_full_blocks(convert, deps, block_ids, warnings):
    doc = txc(stops("A", "B", "C", **LOCATED), services(service()), sections(**ABC),
              journeys(*(vj(f"VJ{i}", d, block("K1")) for i, d in enumerate(deps))))
    result = convert(doc, args=("--full",))
    assert [t["block_id"] for t in result["feed"]["trips"]] == block_ids
    assert result["warnings"] == warnings


def test_full_shapes_from_tracks(convert):
    def track(*points):
        return "<Track><Mapping>" + "".join(f"<Location><Longitude>{lon}</Longitude><Latitude>{lat}</Latitude>"
                                            "</Location>" for lat, lon in points) + "</Mapping></Track>"
    route_sections = ('<RouteSections><RouteSection id="RS">'
                      f'<RouteLink id="RL2">{track((51.2, -1.2), (51.3, -1.3))}</RouteLink>'
                      f'<RouteLink id="RL1">{track((51.0, -1.0), (51.1, -1.1), (51.2, -1.2))}</RouteLink>'
                      "</RouteSection></RouteSections>")
    secs = sections(SEC1=[link("A", "B", "PT5M", id="L1").replace("<RunTime>", "<RouteLinkRef>RL1</RouteLinkRef><RunTime>"),
                          link("B", "C", "PT3M", id="L2").replace("<RunTime>", "<RouteLinkRef>RL2</RouteLinkRef><RunTime>")])
    doc = txc(stops("A", "B", "C"), route_sections, services(service()), secs, journeys(vj("VJ1"), vj("VJ2", "09:00:00")))
    full = convert(doc, args=("--full", "--shapes"))
    # In the pattern's order, the joint between the links once.
    assert full["feed"]["shapes"] == [{"id": "SHAPE000001", "points": 4}]
    assert [t["shape_id"] for t in full["feed"]["trips"]] == ["SHAPE000001"] * 2
    assert convert(doc, args=("--full",))["feed"]["shapes"] == []
    # Basic keeps making none from tracks.
    assert convert(doc, args=("--shapes",))["feed"]["shapes"] == []
    # A track near 0,0 (seen in real files: radians written as degrees) draws no shape.
    off = doc.replace("<Latitude>51.3</Latitude>", "<Latitude>0.855</Latitude>").replace(
        "<Longitude>-1.3</Longitude>", "<Longitude>0.287</Longitude>")
    result = convert(off, args=("--full", "--shapes"))
    assert result["feed"]["shapes"] == [] and [t["shape_id"] for t in result["feed"]["trips"]] == [None] * 2
    assert "BAD_TRACK" in codes(result)


def test_full_needs_a_calendar(convert):
    doc = txc(stops("A", "B", "C", **LOCATED), services(service(days=None)), sections(**ABC), journeys(vj()))
    result = convert(doc, args=("--full",))
    assert result["feed"]["trips"] == []
    assert codes(result) == ["NO_CALENDAR"]


def test_full_mode_from_python():
    doc = TxcDocument.from_string(txc(stops("A", "B", "C"), services(service()), sections(**ZERO_RUNS),
                                      journeys(vj("VJ1", "09:30:00", vj_link("L1", "PT3M"), vj_link("L2", "PT4M")))))
    full = TxcToGtfsConverter(ConversionOptions(fidelity="full")).convert(doc).feed
    basic = TxcToGtfsConverter().convert(doc).feed
    assert [s.arrival_time for s in full.stop_times] == ["09:30:00", "09:33:00", "09:37:00"]
    assert [s.arrival_time for s in basic.stop_times] == ["09:30:00"] * 3


SHARED_TXC = next((sorted(d.glob("*.xml")) for d in (p / "shared" / "data" / "txc"
                                                   for p in Path(__file__).resolve().parents) if d.is_dir()), [])
CONVERSION_CLASSES = ["TxcToGtfsConverter", "ConversionOptions", "ConversionResult", "ConversionStats"]
STATS = ["agencies_converted", "stops_converted", "routes_converted", "trips_converted", "stop_times_generated",
         "calendar_entries", "calendar_exceptions", "shapes_generated"]


def feed_rows(feed):
    """Everything a feed holds, as comparable tuples."""
    return (
        [(a.id, a.name, a.url, a.timezone) for a in feed.agencies],
        [(s.id, s.name, s.latitude, s.longitude) for s in feed.stops],
        [(r.id, r.short_name, r.long_name) for r in feed.routes],
        [(t.id, t.route_id, t.service_id, t.headsign) for t in feed.trips],
        [(s.trip_id, s.stop_id, s.stop_sequence, s.arrival_time, s.departure_time) for s in feed.stop_times],
        [(c.service_id, c.monday, c.sunday, c.start_date, c.end_date) for c in feed.calendars],
    )


def walk_doc(code="VJ1", dep="08:00:00", svc="S1"):
    return TxcDocument.from_string(txc(operators(("OP1", "Town Buses")), stops("A", "B", "C"),
                                       services(service(code=svc)),
                                       sections(SEC1=[link("A", "B", None, id="L1"), link("B", "C")]),
                                       journeys(journey(code, dep=dep, svc=svc), journey("VJ9", jp="NOPE", svc=svc))))


def test_registration_order():
    names = _core.__all__
    i = names.index("TxcToGtfsConverter")
    assert names[i - 3:i + 4] == ["TxcDocument", "CsvDocument", "JsonDocument", *CONVERSION_CLASSES]
    assert [getattr(_core, n).__doc__.splitlines()[-1] for n in CONVERSION_CLASSES] == [
        "TXC to GTFS converter.", "Python wrapper for conversion options.",
        "Python wrapper for conversion result.", "Python wrapper for conversion stats."]


def test_signatures_and_constructors():
    assert str(inspect.signature(TxcToGtfsConverter)) == "(options=None)"
    assert list(inspect.signature(ConversionOptions).parameters) == [
        "include_shapes", "calendar_start", "calendar_end", "region", "default_timezone", "default_agency_url",
        "fidelity", "stop_locations"]
    assert TxcToGtfsConverter.convert.__doc__ == "Convert a TXC document to GTFS."
    assert TxcToGtfsConverter.convert_batch.__doc__ == "Convert multiple TXC documents to a single GTFS feed."
    assert str(inspect.signature(TxcToGtfsConverter.convert_batch)) == "(self, /, documents)"
    for cls in (ConversionResult, ConversionStats):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("region, shown", [
    (None, "England"), ("england", "England"), ("Scotland", "Scotland"), ("WALES", "Wales"),
    ("northernireland", "NorthernIreland"), ("Northern_Ireland", "NorthernIreland"),
    ("Northern Ireland", "England"), ("Mars", "England"),
])
def test_options_region(region, shown):
    options = ConversionOptions() if region is None else ConversionOptions(region=region)
    assert repr(options) == f"ConversionOptions(include_shapes=false, region={shown})"


@pytest.mark.parametrize("kwargs, shown", [
    ({}, "ConversionOptions(include_shapes=false, region=England)"),
    ({"fidelity": "basic"}, "ConversionOptions(include_shapes=false, region=England)"),
    ({"fidelity": "full"}, "ConversionOptions(include_shapes=false, region=England, fidelity=Full)"),
    ({"fidelity": "full", "region": "Northern_Ireland"},
     "ConversionOptions(include_shapes=false, region=NorthernIreland, fidelity=Full)"),
    # Basic keeps its quiet fallback to England.
    ({"fidelity": "basic", "region": "Mars"}, "ConversionOptions(include_shapes=false, region=England)"),
])
def test_options_fidelity(kwargs, shown):
    options = ConversionOptions(**kwargs)
    assert (repr(options), options.fidelity) == (shown, kwargs.get("fidelity", "basic"))


@pytest.mark.parametrize("kwargs, message", [
    ({"fidelity": "Full"}, "fidelity must be 'basic' or 'full', not 'Full'"),
    ({"fidelity": ""}, "fidelity must be 'basic' or 'full', not ''"),
    # In full mode the region decides the bank holidays: a text naming none is an error.
    ({"fidelity": "full", "region": "Mars"},
     "region must name England, Scotland, Wales or Northern Ireland, or be 'auto', not 'Mars'"),
    ({"fidelity": "full", "region": "Northern Ireland"},
     "region must name England, Scotland, Wales or Northern Ireland, or be 'auto', not 'Northern Ireland'"),
])
def test_options_fidelity_errors(kwargs, message):
    with pytest.raises(ValueError) as e:
        ConversionOptions(**kwargs)
    assert e.value.args == (message,)


@pytest.mark.parametrize("kwargs, message", [
    ({"calendar_start": "2024-13-01"}, "Invalid start date: input is out of range"),
    ({"calendar_start": "2024-1-01"}, "Invalid start date: input contains invalid characters"),
    ({"calendar_start": "2024-01"}, "Invalid start date: premature end of input"),
    ({"calendar_end": "2024-01-011"}, "Invalid end date: trailing input"),
    ({"calendar_start": "x", "calendar_end": "y"}, "Invalid start date: input contains invalid characters"),
])
def test_options_date_errors(kwargs, message):
    with pytest.raises(RuntimeError) as e:
        ConversionOptions(**kwargs)
    assert e.value.args == (message,)


def test_options_are_used():
    options = ConversionOptions(True, "2026-01-01", "2026-06-30", "wales", "Europe/Dublin", "https://buses.test/")
    assert options.include_shapes is True
    assert repr(options) == "ConversionOptions(include_shapes=true, region=Wales)"
    feed = TxcToGtfsConverter(options).convert(walk_doc()).feed
    assert [(a.url, a.timezone) for a in feed.agencies] == [("https://buses.test/", "Europe/Dublin")]
    assert [(c.start_date, c.end_date) for c in feed.calendars] == [("20260101", "20260630")]
    default = TxcToGtfsConverter().convert(walk_doc()).feed.agencies[0]
    assert (default.url, default.timezone) == ("https://agency.example.com/", "Europe/London")


def test_convert_result():
    converter = TxcToGtfsConverter()
    assert repr(converter) == repr(TxcToGtfsConverter(None)) == "TxcToGtfsConverter()"
    doc = walk_doc()
    result = converter.convert(doc)
    assert repr(result) == "ConversionResult(trips=2, warnings=2)"
    assert result.warnings == ["No run time for link L1, using default 2 minutes", "Journey pattern not found: NOPE"]
    stats = result.stats
    assert [getattr(stats, name) for name in STATS] == [1, 3, 1, 2, 3, 1, 0, 0]
    assert repr(stats) == "ConversionStats(agencies=1, stops=3, routes=1, trips=2)"
    assert result.stats is not stats
    first, second = result.feed, result.feed
    assert first is not second and feed_rows(first) == feed_rows(second)
    assert [(s.stop_id, s.arrival_time, s.departure_time) for s in first.stop_times] == [
        ("A", "08:00:00", "08:00:00"), ("B", "08:02:00", "08:02:00"), ("C", "08:07:00", "08:07:00")]
    again = converter.convert(doc)  # a fresh mapping state: ids start again
    assert feed_rows(again.feed) == feed_rows(first) and again.feed.trips[0].id == "TRIP00000001"
    assert doc.vehicle_journey_count == 2  # the document is untouched


def test_convert_batch():
    converter = TxcToGtfsConverter()
    result = converter.convert_batch((walk_doc(), walk_doc("VJ2", svc="S2")))
    assert [t.id for t in result.feed.trips] == [f"TRIP0000000{i}" for i in range(1, 5)]
    assert [c.service_id for c in result.feed.calendars] == ["SVC000001", "SVC000002"]
    assert [a.id for a in result.feed.agencies] == ["OP1"]
    assert len(result.warnings) == 4
    empty = converter.convert_batch([])
    assert [getattr(empty.stats, name) for name in STATS] == [0] * 8 and empty.feed.agency_count == 0


@pytest.mark.parametrize("documents", [
    "not a list", b"bytes", None, [walk_doc(), 1], (d for d in [walk_doc()]),
], ids=["str", "bytes", "None", "list holding an int", "generator"])
def test_convert_batch_refuses(documents):
    with pytest.raises(TypeError):
        TxcToGtfsConverter().convert_batch(documents)


def test_convert_refuses():
    with pytest.raises(TypeError, match="document"):
        TxcToGtfsConverter().convert("<TransXChange/>")
    with pytest.raises(TypeError, match="options"):
        TxcToGtfsConverter("options")


def test_threads_convert_at_the_same_time():
    docs = [walk_doc(), TxcDocument.from_string(txc(stops("A", "B"), services(service()),
                                                    sections(SEC1=[link("A", "B")] * 50), journeys(
        *(journey(f"VJ{i}", dep=f"{6 + i % 12:02d}:{i % 60:02d}:00") for i in range(300)))))]
    converter = TxcToGtfsConverter()
    alone = [feed_rows(converter.convert(d).feed) for d in docs]
    results = [None] * 8
    barrier = threading.Barrier(len(results))

    def work(i):
        barrier.wait()
        results[i] = feed_rows(converter.convert(docs[i % 2]).feed)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [alone[i % 2] for i in range(len(results))]


@pytest.mark.skipif(not SHARED_TXC, reason="needs the shared TXC samples")
def test_shared_samples_round_trip(tmp_path):
    converter = TxcToGtfsConverter()
    docs = [TxcDocument.from_path(str(p)) for p in SHARED_TXC]
    for path, doc in zip(SHARED_TXC, docs):
        result = converter.convert(doc)
        out = tmp_path / (path.stem + ".zip")
        result.feed.to_zip(str(out))
        back = GtfsFeed.from_zip(str(out))
        counts = (back.agency_count, back.stop_count, back.route_count, back.trip_count, back.stop_time_count,
                  back.calendar_count, back.calendar_date_count)
        assert counts == tuple(getattr(result.stats, name) for name in STATS[:7]), path.name
        assert result.stats.trips_converted == doc.vehicle_journey_count
    batch = converter.convert_batch(docs)
    assert batch.stats.trips_converted == sum(d.vehicle_journey_count for d in docs)
