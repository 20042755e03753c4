"""Full conversion of whole documents as a download holds them: the one horizon of a document's
open-ended services, each document's own bank-holiday region, and the texts a passenger reads."""

import datetime
import subprocess
import sys

import pytest

from velora_parser._core import ConversionOptions, GtfsFeed, TxcDocument, TxcToGtfsConverter

DAY = datetime.timedelta(days=1)


def profile(days="<MondayToFriday/>", special_off=(), special_on=(), bank_off=()):
    def ranges(tag, pairs):
        return (f"<{tag}>" + "".join(f"<DateRange><StartDate>{a}</StartDate><EndDate>{b}</EndDate></DateRange>"
                                     for a, b in pairs) + f"</{tag}>") if pairs else ""
    body = f"<RegularDayType><DaysOfWeek>{days}</DaysOfWeek></RegularDayType>"
    if special_on or special_off:
        body += ("<SpecialDaysOperation>" + ranges("DaysOfOperation", special_on)
                 + ranges("DaysOfNonOperation", special_off) + "</SpecialDaysOperation>")
    if bank_off:
        body += ("<BankHolidayOperation><DaysOfNonOperation>" + "".join(f"<{n}/>" for n in bank_off)
                 + "</DaysOfNonOperation></BankHolidayOperation>")
    return f"<OperatingProfile>{body}</OperatingProfile>"


def document(stops=("A", "B"), start="2024-01-01", end=None, service_profile=profile(), journeys=(("VJ1", ""),),
             service_extra="", line_extra=""):
    """One operator, one service S1 with line L1 and pattern JP1 over `stops` (a link of PT10M each);
    `journeys` are (code, own profile XML)."""
    links = "".join(
        f'<JourneyPatternTimingLink id="TL{i}"><From><StopPointRef>{a}</StopPointRef></From>'
        f"<To><StopPointRef>{b}</StopPointRef></To><RunTime>PT10M</RunTime></JourneyPatternTimingLink>"
        for i, (a, b) in enumerate(zip(stops, stops[1:])))
    period = f"<StartDate>{start}</StartDate>" + (f"<EndDate>{end}</EndDate>" if end else "")
    vjs = "".join(
        f"<VehicleJourney>{prof}<VehicleJourneyCode>{code}</VehicleJourneyCode><ServiceRef>S1</ServiceRef>"
        f"<LineRef>L1</LineRef><JourneyPatternRef>JP1</JourneyPatternRef>"
        f"<DepartureTime>{7 + i:02d}:00:00</DepartureTime></VehicleJourney>"
        for i, (code, prof) in enumerate(journeys))
    return (
        '<TransXChange xmlns="http://www.transxchange.org.uk/">'
        "<StopPoints>" + "".join(
            f"<AnnotatedStopPointRef><StopPointRef>{s}</StopPointRef><CommonName>Stop {s}</CommonName>"
            "</AnnotatedStopPointRef>" for s in stops) + "</StopPoints>"
        + f'<JourneyPatternSections><JourneyPatternSection id="SEC1">{links}</JourneyPatternSection>'
        "</JourneyPatternSections>"
        '<Operators><Operator id="O1"><OperatorShortName>Town Buses</OperatorShortName></Operator></Operators>'
        f'<Services><Service><ServiceCode>S1</ServiceCode><Lines><Line id="L1"><LineName>1</LineName>{line_extra}'
        f"</Line></Lines><OperatingPeriod>{period}</OperatingPeriod>{service_profile}"
        f"<RegisteredOperatorRef>O1</RegisteredOperatorRef>{service_extra}"
        '<StandardService><Origin>Town</Origin><Destination>Sea Front</Destination><JourneyPattern id="JP1">'
        "<JourneyPatternSectionRefs>SEC1</JourneyPatternSectionRefs></JourneyPattern></StandardService>"
        f"</Service></Services><VehicleJourneys>{vjs}</VehicleJourneys></TransXChange>")


def running_days(feed):
    """The dates each trip runs, in trip order, from calendar.txt and calendar_dates.txt."""
    def date(text):
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:]))

    days = {}
    for c in feed.calendars:
        week = [c.monday, c.tuesday, c.wednesday, c.thursday, c.friday, c.saturday, c.sunday]
        day, last, on = date(c.start_date), date(c.end_date), set()
        while day <= last:
            if week[day.weekday()]:
                on.add(day)
            day += DAY
        days[c.service_id] = on
    for d in feed.calendar_dates:
        (days[d.service_id].add if d.exception_type == 1 else days[d.service_id].discard)(date(d.date))
    return [days[t.service_id] for t in feed.trips]


def full(**options):
    return TxcToGtfsConverter(ConversionOptions(fidelity="full", **options))


# ---- open-ended periods: one horizon per document ------------------------------------------------

