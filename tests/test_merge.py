"""Many TXC documents into one feed: each document keeps its own operators, routes and trips, every
reference resolves, and what is not converted is said."""

import csv
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest

from velora_parser import ConversionOptions, TxcDocument, TxcToGtfsConverter


def operator(oid, name, noc=None, licence=None):
    return (f'<Operator id="{oid}">' + (f"<NationalOperatorCode>{noc}</NationalOperatorCode>" if noc else "")
            + f"<TradingName>{name}</TradingName>"
            + (f"<LicenceNumber>{licence}</LicenceNumber>" if licence else "") + "</Operator>")


def document(operators=(), ref="O1", line=("1", "28"), service="S1", journeys=2, flexible=0, stop="A",
             root="TransXChange"):
    """A document of one service on one line, `journeys` journeys between two located stops (the
    first named `stop`), and `flexible` flexible journeys."""
    line_id, line_name = line
    stops = "".join(
        f"<StopPoint><AtcoCode>{code}</AtcoCode><Descriptor><CommonName>Stop {code}</CommonName></Descriptor>"
        f"<Place><Location><Latitude>51.{i + 1}</Latitude><Longitude>-3.{i + 1}</Longitude></Location></Place>"
        "</StopPoint>" for i, code in enumerate((stop, stop + "2")))
    vjs = "".join(
        f"<VehicleJourney><VehicleJourneyCode>VJ{k}</VehicleJourneyCode><ServiceRef>{service}</ServiceRef>"
        f"<LineRef>{line_id}</LineRef><JourneyPatternRef>JP1</JourneyPatternRef>"
        f"<DepartureTime>{7 + k:02d}:00:00</DepartureTime></VehicleJourney>" for k in range(journeys))
    vjs += "".join(f"<FlexibleVehicleJourney><VehicleJourneyCode>F{k}</VehicleJourneyCode>"
                   f"<ServiceRef>{service}</ServiceRef><LineRef>{line_id}</LineRef></FlexibleVehicleJourney>"
                   for k in range(flexible))
    return (f"<{root}><Operators>{''.join(operators)}</Operators><StopPoints>{stops}</StopPoints>"
            f"<Services><Service><ServiceCode>{service}</ServiceCode>"
            f'<Lines><Line id="{line_id}"><LineName>{line_name}</LineName></Line></Lines>'
            "<OperatingPeriod><StartDate>2024-01-01</StartDate><EndDate>2024-03-31</EndDate></OperatingPeriod>"
            "<OperatingProfile><RegularDayType><DaysOfWeek><MondayToFriday/></DaysOfWeek></RegularDayType>"
            "</OperatingProfile>"
            + (f"<RegisteredOperatorRef>{ref}</RegisteredOperatorRef>" if ref else "")
            + '<StandardService><JourneyPattern id="JP1"><JourneyPatternSectionRefs>SEC1'
            "</JourneyPatternSectionRefs></JourneyPattern></StandardService></Service></Services>"
            '<JourneyPatternSections><JourneyPatternSection id="SEC1"><JourneyPatternTimingLink id="L1">'
            f"<From><StopPointRef>{stop}</StopPointRef></From><To><StopPointRef>{stop}2</StopPointRef></To>"
            "<RunTime>PT10M</RunTime></JourneyPatternTimingLink></JourneyPatternSection></JourneyPatternSections>"
            f"<VehicleJourneys>{vjs}</VehicleJourneys></{root}>")


def written(result, tmp_path, name="out"):
    """The feed as written: its files' rows by file name."""
    out = tmp_path / name
    result.feed.to_path(str(out))
    return {p.stem: list(csv.DictReader(p.open(encoding="utf-8"))) for p in out.glob("*.txt")}


def trips_by_operator_and_line(files):
    agencies = {a["agency_id"]: a["agency_name"] for a in files["agency"]}
    routes = {r["route_id"]: (agencies[r["agency_id"]], r["route_short_name"]) for r in files["routes"]}
    return Counter(routes[t["route_id"]] for t in files["trips"])


def assert_references_resolve(files):
    ids = {name: {row[key] for row in files.get(name, [])} for name, key in
           [("agency", "agency_id"), ("routes", "route_id"), ("stops", "stop_id")]}
    services = {r["service_id"] for r in files.get("calendar", []) + files.get("calendar_dates", [])}
    assert {r["agency_id"] for r in files["routes"]} <= ids["agency"]
    assert {t["route_id"] for t in files["trips"]} <= ids["routes"]
    assert {t["service_id"] for t in files["trips"]} <= services
    assert {s["stop_id"] for s in files["stop_times"]} <= ids["stops"]
    # Every route written has a trip.
    assert ids["routes"] == {t["route_id"] for t in files["trips"]}


