"""``velora inspect``: what a GTFS feed or a TXC download holds."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Any, cast

from .. import LazyGtfsFeed, TxcToGtfsConverter
from ._extract import parse_day
from ._common import EXIT_FAILED, EXIT_OK, CliError, is_gtfs, is_zip, usage_error

# Counted files of a feed, with the lazy feed's count of each.
GTFS_COUNTS = (
    ("agency.txt", "agency_count"),
    ("stops.txt", "stop_count"),
    ("routes.txt", "route_count"),
    ("trips.txt", "trip_count"),
    ("stop_times.txt", "stop_time_count"),
    ("calendar.txt", "calendar_count"),
    ("calendar_dates.txt", "calendar_date_count"),
    ("shapes.txt", "shape_count"),
)

def day(text: str) -> str:
    """A GTFS date (YYYYMMDD) as YYYY-MM-DD."""
    return f"{text[:4]}-{text[4:6]}-{text[6:]}" if len(text) == 8 and text.isdigit() else text


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "inspect",
        help="show what a GTFS feed or TXC download holds",
        description="Show what PATH holds. A GTFS feed (a folder or ZIP with agency.txt, stops.txt, "
        "...): the records in each file, the service date range and the agencies. TXC (a file, a "
        "folder of *.xml files or a ZIP download): the operators, services, vehicle journeys and "
        "the period its calendars cover.",
    )
    p.add_argument("path", metavar="PATH", help="a GTFS folder or ZIP, or a TXC file, folder or ZIP")
    p.add_argument("--date", metavar="D",
                   help="for a GTFS feed: the services, trips and routes running on this day "
                   "(YYYYMMDD or YYYY-MM-DD); without it, the busiest day is shown")
    p.set_defaults(run=run, parser=p)


def inspect_day(feed: Any, date: str) -> None:
    """The services, trips and routes running on one day."""
    services = feed.service_ids_on(date)
    running = set(services)
    per_route: dict[str, int] = {}
    for t in feed.trips:
        if t.service_id in running:
            per_route[t.route_id] = per_route.get(t.route_id, 0) + 1
    names = {r.id: r.short_name or r.long_name or "" for r in feed.routes}
    print(f"On {day(date.replace('-', ''))}: {len(services)} services, {sum(per_route.values())} trips, "
          f"{len(per_route)} routes")
    if services:
        print(f"  Services: {', '.join(services[:20])}{', ...' if len(services) > 20 else ''}")
    for route, n in sorted(per_route.items(), key=lambda x: (-x[1], x[0])):
        label = f"{route} ({names[route]})" if names.get(route) else route
        print(f"  {label}: {n} trips")


def inspect_gtfs(path: str, date: str | None = None) -> int:
    try:
        feed = LazyGtfsFeed.from_zip(path) if is_zip(path) else LazyGtfsFeed.from_path(path)
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot read {path}: {e}") from None
    # Every file is parsed (into a table that is let go at once), so that a file that cannot be
    # read is found and the problems of each are reported.
    counts: list[tuple[str, int | None]] = []
    failures: list[tuple[str, str]] = []
    for name, attr in GTFS_COUNTS:
        try:
            feed.table(cast(Any, name[:-4]))
            counts.append((name, getattr(feed, attr)))
        except (OSError, RuntimeError, ValueError) as e:
            counts.append((name, None))
            failures.append((name, str(e)))
    read = {name for name, count in counts if count is not None}
    dates = [d for c in feed.calendars for d in (c.start_date, c.end_date)] if "calendar.txt" in read else []
    dates += [d.date for d in feed.calendar_dates] if "calendar_dates.txt" in read else []
    agencies = feed.agencies if "agency.txt" in read else []
    for name, error in failures:
        print(f"velora inspect: {name}: {error}", file=sys.stderr)
    print(f"GTFS feed {path}")
    for name, count in counts:
        print(f"  {name:<20} {count if count is not None else 'unreadable':>10}")
    if dates:
        print(f"Service dates: {day(min(dates))} to {day(max(dates))}")
    else:
        print("Service dates: none (no calendar.txt or calendar_dates.txt records)")
    print(f"Agencies: {len(agencies)}")
    for a in agencies:
        ident = f"{a.id}: " if a.id else ""
        print(f"  {ident}{a.name} ({a.url}, {a.timezone})")
    try:
        if date is not None:
            inspect_day(feed, date)
        else:
            busiest = feed.busiest_date()
            if busiest is not None:
                trips = len(feed.trips_on(busiest))
                print(f"Busiest date: {busiest.isoformat()} ({trips} trips)")
    except ValueError as e:
        raise usage_error(str(e)) from None
    except (OSError, RuntimeError) as e:
        raise CliError(f"cannot read {path}: {e}") from None
    warnings = feed.warnings
    if warnings:
        print(f"Warnings: {len(warnings)}")
        for file, line, code, message in warnings:
            print(f"  {file}:{line}: {code}: {message}")
    return EXIT_FAILED if failures else EXIT_OK


def inspect_txc(path: str) -> int:
    # Read as `convert` reads it: regular files only, folders walked, ZIP members (and ZIPs inside
    # them) parsed as they inflate, each unreadable source named with its reason.
    try:
        result = TxcToGtfsConverter().convert_files(path)
    except OSError as e:
        raise CliError(f"cannot read {path}: {e.strerror or e}") from None
    operators: dict[str, None] = {}
    services: dict[str, None] = {}
    journeys = 0
    for _, operator_names, service_codes, count in result.documents:
        operators.update(dict.fromkeys(operator_names))
        services.update(dict.fromkeys(service_codes))
        journeys += count
    documents = len(result.documents)
    failures = result.failures
    # The period: what the conversion's service calendars cover.
    calendars = result.feed.calendars
    first = min((c.start_date for c in calendars), default=None)
    last = max((c.end_date for c in calendars), default=None)
    for name, error in failures:
        print(f"velora inspect: {name}: {error}", file=sys.stderr)
    if documents == 0 and not failures:
        raise CliError(f"no TXC documents found in {path}")
    print(f"TXC {path}: {documents} document{'s' if documents != 1 else ''}"
          + (f", {len(failures)} unreadable" if failures else ""))
    print(f"Operators: {len(operators)}")
    for o in operators:
        print(f"  {o}")
    print(f"Services: {len(services)}" + (f" ({', '.join(list(services)[:10])}{', ...' if len(services) > 10 else ''})" if services else ""))
    print(f"Vehicle journeys: {journeys}")
    print(f"Period: {day(first)} to {day(last or first)}" if first else "Period: none (no service calendars)")
    return EXIT_FAILED if failures else EXIT_OK


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    path = args.path
    if not os.path.exists(path):
        raise usage_error(f"no such file or directory: {path}")
    if is_gtfs(path):
        if args.date is not None:
            parse_day(args.date, "--date")
        return inspect_gtfs(path, args.date)
    if args.date is not None:
        raise usage_error("--date applies to GTFS feeds only")
    return inspect_txc(path)
