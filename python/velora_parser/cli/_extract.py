"""``velora extract``: a GTFS feed cut down to some days, routes, agencies or an area."""

from __future__ import annotations

import argparse
import datetime as dt
from typing import Any

from .. import LazyGtfsFeed
from ._common import EXIT_OK, CliError, gtfs_kind, usage_error


def parse_day(text: str, option: str) -> dt.date:
    """A day given as YYYYMMDD or YYYY-MM-DD, or a usage error naming the option."""
    for fmt in ("%Y%m%d", "%Y-%m-%d"):
        try:
            if len(text) == (8 if fmt == "%Y%m%d" else 10):
                return dt.datetime.strptime(text, fmt).date()
        except ValueError:
            pass
    raise usage_error(f"{option}: invalid date {text!r} (expected YYYYMMDD or YYYY-MM-DD)")


def parse_bbox(text: str) -> tuple[float, float, float, float]:
    parts = text.split(",")
    try:
        west, south, east, north = (float(p) for p in parts)
    except ValueError:
        raise usage_error(f"--bbox: expected W,S,E,N (four numbers), not {text!r}") from None
    return west, south, east, north


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "extract",
        help="write a GTFS feed cut down to some days, routes, agencies or an area",
        description="Write to OUT (a .zip, or a folder) the part of FEED that the options select "
        "and everything it refers to: the trips running on the days given, of the routes and "
        "agencies given, calling at a stop inside the box; their stop times, stops and parent "
        "stations, routes, agencies, shapes and services. All options given hold at once. "
        "Calendars are clipped to the days given; rows of other files (transfers, frequencies, "
        "fare rules, ...) naming something not kept are dropped.",
    )
    p.add_argument("feed", metavar="FEED", help="the GTFS feed: a folder or a ZIP")
    p.add_argument("-o", "--output", metavar="OUT", required=True,
                   help="where to write the feed: a path ending in .zip, or a folder")
    p.add_argument("--date", metavar="D", help="trips running on this day (YYYYMMDD or YYYY-MM-DD)")
    p.add_argument("--from", dest="start", metavar="D", help="trips running on any day from D ...")
    p.add_argument("--to", dest="end", metavar="D", help="... to D (both included)")
    p.add_argument("--route", action="append", metavar="R", help="a route id (repeatable)")
    p.add_argument("--agency", action="append", metavar="A", help="an agency id (repeatable)")
    p.add_argument("--bbox", metavar="W,S,E,N",
                   help="trips calling at a stop inside this box (degrees; edges included); "
                   "write --bbox=-3.5,50,-2,51 when W starts with a minus")
    p.set_defaults(run=run, parser=p)


def selected_days(args: argparse.Namespace) -> list[dt.date] | None:
    if args.date is not None and (args.start is not None or args.end is not None):
        raise usage_error("--date cannot be given with --from/--to")
    if args.date is not None:
        return [parse_day(args.date, "--date")]
    if (args.start is None) != (args.end is None):
        raise usage_error("--from and --to must be given together")
    if args.start is None:
        return None
    first, last = parse_day(args.start, "--from"), parse_day(args.end, "--to")
    if first > last:
        raise usage_error(f"--from {args.start} is after --to {args.end}")
    return [first + dt.timedelta(days=i) for i in range((last - first).days + 1)]


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    kind = gtfs_kind(args.feed)
    days = selected_days(args)
    bbox = parse_bbox(args.bbox) if args.bbox is not None else None
    try:
        feed = LazyGtfsFeed.from_zip(args.feed) if kind == "zip" else LazyGtfsFeed.from_path(args.feed)
        cut = feed.filter(dates=days, routes=args.route, agencies=args.agency, bbox=bbox)
    except ValueError as e:
        raise usage_error(str(e)) from None
    except (OSError, RuntimeError) as e:
        raise CliError(f"cannot read {args.feed}: {e}") from None
    try:
        if args.output.lower().endswith(".zip"):
            cut.to_zip(args.output)
        else:
            cut.to_path(args.output)
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot write {args.output}: {e}") from None
    print(f"Wrote {args.output}: {cut.trip_count} trips, {cut.stop_time_count} stop times, "
          f"{cut.stop_count} stops, {cut.route_count} routes, {cut.agency_count} agencies")
    return EXIT_OK