# Cardiff Bus and First Bristol both call themselves O1 and both run a line 28 of id 1; Cardiff Bus
# comes back as O7 under another trading name; a third operator without a national code uses O1 too.
DOWNLOAD = {
    "cardiff.xml": document([operator("O1", "Cardiff Bus", "CBUS")], journeys=3),
    "bristol.xml": document([operator("O1", "First Bristol", "FBRI")], journeys=2, stop="B"),
    "cardiff2.xml": document([operator("O7", "Cardiff Bus Ltd", "CBUS")], ref="O7", line=("1", "28A"),
                             service="S2", journeys=1),
    "village.xml": document([operator("O1", "Village Bus", licence="PH1")], journeys=1, stop="V"),
}


@pytest.fixture
def download(tmp_path):
    folder = tmp_path / "dl"
    folder.mkdir()
    for name, text in DOWNLOAD.items():
        (folder / name).write_text(text, encoding="utf-8")
    # Converted in this order: the folder is walked sorted, so name the files in it.
    return [folder / name for name in DOWNLOAD]


@pytest.mark.parametrize("fidelity", ["basic", "full"])
@pytest.mark.parametrize("how", ["convert_batch", "convert_files jobs=1", "convert_files jobs=2"])
def test_each_document_keeps_its_operators_and_routes(tmp_path, download, fidelity, how):
    converter = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity))
    if how == "convert_batch":
        result = converter.convert_batch([TxcDocument.from_path(str(p)) for p in download])
    else:
        result = converter.convert_files([str(p) for p in download], jobs=int(how[-1]))
        assert result.failures == []
    files = written(result, tmp_path)
    assert_references_resolve(files)
    alone = Counter()
    for i, path in enumerate(download):
        alone += trips_by_operator_and_line(written(converter.convert(TxcDocument.from_path(str(path))), tmp_path,
                                                    f"alone{i}"))
    # The operator met again under another name keeps the name it was first given.
    alone[("Cardiff Bus", "28A")] = alone.pop(("Cardiff Bus Ltd", "28A"))
    assert trips_by_operator_and_line(files) == alone
    # One agency per operator: the first document's id kept, a clash qualified by the operator's
    # national code, else by the document; an operator met again is the same agency.
    assert sorted((a["agency_id"], a["agency_name"]) for a in files["agency"]) == [
        ("FBRI:O1", "First Bristol"), ("O1", "Cardiff Bus"), ("village:O1", "Village Bus")]
    assert sorted((r["route_id"], r["agency_id"], r["route_short_name"]) for r in files["routes"]) == [
        ("S1_1", "O1", "28"), ("S2_1", "O1", "28A"), ("bristol:S1_1", "FBRI:O1", "28"),
        ("village:S1_1", "village:O1", "28")]
    codes = Counter(code for code in (d[1] for d in result.warning_details))
    assert codes == {"ID_QUALIFIED": 4, "OPERATOR_NAME_DIFFERS": 1}
    (names,) = [m for _, c, m in result.warning_details if c == "OPERATOR_NAME_DIFFERS"]
    assert "'Cardiff Bus'" in names and "'Cardiff Bus Ltd'" in names


def test_a_document_alone_keeps_its_ids(tmp_path, download):
    converter = TxcToGtfsConverter(ConversionOptions(fidelity="full"))
    for path in download:
        one = written(converter.convert_files([str(path)]), tmp_path, "files")
        single = written(converter.convert(TxcDocument.from_path(str(path))), tmp_path, "single")
        assert one == single


@pytest.mark.parametrize("fidelity", ["basic", "full"])
@pytest.mark.parametrize("operators, agency, agencies", [
    ([operator("O1", "Only Buses")], "O1", ["O1"]),
    ([operator("O1", "One"), operator("O2", "Two")], "OX", ["O1", "O2", "OX"]),
    ([], "OX", ["DEFAULT", "OX"]),
])
def test_a_reference_to_no_operator_resolves(tmp_path, fidelity, operators, agency, agencies):
    result = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity)).convert(
        TxcDocument.from_string(document(operators, ref="OX")))
    files = written(result, tmp_path)
    assert_references_resolve(files)
    assert [r["agency_id"] for r in files["routes"]] == [agency]
    assert [a["agency_id"] for a in files["agency"]] == agencies
    assert [d[1] for d in result.warning_details] == ["UNKNOWN_OPERATOR"]
    assert "'OX' names no operator of the document" in result.warnings[0]


