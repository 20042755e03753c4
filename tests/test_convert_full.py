"""Full-fidelity TXC to GTFS conversion: bank holidays and the days each journey runs.

Holidays are checked through a small native program (tests/native/days_checks.cpp) against the
dates published on gov.uk.
"""

import datetime
import json
import subprocess

import pytest

import native_build


@pytest.fixture(scope="module")
def days_native(build_native):
    return build_native("days_checks", native_build.CONVERSION_SOURCES, libs=native_build.ZIP_LIBS)


def run_native(exe, *args):
    result = subprocess.run([str(exe), *args], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.split("\n")[:-1]


# ---- bank holidays -------------------------------------------------------------------------------

# The bank holidays gov.uk publishes (all on weekdays: a fixed day on a weekend shows as its
# substitute), by region and year.
GOV_UK = {
    ("England", 2019): "01-01 04-19 04-22 05-06 05-27 08-26 12-25 12-26",
    ("England", 2020): "01-01 04-10 04-13 05-08 05-25 08-31 12-25 12-28",
    ("England", 2021): "01-01 04-02 04-05 05-03 05-31 08-30 12-27 12-28",
    ("England", 2022): "01-03 04-15 04-18 05-02 06-02 06-03 08-29 09-19 12-26 12-27",
    ("England", 2023): "01-02 04-07 04-10 05-01 05-08 05-29 08-28 12-25 12-26",
    ("England", 2024): "01-01 03-29 04-01 05-06 05-27 08-26 12-25 12-26",
    ("England", 2025): "01-01 04-18 04-21 05-05 05-26 08-25 12-25 12-26",
    ("England", 2026): "01-01 04-03 04-06 05-04 05-25 08-31 12-25 12-28",
    ("Wales", 2021): "01-01 04-02 04-05 05-03 05-31 08-30 12-27 12-28",
    ("Wales", 2023): "01-02 04-07 04-10 05-01 05-08 05-29 08-28 12-25 12-26",
    ("Scotland", 2019): "01-01 01-02 04-19 05-06 05-27 08-05 12-02 12-25 12-26",
    ("Scotland", 2020): "01-01 01-02 04-10 05-08 05-25 08-03 11-30 12-25 12-28",
    ("Scotland", 2021): "01-01 01-04 04-02 05-03 05-31 08-02 11-30 12-27 12-28",
    ("Scotland", 2022): "01-03 01-04 04-15 05-02 06-02 06-03 08-01 09-19 11-30 12-26 12-27",
    ("Scotland", 2023): "01-02 01-03 04-07 05-01 05-08 05-29 08-07 11-30 12-25 12-26",
    ("Scotland", 2024): "01-01 01-02 03-29 05-06 05-27 08-05 12-02 12-25 12-26",
    ("Scotland", 2025): "01-01 01-02 04-18 05-05 05-26 08-04 12-01 12-25 12-26",
    ("Scotland", 2026): "01-01 01-02 04-03 05-04 05-25 06-15 08-03 11-30 12-25 12-28",
    ("NorthernIreland", 2019): "01-01 03-18 04-19 04-22 05-06 05-27 07-12 08-26 12-25 12-26",
    ("NorthernIreland", 2020): "01-01 03-17 04-10 04-13 05-08 05-25 07-13 08-31 12-25 12-28",
    ("NorthernIreland", 2022): "01-03 03-17 04-15 04-18 05-02 06-02 06-03 07-12 08-29 09-19 12-26 12-27",
    ("NorthernIreland", 2024): "01-01 03-18 03-29 04-01 05-06 05-27 07-12 08-26 12-25 12-26",
    ("NorthernIreland", 2025): "01-01 03-17 04-18 04-21 05-05 05-26 07-14 08-25 12-25 12-26",
}


@pytest.mark.parametrize("region,year", sorted(GOV_UK))
def test_bank_holidays_match_gov_uk(days_native, region, year):
    code, lines = run_native(days_native, "year", region, str(year))
    assert code == 0
    weekday_holidays = set()
    for line in lines:
        date, kind = line.split()
        if kind not in ("ChristmasEve", "NewYearsEve") and datetime.date.fromisoformat(date).weekday() < 5:
            weekday_holidays.add(date)
    assert sorted(weekday_holidays) == [f"{year}-{md}" for md in GOV_UK[region, year].split()]


@pytest.mark.parametrize("region,subdivision", [("England", "ENG"), ("Wales", "WLS"), ("Scotland", "SCT"),
                                               ("NorthernIreland", "NIR")])
def test_bank_holidays_match_holidays_package(days_native, region, subdivision):
    """Every bank holiday from 1978, when May Day began, against an independent calendar."""
    holidays = pytest.importorskip("holidays")
    years = range(1978, 2036)
    code, lines = run_native(days_native, "year", region, str(years[0]), str(years[-1]))
    assert code == 0
    ours = {line.split()[0] for line in lines if line.split()[1] not in ("ChristmasEve", "NewYearsEve")}
    theirs = {str(d) for d in holidays.country_holidays("GB", subdiv=subdivision, years=years)}
    assert sorted(ours ^ theirs) == []


# (names, region, from, to, dates): the dates the names select together.
NAMED = [
    # Substitutes: Christmas on a Saturday gives the 27th and 28th, on a Sunday the 27th only
    # (Boxing Day is itself the Monday); the fixed days stay holidays too.
    (["ChristmasDayHoliday", "BoxingDayHoliday"], "England", "2021-01-01", "2022-12-31",
     "2021-12-27 2021-12-28 2022-12-27"),
    (["Christmas"], "England", "2021-12-01", "2021-12-31", "2021-12-25 2021-12-26"),
    (["DisplacementHolidays"], "England", "2022-01-01", "2022-12-31", "2022-01-03 2022-12-27"),
    # Scotland: both January days are displaced, each to its own weekday; elsewhere Jan2ndScotland
    # is no holiday at all.
    (["NewYearsDayHoliday", "Jan2ndScotlandHoliday"], "Scotland", "2022-01-01", "2023-12-31",
     "2022-01-03 2022-01-04 2023-01-03"),
    (["Jan2ndScotland", "Jan2ndScotlandHoliday"], "England", "2021-01-01", "2023-12-31", ""),
    (["StAndrewsDay", "StAndrewsDayHoliday"], "Scotland", "2024-01-01", "2025-12-31",
     "2024-11-30 2024-12-02 2025-11-30 2025-12-01"),
    (["StAndrewsDay"], "Wales", "2024-01-01", "2024-12-31", ""),
    # Easter Monday and the late summer holiday are not Scottish; the August holiday only is.
    (["EasterMonday", "LateSummerBankHolidayNotScotland"], "Scotland", "2024-01-01", "2024-12-31", ""),
    (["HolidayMondays"], "Scotland", "2024-01-01", "2024-12-31", "2024-05-06 2024-05-27 2024-08-05"),
    (["HolidayMondays"], "England", "2024-01-01", "2024-12-31",
     "2024-04-01 2024-05-06 2024-05-27 2024-08-26"),
    (["AugustBankHolidayScotland"], "England", "2024-01-01", "2024-12-31", ""),
    # Moved and extra days: May Day 2020 on VE Day, Spring Bank 2022 on 2 June, the jubilee, the
    # state funeral and the coronation; the extra days are bank holidays, not holiday Mondays.
    (["MayDay"], "England", "2019-01-01", "2021-12-31", "2019-05-06 2020-05-08 2021-05-03"),
    (["SpringBank"], "Wales", "2022-01-01", "2022-12-31", "2022-06-02"),
    (["HolidayMondays"], "England", "2023-05-01", "2023-05-31", "2023-05-01 2023-05-29"),
    (["AllBankHolidays"], "England", "2023-05-01", "2023-05-31", "2023-05-01 2023-05-08 2023-05-29"),
    (["AllHolidaysExceptChristmas"], "Scotland", "2022-09-01", "2023-01-10",
     "2022-09-19 2022-11-30 2023-01-01 2023-01-02"),
    # Christmas Eve and New Year's Eve are early-run-off days only, on whatever weekday.
    (["EarlyRunOffDays"], "England", "2022-12-01", "2023-12-31", "2022-12-24 2022-12-31 2023-12-24 2023-12-31"),
    (["AllBankHolidays"], "England", "2022-12-24", "2022-12-24", ""),
    # Easter by the Gregorian computus, before 2019 too: its earliest and latest dates.
    (["GoodFriday", "EasterMonday"], "England", "1818-01-01", "1818-12-31", "1818-03-20 1818-03-23"),
    (["GoodFriday", "EasterMonday"], "England", "1943-01-01", "1943-12-31", "1943-04-23 1943-04-26"),
    (["GoodFriday"], "England", "2008-01-01", "2011-12-31", "2008-03-21 2009-04-10 2010-04-02 2011-04-22"),
    # An empty or reversed window selects nothing.
    (["AllBankHolidays"], "England", "2024-12-26", "2024-12-25", ""),
]


@pytest.mark.parametrize("names,region,start,end,dates", NAMED)
def test_named_holidays(days_native, names, region, start, end, dates):
    code, lines = run_native(days_native, "dates", region, start, end, *names)
    assert code == 0 and lines == dates.split()


def test_unknown_holiday_name(days_native):
    assert run_native(days_native, "dates", "England", "2024-01-01", "2024-12-31", "Whitsun") == (2, ["unknown Whitsun"])


# ---- the days of each journey --------------------------------------------------------------------

def profile(days="<MondayToFriday/>", holidays_only=False, bank_on=(), bank_off=(), special_on=(), special_off=(),
            org_on=(), org_off=()):
    """An OperatingProfile. Bank holidays are element names or ("OtherPublicHoliday", date); date ranges
    are (start, end) pairs, None leaving a date out; organisations are ("WorkingDays" or "Holidays", code)."""
    def holidays(tag, names):
        if not names:
            return ""
        items = "".join(f"<OtherPublicHoliday><Description>x</Description><Date>{n[1]}</Date></OtherPublicHoliday>"
                        if isinstance(n, tuple) else f"<{n}/>" for n in names)
        return f"<{tag}>{items}</{tag}>"

    def ranges(tag, pairs):
        if not pairs:
            return ""
        return f"<{tag}>" + "".join(
            "<DateRange>" + (f"<StartDate>{a}</StartDate>" if a else "") + (f"<EndDate>{b}</EndDate>" if b else "")
            + "</DateRange>" for a, b in pairs) + f"</{tag}>"

    def organisations(tag, refs):
        if not refs:
            return ""
        return f"<{tag}>" + "".join(
            f"<{kind}><ServicedOrganisationRef>{code}</ServicedOrganisationRef></{kind}>" for kind, code in refs) + f"</{tag}>"

    body = "<RegularDayType>" + ("<HolidaysOnly/>" if holidays_only else f"<DaysOfWeek>{days}</DaysOfWeek>") + "</RegularDayType>"
    if org_on or org_off:
        body += ("<ServicedOrganisationDayType>" + organisations("DaysOfOperation", org_on)
                 + organisations("DaysOfNonOperation", org_off) + "</ServicedOrganisationDayType>")
    if special_on or special_off:
        body += ("<SpecialDaysOperation>" + ranges("DaysOfOperation", special_on)
                 + ranges("DaysOfNonOperation", special_off) + "</SpecialDaysOperation>")
    if bank_on or bank_off:
        body += ("<BankHolidayOperation>" + holidays("DaysOfOperation", bank_on)
                 + holidays("DaysOfNonOperation", bank_off) + "</BankHolidayOperation>")
    return f"<OperatingProfile>{body}</OperatingProfile>"


def document(period=("2024-01-01", "2024-12-31"), service_profile=None, pattern_profile=None, journeys=(),
             organisations=()):
    """A document of one service S1 with one journey pattern JP1; `journeys` are (code, profile or None,
    referenced journey or None); `organisations` are (code, working ranges, holiday ranges)."""
    orgs = ""
    if organisations:
        orgs = "<ServicedOrganisations>" + "".join(
            f"<ServicedOrganisation><OrganisationCode>{code}</OrganisationCode>"
            + (("<WorkingDays>" + "".join(f"<DateRange><StartDate>{a}</StartDate><EndDate>{b}</EndDate></DateRange>"
                                          for a, b in working) + "</WorkingDays>") if working else "")
            + (("<Holidays>" + "".join(f"<DateRange><StartDate>{a}</StartDate><EndDate>{b}</EndDate></DateRange>"
                                       for a, b in holidays) + "</Holidays>") if holidays else "")
            + "</ServicedOrganisation>" for code, working, holidays in organisations) + "</ServicedOrganisations>"
    period_xml = (f"<OperatingPeriod><StartDate>{period[0]}</StartDate>"
                  + (f"<EndDate>{period[1]}</EndDate>" if period[1] else "") + "</OperatingPeriod>")
    svc = ("<Services><Service><ServiceCode>S1</ServiceCode><Lines><Line id=\"L1\"><LineName>1</LineName></Line></Lines>"
           + period_xml + (service_profile or "")
           + "<StandardService><JourneyPattern id=\"JP1\">" + (pattern_profile or "")
           + "<JourneyPatternSectionRefs>SEC1</JourneyPatternSectionRefs></JourneyPattern></StandardService>"
           + "</Service></Services>")
    vjs = "<VehicleJourneys>" + "".join(
        "<VehicleJourney>" + (prof or "") + f"<VehicleJourneyCode>{code}</VehicleJourneyCode>"
        + (f"<VehicleJourneyRef>{ref}</VehicleJourneyRef>" if ref else "")
        + "<ServiceRef>S1</ServiceRef><LineRef>L1</LineRef><JourneyPatternRef>JP1</JourneyPatternRef>"
        + "<DepartureTime>08:00:00</DepartureTime></VehicleJourney>" for code, prof, ref in journeys) + "</VehicleJourneys>"
    return '<TransXChange xmlns="http://www.transxchange.org.uk/">' + orgs + svc + vjs + "</TransXChange>"


@pytest.fixture
def days_of(days_native, tmp_path):
    """Runs the days step over a document: the dates each journey runs (None for one left out), the
    calendars and the warnings' codes."""

    def run(xml, *options):
        path = tmp_path / "doc.xml"
        path.write_text(xml, encoding="utf-8")
        result = subprocess.run([str(days_native), "days", *options, str(path)], capture_output=True, text=True,
                                timeout=60)
        assert result.returncode == 0, result.stdout + result.stderr
        out = json.loads(result.stdout)
        runs = {}
        for sid, week, start, end in out["calendars"]:
            day, last, on = datetime.date.fromisoformat(start), datetime.date.fromisoformat(end), set()
            while day <= last:
                if week[day.weekday()] == "1":
                    on.add(day.isoformat())
                day += datetime.timedelta(days=1)
            runs[sid] = on
        seen = set()
        for sid, date, kind in out["dates"]:
            assert (sid, date) not in seen, "one exception per service and date"
            seen.add((sid, date))
            assert (date in runs[sid]) == (kind == 2), "an exception changes the regular running"
            (runs[sid].add if kind == 1 else runs[sid].discard)(date)
        days = [sorted(runs[sid]) if sid is not None else None for sid in out["journeys"]]
        return days, out, [code for code, _ in out["warnings"]]

    return run


def dates(text):
    """"2024-12-23..27 2024-12-30" -> the dates, a range written with two dots."""
    out = []
    for item in text.split():
        if ".." in item:
            first, last = item.split("..")
            day = datetime.date.fromisoformat(first)
            end = day.replace(day=int(last))
            while day <= end:
                out.append(day.isoformat())
                day += datetime.timedelta(days=1)
        else:
            out.append(item)
    return out


# (case, period, profile, options, dates): the days of one journey with that profile of its own.
XMAS_2021 = ("2021-12-20", "2021-12-31")
PROFILE_CASES = [
    ("weekdays", ("2024-03-04", "2024-03-17"), profile(), (), "2024-03-04..08 2024-03-11..15"),
    ("weekend aggregate", ("2024-03-04", "2024-03-17"), profile("<Weekend/>"), (), "2024-03-09..10 2024-03-16..17"),
    # Christmas 2021 fell on a Saturday: substitutes on the 27th and 28th; the eves are no bank holidays.
    ("all bank holidays removed", XMAS_2021, profile("<MondayToSunday/>", bank_off=["AllBankHolidays"]), (),
     "2021-12-20..24 2021-12-29..31"),
    ("holidays in neither list follow the week", XMAS_2021, profile(bank_off=["ChristmasDayHoliday"]), (),
     "2021-12-20..24 2021-12-28..31"),
    ("holidays only", XMAS_2021, profile(holidays_only=True, bank_on=["Christmas", "DisplacementHolidays"]), (),
     "2021-12-25..28"),
    ("early run-off days", XMAS_2021, profile("<Sunday/>", bank_on=["EarlyRunOffDays"]), (),
     "2021-12-24 2021-12-26 2021-12-31"),
    ("a holiday named by itself beats a group", XMAS_2021,
     profile("<MondayToSunday/>", bank_on=["BoxingDayHoliday"], bank_off=["AllBankHolidays"]), (),
     "2021-12-20..24 2021-12-28..31"),
    ("removal wins between equals", XMAS_2021,
     profile("<Saturday/>", bank_on=["ChristmasDayHoliday"], bank_off=["ChristmasDayHoliday"]), (), "2021-12-25"),
    ("other public holiday by date", ("2023-05-01", "2023-05-14"),
     profile(bank_on=[("OtherPublicHoliday", "2023-05-13")], bank_off=[("OtherPublicHoliday", "2023-05-08")]), (),
     "2023-05-01..05 2023-05-09..13"),
    ("moved and extra days", ("2022-05-30", "2022-06-05"), profile(bank_off=["AllBankHolidays"]), (), "2022-05-30..31 2022-06-01"),
    ("region decides: England", ("2024-01-01", "2024-01-05"), profile(bank_off=["AllBankHolidays"]), (), "2024-01-02..05"),
    ("region decides: Scotland", ("2024-01-01", "2024-01-05"), profile(bank_off=["AllBankHolidays"]),
     ("--region", "Scotland"), "2024-01-03..05"),
    ("before 2019", ("2015-03-30", "2015-04-10"), profile(bank_off=["GoodFriday", "EasterMonday"]), (),
     "2015-03-30..31 2015-04-01..02 2015-04-07..10"),
    # Special days come last: they override bank holidays and the week.
    ("special days last", XMAS_2021,
     profile(bank_off=["AllBankHolidays"], special_on=[("2021-12-27", "2021-12-27"), ("2021-12-25", None)],
             special_off=[("2021-12-21", "2021-12-22"), (None, None)]), (),
     "2021-12-20 2021-12-23..25 2021-12-27 2021-12-29..31"),
    ("special days outside the period are cut", ("2024-03-04", "2024-03-08"),
     profile("<Monday/>", special_on=[("2024-03-01", "2024-03-05"), ("2024-03-20", "2024-03-21")]), (),
     "2024-03-04..05"),
    ("open-ended period: a year", ("2024-03-01", None), profile("<Friday/>", special_off=[("2024-03-08", "2025-02-27")]),
     (), "2024-03-01 2025-02-28"),
    ("open-ended period reaches its special days", ("2024-03-01", None),
     profile(holidays_only=True, special_on=[("2025-06-02", "2025-06-03")]), (), "2025-06-02..03"),
    ("open-ended period: calendar_end", ("2024-03-01", None), profile(), ("--end", "2024-03-04"), "2024-03-01 2024-03-04"),
    ("options cut the period", ("2024-03-01", "2024-03-31"), profile(),
     ("--start", "2024-03-25", "--end", "2024-04-30"), "2024-03-25..29"),
]


@pytest.mark.parametrize("period,prof,options,want", [c[1:] for c in PROFILE_CASES], ids=[c[0] for c in PROFILE_CASES])
def test_profile_days(days_of, period, prof, options, want):
    days, _, warnings = days_of(document(period, journeys=[("VJ1", prof, None)]), *options)
    assert days == [dates(want)] and warnings == []


TERMS = [("SCH", [("2024-09-02", "2024-09-04"), ("2024-09-09", "2024-09-10")], [("2024-09-05", "2024-09-06")]),
         ("WORKS", [("2024-09-02", "2024-09-13")], [])]
ORG_CASES = [
    ("working days only", dict(org_on=[("WorkingDays", "SCH")]), "2024-09-02..04 2024-09-09..10"),
    ("holidays only", dict(org_on=[("Holidays", "SCH")]), "2024-09-05..06"),
    ("not on working days", dict(org_off=[("WorkingDays", "SCH")]), "2024-09-05..06 2024-09-11..13"),
    ("two organisations", dict(org_on=[("Holidays", "SCH"), ("WorkingDays", "WORKS")]), "2024-09-02..06 2024-09-09..13"),
    ("bank holidays after terms", dict(org_on=[("WorkingDays", "SCH")], bank_on=[("OtherPublicHoliday", "2024-09-12")]),
     "2024-09-02..04 2024-09-09..10 2024-09-12"),
]


@pytest.mark.parametrize("kwargs,want", [c[1:] for c in ORG_CASES], ids=[c[0] for c in ORG_CASES])
def test_serviced_organisation_days(days_of, kwargs, want):
    xml = document(("2024-09-02", "2024-09-15"), journeys=[("VJ1", profile(**kwargs), None)], organisations=TERMS)
    days, _, warnings = days_of(xml)
    assert days == [dates(want)] and warnings == []


def test_open_period_reaches_the_organisations_last_term(days_of):
    terms = [("UNI", [("2024-09-02", "2024-09-03"), ("2025-04-14", "2025-04-15")], [])]
    xml = document(("2024-03-01", None), journeys=[("VJ1", profile(org_on=[("WorkingDays", "UNI")]), None)],
                   organisations=terms)
    days, _, warnings = days_of(xml)
    assert days == [dates("2024-09-02..03 2025-04-14..15")] and warnings == []


def test_unknown_organisation_leaves_the_journey_out(days_of):
    xml = document(("2024-09-02", "2024-09-15"), journeys=[("VJ1", profile(org_on=[("WorkingDays", "NOPE")]), None),
                                                          ("VJ2", profile(), None)], organisations=TERMS)
    days, out, warnings = days_of(xml)
    assert days == [None, dates("2024-09-02..06 2024-09-09..13")]
    assert warnings == ["UNKNOWN_SERVICED_ORGANISATION", "NO_OPERATING_DAYS"]
    assert out["warnings"][1][1] == "Vehicle journey VJ1 runs on no day of its operating period; left out"


WEEK = ("2024-03-04", "2024-03-10")
MON, TUE, WED = profile("<Monday/>"), profile("<Tuesday/>"), profile("<Wednesday/>")
# (case, service profile, pattern profile, journeys, days of each journey)
INHERITANCE = [
    ("own profile first", MON, TUE, [("VJ1", WED, None)], ["2024-03-06"]),
    ("the referenced journey's", MON, TUE, [("VJ1", WED, None), ("VJ2", None, "VJ1")], ["2024-03-06", "2024-03-06"]),
    ("then the pattern's", MON, TUE, [("VJ1", None, None)], ["2024-03-05"]),
    ("then the service's", MON, None, [("VJ1", None, None), ("VJ2", None, "VJ9")], ["2024-03-04", "2024-03-04"]),
    ("a reference loop ends", MON, None, [("VJ1", None, "VJ2"), ("VJ2", None, "VJ1")], ["2024-03-04", "2024-03-04"]),
]


@pytest.mark.parametrize("svc,jp,vjs,want", [c[1:] for c in INHERITANCE], ids=[c[0] for c in INHERITANCE])
def test_effective_profile(days_of, svc, jp, vjs, want):
    days, _, warnings = days_of(document(WEEK, service_profile=svc, pattern_profile=jp, journeys=vjs))
    assert days == [[d] for d in want] and warnings == []


def test_no_profile_anywhere_leaves_the_journey_out(days_of):
    days, out, warnings = days_of(document(WEEK, journeys=[("VJ1", None, None), ("VJ2", None, None)]))
    assert days == [None, None] and out["calendars"] == []
    assert out["warnings"][0] == ["NO_CALENDAR", "No calendar for service 'S1' of journey VJ1: left out"]
    assert warnings == ["NO_CALENDAR"] * 2


def test_journeys_share_a_calendar_per_profile(days_of):
    xml = document(WEEK, service_profile=MON, journeys=[
        ("VJ1", None, None), ("VJ2", TUE, None), ("VJ3", profile("<Tuesday/>"), None), ("VJ4", None, None),
        ("VJ5", profile("<Saturday/>", special_off=[("2024-03-09", "2024-03-09")]), None)])
    days, out, warnings = days_of(xml)
    assert out["journeys"] == ["SVC000001", "SVC000002", "SVC000002", "SVC000001", None]
    assert [c[0] for c in out["calendars"]] == ["SVC000001", "SVC000002"]
    assert warnings == ["NO_OPERATING_DAYS"]


def test_unknown_holiday_name_warns_once(days_of):
    prof = profile(bank_off=["Whitsun", "ChristmasDay"])
    days, _, warnings = days_of(document(XMAS_2021, journeys=[("VJ1", prof, None), ("VJ2", prof, None)]))
    assert days == [dates("2021-12-20..24 2021-12-27..31")] * 2
    assert warnings == ["UNKNOWN_HOLIDAY"]
