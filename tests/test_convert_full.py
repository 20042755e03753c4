"""Full-fidelity TXC to GTFS conversion: bank holidays and the days each journey runs.

Holidays are checked through a small native program (tests/native/days_checks.cpp) against the
dates published on gov.uk.
"""

import datetime
import subprocess

import pytest


@pytest.fixture(scope="module")
def days_native(build_native):
    return build_native("days_checks", ["core", "io/xml.cpp", "io/utf8.cpp", "io/file.cpp", "txc", "convert"])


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