def test_basic_mode_writes_the_stops_journeys_call_at(tmp_path):
    # Stop A2 is called at but not listed: written at 0,0 with a warning, as full mode does.
    text = document([operator("O1", "Bus Co")]).replace("<StopPoint><AtcoCode>A2</AtcoCode>", "<Gone><AtcoCode>A2</AtcoCode>", 1)
    text = text.replace("</Location></Place></StopPoint></StopPoints>", "</Location></Place></Gone></StopPoints>")
    result = TxcToGtfsConverter().convert(TxcDocument.from_string(text))
    files = written(result, tmp_path)
    assert_references_resolve(files)
    assert [(s["stop_id"], s["stop_lat"], s["stop_lon"]) for s in files["stops"]] == [
        ("A", "51.1", "-3.1"), ("A2", "0", "0")]
    assert [d[1:] for d in result.warning_details] == [
        ("MISSING_STOP_LOCATION", "No location for stop A2, written at 0,0")]


@pytest.mark.parametrize("fidelity", ["basic", "full"])
def test_flexible_journeys_are_counted(fidelity):
    converter = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity))
    mixed = converter.convert(TxcDocument.from_string(document([operator("O1", "Bus Co")], flexible=3)))
    assert mixed.stats.trips_converted == 2
    assert [d[1:] for d in mixed.warning_details] == [
        ("FLEXIBLE_JOURNEY", "3 flexible journeys (FlexibleVehicleJourney) not converted")]
    # Flexible alone: no trip, so no route either.
    only = converter.convert(TxcDocument.from_string(document([operator("O1", "Bus Co")], journeys=0, flexible=2)))
    assert (only.stats.trips_converted, only.stats.routes_converted) == (0, 0)


@pytest.mark.parametrize("name, text, reason", [
    ("flexible.xml", document([operator("O1", "Bus Co")], journeys=0, flexible=2),
     "no trip: its 2 journeys are all flexible (FlexibleVehicleJourney), which are not converted"),
    ("empty.xml", document([operator("O1", "Bus Co")], journeys=0), "no trip: the document has no vehicle journey"),
    ("doc.kml", '<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document/></kml>',
     "not a TransXChange document: root element <kml>"),
    ("pom.xml", "<project><modelVersion>4.0.0</modelVersion></project>",
     "not a TransXChange document: root element <project>"),
])
def test_a_document_that_gives_no_trip_fails(tmp_path, name, text, reason):
    (tmp_path / "good.xml").write_text(document([operator("O1", "Bus Co")]), encoding="utf-8")
    (tmp_path / name).write_text(text, encoding="utf-8")
    sources = [str(tmp_path / "good.xml"), str(tmp_path / name)]
    result = TxcToGtfsConverter(ConversionOptions(fidelity="full")).convert_files(sources)
    assert result.failures == [(str(tmp_path / name), reason)]
    assert result.stats.trips_converted == 2
    r = subprocess.run([sys.executable, "-m", "velora_parser", "convert", *sources, "-o", str(tmp_path / "out")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 1
    assert f"{tmp_path / name}: {reason}" in r.stderr


@pytest.mark.parametrize("located, hint", [(2, False), (0, True)])
def test_command_line_counts_stops_without_a_position(tmp_path, located, hint):
    text = document([operator("O1", "Bus Co")])
    for i in range(located, 2):  # unplace the last 2 - located stops
        text = text.replace(f"<Latitude>51.{i + 1}</Latitude><Longitude>-3.{i + 1}</Longitude>", "")
    (tmp_path / "a.xml").write_text(text, encoding="utf-8")
    r = subprocess.run([sys.executable, "-m", "velora_parser", "convert", str(tmp_path / "a.xml"), "-o",
                        str(tmp_path / "out")], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    if located == 2:
        assert "without a position" not in r.stdout
    else:
        assert "Stops without a position: 2 of 2, written at 0,0" in r.stdout
        assert ("--stop-locations" in r.stdout) == hint


def test_gtfs_guru_accepts_the_merged_feed(tmp_path, download):
    gtfs_guru = pytest.importorskip("gtfs_guru")
    for fidelity in ("basic", "full"):
        result = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity)).convert_files([str(p) for p in download])
        out = tmp_path / fidelity
        result.feed.to_path(str(out))
        assert [e.code for e in gtfs_guru.validate(str(out)).errors()] == []
