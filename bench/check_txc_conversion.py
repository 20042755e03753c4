"""Checks the full TXC to GTFS conversion against an independent reading of each TXC file.

A small lxml reader derives, from the TXC alone, every journey's operating dates over its period
and its stop times; the GTFS our package writes with fidelity="full" is then compared with it trip
by trip: the trip-day error (dates a trip runs that it should not, plus dates it should run and
does not, over the dates it should run) and the share of journeys whose times are exact. Each
converted feed also goes through gtfs-guru. With --peer, transx2gtfs converts the same files and
is judged the same way.

Bank holiday dates come from the `holidays` package (pip install holidays), not from our code.

Run from the repository root:
    PYTHONPATH=build-dev/pkg python bench/check_txc_conversion.py [DIR] [--peer] [--verbose]
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import io
import re
import subprocess
import sys
import tempfile
import zipfile
from collections import defaultdict
from pathlib import Path

from lxml import etree

DAY = dt.timedelta(days=1)
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
DAY_GROUPS = {
    **{name: {i} for i, name in enumerate(WEEKDAYS)},
    "MondayToFriday": {0, 1, 2, 3, 4},
    "MondayToSaturday": {0, 1, 2, 3, 4, 5},
    "MondayToSunday": set(range(7)),
    "Weekend": {5, 6},
}

# ---- bank holidays, from the holidays package --------------------------------------------------

# Its names (before any " (observed)") against the TXC names; an unlisted name is a holiday by
# proclamation (a jubilee, a funeral, a coronation).
PACKAGE_NAMES = {
    "New Year's Day": "NewYearsDay",
    "New Year Holiday": "Jan2ndScotland",
    "Good Friday": "GoodFriday",
    "Easter Monday": "EasterMonday",
    "May Day": "MayDay",
    "Spring Bank Holiday": "SpringBank",
    "Late Summer Bank Holiday": "LateSummerBankHolidayNotScotland",
    "Summer Bank Holiday": "AugustBankHolidayScotland",
    "Saint Andrew's Day": "StAndrewsDay",
    "Christmas Day": "ChristmasDay",
    "Boxing Day": "BoxingDay",
    "Saint Patrick's Day": "StPatricksDay",
    "Battle of the Boyne": "BattleOfTheBoyne",
}
HOLIDAY_MONDAYS = {"EasterMonday", "MayDay", "SpringBank", "LateSummerBankHolidayNotScotland",
                   "AugustBankHolidayScotland"}
CHRISTMAS = {"ChristmasDay", "BoxingDay"}
DISPLACEMENT = {"ChristmasDayHoliday", "BoxingDayHoliday", "NewYearsDayHoliday", "Jan2ndScotlandHoliday",
                "StAndrewsDayHoliday", "StPatricksDayHoliday", "BattleOfTheBoyneHoliday"}
EXCEPT_CHRISTMAS = HOLIDAY_MONDAYS | {"NewYearsDay", "Jan2ndScotland", "GoodFriday", "StAndrewsDay",
                                      "StPatricksDay", "BattleOfTheBoyne", "Extra"}
GROUPS = {
    "AllBankHolidays": EXCEPT_CHRISTMAS | CHRISTMAS | DISPLACEMENT,
    "AllHolidaysExceptChristmas": EXCEPT_CHRISTMAS,
    "HolidayMondays": HOLIDAY_MONDAYS,
    "Christmas": CHRISTMAS,
    "DisplacementHolidays": DISPLACEMENT,
    "EarlyRunOffDays": {"ChristmasEve", "NewYearsEve"},
}
SUBDIVISIONS = {"england": "ENG", "wales": "WLS", "scotland": "SCT", "northernireland": "NIR"}
_holiday_cache: dict[tuple[str, int], dict[str, set[dt.date]]] = {}


def holidays_of(region: str, year: int) -> dict[str, set[dt.date]]:
    """TXC holiday name -> its dates in that year and region."""
    key = (region, year)
    if key not in _holiday_cache:
        import holidays
        out: dict[str, set[dt.date]] = defaultdict(set)
        for day, names in holidays.country_holidays("GB", subdiv=SUBDIVISIONS[region], years=year).items():
            for name in names.split("; "):
                base = name.replace(" (observed)", "")
                txc = PACKAGE_NAMES.get(base, "Extra")
                out[txc + "Holiday" if name != base else txc].add(day)
        out["ChristmasEve"].add(dt.date(year, 12, 24))
        out["NewYearsEve"].add(dt.date(year, 12, 31))
        _holiday_cache[key] = out
    return _holiday_cache[key]


def named_holiday_dates(name: str, region: str, start: dt.date, end: dt.date) -> set[dt.date] | None:
    kinds = GROUPS.get(name, {name})
    if not kinds & (set(PACKAGE_NAMES.values()) | DISPLACEMENT | {"ChristmasEve", "NewYearsEve", "Extra"}):
        return None
    out = set()
    for year in range(start.year, end.year + 1):
        for kind, days in holidays_of(region, year).items():
            if kind in kinds:
                out |= {d for d in days if start <= d <= end}
    return out


# ---- the independent reading of a TXC file -----------------------------------------------------

def local(el) -> str:
    return etree.QName(el).localname


def child(el, name):
    if el is None:
        return None
    return el.find("{*}" + name)


def text(el, name, default=None):
    c = child(el, name)
    return c.text.strip() if c is not None and c.text is not None else default


def date_of(value):
    try:
        return dt.date.fromisoformat(value) if value else None
    except ValueError:
        return None


def duration(value) -> int | None:
    """Seconds of an ISO 8601 duration (PT1H2M3S, P1DT2H, PT-0M); None when malformed."""
    m = re.fullmatch(r"P(?:(\d+)D)?(?:T(?:(-?\d+)H)?(?:(-?\d+)M)?(?:(-?\d+(?:\.\d+)?)S)?)?", (value or "").strip())
    if not m or value.strip() in ("P", "PT") and False:
        return None
    d, h, mi, s = m.groups()
    total = int(d or 0) * 86400 + int(h or 0) * 3600 + int(mi or 0) * 60 + int(float(s or 0))
    return total if total >= 0 else None


def a_year_after(d: dt.date, years: int = 1) -> dt.date:
    try:
        return d.replace(year=d.year + years)
    except ValueError:  # 29 February
        return d.replace(year=d.year + years, day=28)


def region_of(path: Path) -> str:
    """The region most of a file's stops lie in, by the area prefix of their ATCO codes (6 Scotland,
    5 Wales, 7 Northern Ireland, else England; national 9... codes only when there is nothing else)."""
    root = etree.parse(str(path)).getroot()
    counts: dict[str, int] = defaultdict(int)
    for section in root.iter("{*}StopPoints"):
        for e in section.iter("{*}StopPointRef", "{*}AtcoCode"):
            code = (e.text or "").strip()
            if code:
                counts[{"6": "scotland", "5": "wales", "7": "northernireland", "9": "national"}.get(code[0], "england")] += 1
    counts.pop("national", None)
    order = ["england", "scotland", "wales", "northernireland"]
    return max(order, key=lambda r: (counts.get(r, 0), -order.index(r)))


def time_of(value) -> int | None:
    m = re.fullmatch(r"(\d+):(\d\d)(?::(\d\d))?", (value or "").strip())
    return int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3] or 0) if m else None


class Txc:
    def __init__(self, path: Path, region: str, calendar_end: dt.date | None = None):
        self.root = etree.parse(str(path)).getroot()
        self.region = region
        self.calendar_end = calendar_end
        self.services = {text(s, "ServiceCode"): s for s in self.root.iter("{*}Service")}
        self.patterns = {p.get("id"): p for p in self.root.iter("{*}JourneyPattern")}
        self.sections = {s.get("id"): s for s in self.root.iter("{*}JourneyPatternSection")}
        self.journeys = list(self.root.iter("{*}VehicleJourney"))
        self.by_code = {}
        for vj in self.journeys:
            self.by_code[text(vj, "VehicleJourneyCode")] = vj
        self.organisations = {}
        for org in self.root.iter("{*}ServicedOrganisation"):
            ranges = {}
            for kind in ("WorkingDays", "Holidays"):
                ranges[kind] = [(date_of(text(r, "StartDate")), date_of(text(r, "EndDate")))
                                for r in child(org, kind).iter("{*}DateRange")] if child(org, kind) is not None else []
            self.organisations[text(org, "OrganisationCode")] = ranges

    # -- which elements a journey draws on

    def chain(self, vj):
        out = [vj]
        while text(out[-1], "VehicleJourneyRef") in self.by_code and len(out) < 8:
            nxt = self.by_code[text(out[-1], "VehicleJourneyRef")]
            if nxt in out:
                break
            out.append(nxt)
        return out

    def pattern_of(self, vj):
        for j in self.chain(vj):
            ref = text(j, "JourneyPatternRef")
            if ref:
                return self.patterns.get(ref)
        return None

    def service_of(self, vj):
        for j in self.chain(vj):
            if text(j, "ServiceRef") in self.services:
                return self.services[text(j, "ServiceRef")]
        return None

    def profile_of(self, vj):
        for j in self.chain(vj):
            if child(j, "OperatingProfile") is not None:
                return child(j, "OperatingProfile")
        jp = self.pattern_of(vj)
        if child(jp, "OperatingProfile") is not None:
            return child(jp, "OperatingProfile")
        return child(self.service_of(vj), "OperatingProfile")

    # -- days

    def window(self, vj):
        period = child(self.service_of(vj), "OperatingPeriod")
        start = date_of(text(period, "StartDate")) or dt.date(2024, 1, 1)
        end = date_of(text(period, "EndDate"))
        if end is None:
            end = self.calendar_end or max(self.horizon(), a_year_after(start))
        elif self.calendar_end:
            end = min(end, self.calendar_end)
        return start, end

    def horizon(self) -> dt.date:
        """The one last day of the document's open-ended periods: a year after the latest open start,
        or the last day any dated range of the document names (special days, serviced organisations;
        of operation and non-operation), ranges ending ten or more years after the earliest open
        start ("for ever") left aside."""
        if getattr(self, "_horizon", None):
            return self._horizon
        starts = []
        for svc in self.services.values():
            period = child(svc, "OperatingPeriod")
            if period is not None and date_of(text(period, "EndDate")) is None:
                starts.append(date_of(text(period, "StartDate")) or dt.date(2024, 1, 1))
        starts = starts or [dt.date(2024, 1, 1)]
        end = max(a_year_after(s) for s in starts)
        cutoff = a_year_after(min(starts), 10)
        ranges = [r for sd in self.root.iter("{*}SpecialDaysOperation") for r in sd.iter("{*}DateRange")]
        ranges += [r for org in self.root.iter("{*}ServicedOrganisation") for r in org.iter("{*}DateRange")]
        for r in ranges:
            a, b = date_of(text(r, "StartDate")), date_of(text(r, "EndDate"))
            if a and (b or a) < cutoff:
                end = max(end, b or a)
        self._horizon = end
        return end

    def days(self, vj) -> set[dt.date]:
        start, end = self.window(vj)
        if end < start:
            return set()
        p = self.profile_of(vj)
        every = [start + i * DAY for i in range((end - start).days + 1)]
        regular = child(p, "RegularDayType")
        if p is None or regular is None:
            week = set(range(7))
        elif child(regular, "HolidaysOnly") is not None:
            week = set()
        elif child(regular, "DaysOfWeek") is None:
            week = set(range(7))
        else:
            week = set()
            for d in child(regular, "DaysOfWeek"):
                if not isinstance(d.tag, str):
                    continue
                if local(d) not in DAY_GROUPS:
                    raise ValueError(f"unknown day {local(d)}")
                week |= DAY_GROUPS[local(d)]
        on = {d for d in every if d.weekday() in week}

        def org_days(refs):
            out = set()
            for kind in ("WorkingDays", "Holidays"):
                for group in refs.iter("{*}" + kind):
                    for ref in group.iter("{*}ServicedOrganisationRef"):
                        for a, b in self.organisations.get(ref.text.strip(), {}).get(kind, []):
                            if a:
                                out |= {d for d in every if a <= d <= (b or a)}
            return out

        sodt = child(p, "ServicedOrganisationDayType")
        if child(sodt, "DaysOfOperation") is not None:
            on &= org_days(child(sodt, "DaysOfOperation"))
        if child(sodt, "DaysOfNonOperation") is not None:
            on -= org_days(child(sodt, "DaysOfNonOperation"))

        bho = child(p, "BankHolidayOperation")

        def holiday_days(lst):
            single, grouped = set(), set()
            for h in (lst if lst is not None else []):
                if not isinstance(h.tag, str):
                    continue
                name = local(h)
                if name == "OtherPublicHoliday":
                    d = date_of(text(h, "Date"))
                    if d and start <= d <= end:
                        single.add(d)
                    continue
                days = named_holiday_dates(name, self.region, start, end)
                if days is not None:
                    (grouped if name in GROUPS else single).update(days)
            return single, grouped

        op1, op2 = holiday_days(child(bho, "DaysOfOperation"))
        non1, non2 = holiday_days(child(bho, "DaysOfNonOperation"))
        on |= op1 | (op2 - non1)
        on -= non1 | (non2 - op1)

        special = child(p, "SpecialDaysOperation")
        for kind, add in (("DaysOfOperation", True), ("DaysOfNonOperation", False)):
            for r in (child(special, kind).iter("{*}DateRange") if child(special, kind) is not None else []):
                a, b = date_of(text(r, "StartDate")), date_of(text(r, "EndDate"))
                if not a:
                    continue
                span = {d for d in every if a <= d <= (b or a)}
                on = on | span if add else on - span
        return on

    # -- times

    def calls(self, vj) -> list[tuple[str, int, int]] | None:
        """(stop, arrival, departure) of each call, None when a duration or the time is malformed."""
        jp = self.pattern_of(vj)
        if jp is None:
            return None
        overrides = {}
        for j in self.chain(vj):
            links = list(j.iter("{*}VehicleJourneyTimingLink"))
            if links:
                for link in links:
                    overrides[text(link, "JourneyPatternTimingLinkRef")] = link
                break
        links = []
        for ref in jp.iter("{*}JourneyPatternSectionRefs"):
            section = self.sections.get(ref.text.strip())
            if section is not None:
                links += list(section.iter("{*}JourneyPatternTimingLink"))
        if not links:
            return None
        t = time_of(text(vj, "DepartureTime"))
        if t is None:
            return None
        t += 86400 * int(text(vj, "DepartureDayShift", "0") or 0)

        def wait(link, end):
            own = child(overrides.get(link.get("id")), end)
            for el in (own, child(link, end)):
                if el is not None and child(el, "WaitTime") is not None:
                    return duration(text(el, "WaitTime"))
            return 0

        def run(link):
            o = overrides.get(link.get("id"))
            value = text(o, "RunTime") if child(o, "RunTime") is not None else text(link, "RunTime")
            return duration(value) if value is not None else None

        first = text(child(links[0], "From"), "StopPointRef")
        w = wait(links[0], "From")
        if w is None:
            return None
        out = [(first, t, t + w)]
        dep = t + w
        for k, link in enumerate(links):
            r, to_wait = run(link), wait(link, "To")
            nxt = wait(links[k + 1], "From") if k + 1 < len(links) else 0
            if r is None or to_wait is None or nxt is None:
                return None
            arr = dep + r
            dep = arr + to_wait + nxt
            out.append((text(child(link, "To"), "StopPointRef"), arr, dep))
        return out

    def instances(self):
        """(code, days, calls) per trip the file describes, frequencies expanded."""
        departures_of = defaultdict(list)  # (pattern, profile) -> departures of listed journeys
        for vj in self.journeys:
            jp, p = self.pattern_of(vj), self.profile_of(vj)
            key = (id(jp), etree.tostring(p) if p is not None else b"")
            departures_of[key].append(time_of(text(vj, "DepartureTime")))
        out = []
        for vj in self.journeys:
            code, days, calls = text(vj, "VehicleJourneyCode"), self.days(vj), self.calls(vj)
            freq = child(vj, "Frequency")
            starts = [0]
            if freq is not None and calls:
                t0 = time_of(text(vj, "DepartureTime"))
                end = time_of(text(freq, "EndTime"))
                interval = duration(text(child(freq, "Interval"), "ScheduledFrequency"))
                minutes = [int(m.text) for m in freq.iter("{*}MinutesPastTheHour") if m.text and m.text.strip().isdigit()]
                p = self.profile_of(vj)
                key = (id(self.pattern_of(vj)), etree.tostring(p) if p is not None else b"")
                annotates = any(d is not None and end is not None and t0 < d <= end for d in departures_of[key])
                if end is not None and not annotates:
                    if interval:
                        starts = list(range(0, end - t0 + 1, interval))
                    elif minutes:
                        starts = sorted({h * 3600 + m * 60 - t0 for h in range(t0 // 3600, end // 3600 + 1)
                                         for m in minutes if t0 <= h * 3600 + m * 60 <= end})
            for s in starts:
                out.append((code, days, [(stop, a + s, d + s) for stop, a, d in calls] if calls else None))
        return out


# ---- reading a GTFS feed ------------------------------------------------------------------------

def read_gtfs(files: dict[str, str]):
    """Trips as (days, calls) from the texts of a feed's files."""
    def rows(name):
        return list(csv.DictReader(io.StringIO(files.get(name, ""))))

    def seconds(value):
        h, m, s = value.strip().split(":")
        return int(h) * 3600 + int(m) * 60 + int(s)

    def date(value):
        return dt.date(int(value[:4]), int(value[4:6]), int(value[6:8]))

    runs: dict[str, set[dt.date]] = defaultdict(set)
    for c in rows("calendar.txt"):
        day, end = date(c["start_date"]), date(c["end_date"])
        week = [c[d.lower()] == "1" for d in WEEKDAYS]
        while day <= end:
            if week[day.weekday()]:
                runs[c["service_id"]].add(day)
            day += DAY
    for c in rows("calendar_dates.txt"):
        (runs[c["service_id"]].add if c["exception_type"] == "1" else runs[c["service_id"]].discard)(date(c["date"]))
    calls = defaultdict(list)
    for st in rows("stop_times.txt"):
        calls[st["trip_id"]].append((int(st["stop_sequence"]), st["stop_id"], seconds(st["arrival_time"]),
                                     seconds(st["departure_time"])))
    frequencies = defaultdict(list)
    for f in rows("frequencies.txt"):
        frequencies[f["trip_id"]].append((seconds(f["start_time"]), seconds(f["end_time"]), int(f["headway_secs"])))
    trips = []
    for t in rows("trips.txt"):
        cs = [(s, a, d) for _, s, a, d in sorted(calls[t["trip_id"]])]
        days = set(runs.get(t["service_id"], set()))
        if not frequencies[t["trip_id"]] or not cs:
            trips.append((t["trip_id"], days, cs))
            continue
        # One trip per departure of each frequency window (its end excluded), times moved alike.
        for start, end, headway in frequencies[t["trip_id"]]:
            for dep in range(start, end, headway):
                shift = dep - cs[0][2]
                trips.append((t["trip_id"], days, [(s, a + shift, d + shift) for s, a, d in cs]))
    return trips