def test_open_period_runs_past_its_non_operating_first_year():
    vj1 = profile(special_off=[("2019-04-15", "2020-07-19"), ("2022-01-03", "2022-01-03")])
    doc = TxcDocument.from_string(document(start="2019-04-15", journeys=[("VJ1", vj1), ("VJ2", "")]))
    feed = full().convert(doc).feed
    vj1, vj2 = running_days(feed)
    d = datetime.date
    assert min(vj1) == d(2020, 7, 20) and d(2021, 6, 14) in vj1
    assert d(2022, 1, 3) not in vj1 and d(2022, 1, 3) in vj2
    assert {c.end_date for c in feed.calendars} == {"20220103"}
    assert all(x.date <= "20220103" for x in feed.calendar_dates)


# (case, service profile, journeys' own profiles, serviced organisations, horizon)
HORIZONS = [
    ("a year without dated ranges", profile(), [], "", "20250301"),
    # A range ending ten years or more after the start says "for ever": it moves nothing, and the
    # journey's dates stop at the horizon.
    ("for-ever markers left aside", profile(), [profile(special_on=[("2024-06-01", "2099-12-31")])], "", "20250301"),
    ("non-operation ranges count", profile(), [profile(special_off=[("2025-05-01", "2025-06-30")])], "", "20250630"),
    ("a journey's range ends every journey's window", profile(),
     [profile(special_on=[("2025-09-06", "2025-09-06")]), ""], "", "20250906"),
    ("serviced organisations' ranges count",
     profile(), [], "<ServicedOrganisations><ServicedOrganisation><OrganisationCode>SCH</OrganisationCode>"
     "<Holidays><DateRange><StartDate>2025-07-20</StartDate><EndDate>2025-08-31</EndDate></DateRange></Holidays>"
     "</ServicedOrganisation></ServicedOrganisations>", "20250831"),
]


@pytest.mark.parametrize("svc,vjs,orgs,horizon", [c[1:] for c in HORIZONS], ids=[c[0] for c in HORIZONS])
def test_open_period_horizon(svc, vjs, orgs, horizon):
    journeys = [(f"VJ{i}", p) for i, p in enumerate(vjs or [""])]
    xml = document(start="2024-03-01", service_profile=svc, journeys=journeys)
    xml = xml.replace("<Services>", orgs + "<Services>")
    feed = full().convert(TxcDocument.from_string(xml)).feed
    assert len(feed.trips) == len(journeys)
    assert {c.end_date for c in feed.calendars} == {horizon}
    assert all(x.date <= horizon for x in feed.calendar_dates)


def test_end_date_and_calendar_end_still_end_the_window():
    vj = profile(special_off=[("2025-05-01", "2025-06-30")])
    closed = full().convert(TxcDocument.from_string(document(start="2024-03-01", end="2024-09-30",
                                                             journeys=[("VJ1", vj)]))).feed
    cut = full(calendar_end="2024-12-31").convert(TxcDocument.from_string(document(start="2024-03-01",
                                                                                   journeys=[("VJ1", vj)]))).feed
    assert [c.end_date for c in closed.calendars] == ["20240930"]
    assert [c.end_date for c in cut.calendars] == ["20241231"]


# ---- a region per document -----------------------------------------------------------------------

NO_HOLIDAYS = profile("<MondayToSunday/>", bank_off=["AllBankHolidays"])
SCOTTISH_SUMMER, ENGLISH_SUMMER = datetime.date(2024, 8, 5), datetime.date(2024, 8, 26)


def holiday_doc(stops):
    return document(stops=stops, start="2024-07-01", end="2024-09-30", service_profile=NO_HOLIDAYS)


@pytest.mark.parametrize("region,scottish_off,english_off", [
    ("auto", SCOTTISH_SUMMER, ENGLISH_SUMMER),
    # An explicit region applies to every document.
    ("england", ENGLISH_SUMMER, ENGLISH_SUMMER),
    ("scotland", SCOTTISH_SUMMER, SCOTTISH_SUMMER),
])
def test_region_per_document(tmp_path, region, scottish_off, english_off):
    (tmp_path / "a_scotland.xml").write_text(holiday_doc(("6200A1", "6200A2")), encoding="utf-8")
    (tmp_path / "b_england.xml").write_text(holiday_doc(("0100A1", "0100A2")), encoding="utf-8")
    result = full(region=region).convert_files(tmp_path)
    assert result.failures == [] and len(result.feed.trips) == 2
    runs = running_days(result.feed)
    for days, off in zip(runs, (scottish_off, english_off)):
        assert off not in days
        assert ({SCOTTISH_SUMMER, ENGLISH_SUMMER} - {off}) <= days
    assert [c for _, c, _ in result.warning_details if c == "MIXED_REGIONS"] == []