def compare(expected, trips, verbose=False, label=""):
    """Trip-day errors, expected trip-days, journeys with exact times, journeys expected."""
    want = defaultdict(list)
    for code, days, calls in expected:
        if days and calls:
            want[(calls[0][0], calls[0][2])].append((code, days, calls))
    got = defaultdict(list)
    for trip_id, days, calls in trips:
        key = (calls[0][0], calls[0][2]) if calls else (None, trip_id)
        got[key].append((trip_id, days, calls))
    errors = total = exact = journeys = 0
    for key in set(want) | set(got):
        ws, gs = want.get(key, []), list(got.get(key, []))
        for code, days, calls in ws:
            total += len(days)
            journeys += 1
            # The trip of the same key with the most days in common.
            best = max(range(len(gs)), key=lambda i: len(gs[i][1] & days), default=None)
            if best is None:
                errors += len(days)
                if verbose:
                    print(f"   {label} missing {code} at {key}: {len(days)} days")
                continue
            trip_id, gdays, gcalls = gs.pop(best)
            diff = days ^ gdays
            errors += len(diff)
            if diff and verbose:
                print(f"   {label} {code} ~ {trip_id}: {len(days - gdays)} days missing, {len(gdays - days)} extra,"
                      f" e.g. {sorted(diff)[:4]}")
            if gcalls == calls:
                exact += 1
            elif verbose:
                bad = next(i for i in range(max(len(calls), len(gcalls)))
                           if i >= len(calls) or i >= len(gcalls) or calls[i] != gcalls[i])
                print(f"   {label} {code} ~ {trip_id}: times differ from call {bad}:"
                      f" want {calls[bad:bad + 2]} got {gcalls[bad:bad + 2]}")
        for trip_id, gdays, _ in gs:
            errors += len(gdays)
            if verbose and gdays:
                print(f"   {label} extra trip {trip_id} at {key}: {len(gdays)} days")
    return errors, total, exact, journeys


# ---- the contenders -----------------------------------------------------------------------------

def write_naptan(path: Path, workdir: Path) -> Path:
    """A NaPTAN CSV of the file's own stop codes, each at its own made-up place in England: most
    real files do not say where their stops are, and both contenders are given the same places."""
    naptan = workdir / "naptan.csv"
    root = etree.parse(str(path)).getroot()
    codes = {e.text.strip() for e in root.iter("{*}StopPointRef", "{*}AtcoCode") if e.text}
    with naptan.open("w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["ATCOCode", "NaptanCode", "CommonName", "Easting", "Northing", "Longitude", "Latitude"])
        for i, c in enumerate(sorted(codes)):
            w.writerow([c, c, c, 400000 + i, 300000, -1.0 - i * 1e-4, 52.0])
    return naptan


def ours(path: Path, region: str, workdir: Path, fidelity: str = "full"):
    from velora_parser._core import ConversionOptions, TxcDocument, TxcToGtfsConverter
    options = ConversionOptions(fidelity=fidelity, region=region,
                                stop_locations=str(write_naptan(path, workdir)))
    result = TxcToGtfsConverter(options).convert(TxcDocument.from_path(str(path)))
    out = workdir / "ours"
    out.mkdir(exist_ok=True)
    result.feed.to_path(str(out))
    files = {p.name: p.read_text(encoding="utf-8") for p in out.glob("*.txt")}
    return files, out


def peer(path: Path, workdir: Path):
    """transx2gtfs over the one file, with a NaPTAN made of the file's own stop codes."""
    src = workdir / "peer_in"
    src.mkdir(exist_ok=True)
    (src / path.name).write_bytes(path.read_bytes())
    naptan = write_naptan(path, workdir)
    out = workdir / "peer.zip"
    code = ("import transx2gtfs, sys; transx2gtfs.convert(sys.argv[1], sys.argv[2], worker_cnt=1, "
            "naptan_path=sys.argv[3])")
    proc = subprocess.run([sys.executable, "-c", code, str(src), str(out), str(naptan)], capture_output=True,
                          text=True, timeout=1800)
    if proc.returncode != 0 or not out.exists():
        return None
    with zipfile.ZipFile(out) as z:
        return {n: z.read(n).decode("utf-8-sig") for n in z.namelist() if n.endswith(".txt")}


def guru_errors(path: Path):
    try:
        import gtfs_guru
    except ImportError:
        return None
    return [f"{e.code}: {e.message}" for e in gtfs_guru.validate(str(path)).errors()]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir", nargs="?", default="/work/shared/data/txc")
    ap.add_argument("--peer", action="store_true", help="also judge transx2gtfs")
    ap.add_argument("--region", default="auto", help="a region for every file, or auto: each file's own")
    ap.add_argument("--fidelity", default="full", help="our conversion's fidelity (basic shows what full mends)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    try:
        import holidays  # noqa: F401
    except ImportError:
        print("needs the holidays package: pip install holidays")
        return 2
    files = sorted(Path(args.dir).glob("*.xml"))
    if not files:
        print(f"no TXC files in {args.dir}")
        return 0
    sums = defaultdict(lambda: [0, 0, 0, 0])
    print(f"{'file':58} {'trip-days':>9} {'day err':>8} {'exact':>7} {'guru':>5}" + ("   peer: day err, exact" if args.peer else ""))
    for path in files:
        region = region_of(path) if args.region == "auto" else args.region
        expected = Txc(path, region).instances()
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            feed, folder = ours(path, args.region, work, args.fidelity)
            e, t, x, j = compare(expected, read_gtfs(feed), args.verbose, "ours")
            for i, v in enumerate((e, t, x, j)):
                sums["ours"][i] += v
            guru = guru_errors(folder)
            line = (f"{path.name[:58]:58} {t:9d} {100 * e / max(t, 1):7.2f}% {100 * x / max(j, 1):6.1f}%"
                    f" {'-' if guru is None else len(guru):>5}")
            if guru and args.verbose:
                for message in sorted(set(guru))[:5]:
                    print("   gtfs-guru:", message)
            if args.peer:
                pf = peer(path, work)
                if pf is None:
                    line += "   failed"
                else:
                    pe, pt, px, pj = compare(expected, read_gtfs(pf), False, "peer")
                    for i, v in enumerate((pe, pt, px, pj)):
                        sums["peer"][i] += v
                    line += f"   {100 * pe / max(pt, 1):6.2f}% {100 * px / max(pj, 1):6.1f}%"
        print(line)
    for name, (e, t, x, j) in sums.items():
        print(f"{name}: {e} trip-days wrong of {t} ({100 * e / max(t, 1):.3f} %), {x} of {j} journeys with exact times"
              f" ({100 * x / max(j, 1):.1f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