def test_mixed_stops_take_the_majority_with_a_warning(tmp_path):
    # Three Welsh stops, two English ones and a national (rail) code: Wales.
    (tmp_path / "border.xml").write_text(holiday_doc(("5100A1", "5100A2", "5100A3", "0100A1", "0100A2",
                                                      "9100CHST")), encoding="utf-8")
    result = full(region="auto").convert_files(tmp_path / "border.xml")
    mixed = [(s, m) for s, c, m in result.warning_details if c == "MIXED_REGIONS"]
    assert mixed == [(str(tmp_path / "border.xml"), "border.xml: Stops in several regions (England 2, Wales 3): "
                                    "bank holidays of Wales")]


@pytest.mark.parametrize("region, shown", [("auto", "Auto"), ("AUTO", "Auto")])
def test_options_region_auto(region, shown):
    assert repr(ConversionOptions(region=region, fidelity="full")) == (
        f"ConversionOptions(include_shapes=false, region={shown}, fidelity=Full)")
    assert repr(ConversionOptions()) == "ConversionOptions(include_shapes=false, region=England)"


# ---- texts as a passenger reads them -------------------------------------------------------------

HOLIDAY_WITH_TEXT = ("<OperatingProfile><RegularDayType><DaysOfWeek><MondayToFriday/></DaysOfWeek></RegularDayType>"
                     "<BankHolidayOperation><DaysOfOperation><OtherPublicHoliday><Description>Royal Wedding"
                     "</Description><Date>2024-05-10</Date></OtherPublicHoliday></DaysOfOperation>"
                     "</BankHolidayOperation></OperatingProfile>")
OUT_IN = "<OutboundDescription>Town - Pier</OutboundDescription><InboundDescription>Pier - Town</InboundDescription>"
# (case, the service's profile, the service's other children, the line's, route_long_name)
LONG_NAMES = [
    ("the service's own description", HOLIDAY_WITH_TEXT, "<Description>Town Circular</Description>", OUT_IN,
     "Town Circular"),
    ("a holiday's description is not the service's", HOLIDAY_WITH_TEXT, "", OUT_IN, "Town - Pier - Pier - Town"),
    ("nor a booking arrangement's", profile(),
     "<FlexibleService><BookingArrangements><Description>Call us\n on 01234</Description></BookingArrangements>"
     "</FlexibleService>", "", "Town - Sea Front"),
    ("line breaks and tabs collapse", profile(), "<Description>\n  Town\t Centre -\r\n  Sea Front  </Description>",
     "", "Town Centre - Sea Front"),
]


@pytest.mark.parametrize("fidelity", ["basic", "full"])
@pytest.mark.parametrize("svc_profile,extra,line,want", [c[1:] for c in LONG_NAMES], ids=[c[0] for c in LONG_NAMES])
def test_route_long_name(fidelity, svc_profile, extra, line, want):
    doc = TxcDocument.from_string(document(start="2024-05-01", end="2024-05-31", service_profile=svc_profile,
                                           service_extra=extra, line_extra=line))
    feed = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity)).convert(doc).feed
    assert [r.long_name for r in feed.routes] == [want]


def test_every_written_text_is_one_line():
    xml = (document(start="2024-05-01", end="2024-05-31")
           .replace("<OperatorShortName>Town Buses", "<OperatorShortName>\tTown\n Buses ")
           .replace("<CommonName>Stop A", "<CommonName>Stop\r\n A")
           .replace("<LineName>1</LineName>", "<LineName> 1 </LineName>")
           .replace("<JourneyPatternRef>", "<DestinationDisplay>Sea\n\nFront</DestinationDisplay><JourneyPatternRef>"))
    for fidelity in ("basic", "full"):
        feed = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity)).convert(TxcDocument.from_string(xml)).feed
        assert [a.name for a in feed.agencies] == ["Town Buses"]
        assert [s.name for s in feed.stops] == ["Stop A", "Stop B"]
        assert [(r.short_name, r.long_name) for r in feed.routes] == [("1", "Town - Sea Front")]
        assert [t.headsign for t in feed.trips] == ["Sea Front"]


@pytest.mark.parametrize("args,off", [((), SCOTTISH_SUMMER), (("--region", "england"), ENGLISH_SUMMER)])
def test_command_line_region_defaults_to_each_files_own(tmp_path, args, off):
    (tmp_path / "scotland.xml").write_text(holiday_doc(("6200A1", "6200A2")), encoding="utf-8")
    r = subprocess.run([sys.executable, "-m", "velora_parser", "convert", str(tmp_path / "scotland.xml"),
                        "-o", str(tmp_path / "out"), "--quiet", *args], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    [days] = running_days(GtfsFeed.from_path(str(tmp_path / "out")))
    assert off not in days and ({SCOTTISH_SUMMER, ENGLISH_SUMMER} - {off}) <= days
