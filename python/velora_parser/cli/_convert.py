"""``velora convert``: TXC files, directories and ZIP downloads to one GTFS feed."""

from __future__ import annotations

import argparse
import contextlib
import inspect
import os
import signal
import sys
from collections import Counter
from collections.abc import Callable, Iterator
from types import FrameType
from typing import Any

from .. import ConversionOptions, ConversionResult, TxcToGtfsConverter
from ._common import (
    EXIT_FAILED,
    EXIT_OK,
    CliError,
    ProgressBar,
    file_above,
    same_or_inside,
    usage_error,
)

REGIONS = ("auto", "england", "scotland", "wales", "northern_ireland")


def option_names() -> set[str]:
    """The keyword arguments this build's ConversionOptions takes."""
    return set(inspect.signature(ConversionOptions).parameters)


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "convert",
        help="convert TXC files, folders or ZIP downloads to one GTFS feed",
        description="Convert TransXChange files, folders of them (searched for *.xml at any depth) "
        "and ZIP downloads (their *.xml members, and ZIPs inside them) to one GTFS feed. Files "
        "are read and parsed on several threads and converted in the order given. A file that "
        "cannot be read or parsed, is not TransXChange, or gives no trip is reported and "
        "skipped; the exit status is then 1.",
        epilog="Example: velora convert bus_data.zip -o gtfs.zip --start 2025-01-06 --end 2025-03-30",
    )
    p.add_argument("sources", nargs="+", metavar="SOURCE", help="a TXC file, a folder or a ZIP archive")
    p.add_argument("-o", "--output", required=True, metavar="OUT",
                   help="where to write the feed: a path ending in .zip for a GTFS ZIP, else a folder "
                   "(created if missing) for the .txt files")
    g = p.add_argument_group("conversion options")
    g.add_argument("--region", type=str.lower, choices=REGIONS, default=None,
                   help="the UK region whose bank holidays the timetables keep (default: auto, each "
                   "file's region from its stops' ATCO codes)")
    g.add_argument("--start", metavar="YYYY-MM-DD", help="first day of every service calendar")
    g.add_argument("--end", metavar="YYYY-MM-DD", help="last day of every service calendar")
    g.add_argument("--shapes", action="store_true", help="write shapes.txt from the route tracks")
    g.add_argument("--agency-url", metavar="URL", help="web address given to every agency")
    g.add_argument("--timezone", metavar="TZ", help="time zone of every agency (default: Europe/London)")
    g.add_argument("--stop-locations", metavar="FILE",
                   help="stop locations (NaPTAN CSV or XML, or a GTFS stops.txt) for stops the TXC "
                   "files leave without coordinates")
    g.add_argument("--basic", action="store_true",
                   help="use the historical basic mapping instead of the full-fidelity one")
    r = p.add_argument_group("run")
    r.add_argument("-j", "--jobs", type=int, metavar="N",
                   help="threads reading, parsing and converting files (default: every core)")
    r.add_argument("--fast-zip", action="store_true",
                   help="compress a .zip output two to three times faster, into an archive some "
                   "10-15 %% larger (ISA-L instead of libdeflate level 6)")
    r.add_argument("--warnings", metavar="FILE.csv",
                   help="write every conversion warning to this CSV file (columns file, code, message)")
    r.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    p.set_defaults(run=run, parser=p)


def make_options(args: argparse.Namespace) -> ConversionOptions:
    supported = option_names()
    kwargs: dict[str, Any] = {"include_shapes": args.shapes}
    if args.start:
        kwargs["calendar_start"] = args.start
    if args.end:
        kwargs["calendar_end"] = args.end
    # Each file its own region unless one is named; --basic reads no holidays either way.
    kwargs["region"] = args.region or ("england" if args.basic else "auto")
    if args.timezone:
        kwargs["default_timezone"] = args.timezone
    if args.agency_url:
        kwargs["default_agency_url"] = args.agency_url
    if "fidelity" in supported:
        kwargs["fidelity"] = "basic" if args.basic else "full"
    # Without the option this build knows the basic mapping only, which --basic asks for anyway.
    if args.stop_locations:
        if "stop_locations" not in supported:
            raise usage_error("--stop-locations is not supported by this build of velora_parser")
        if not os.path.isfile(args.stop_locations):
            raise usage_error(f"--stop-locations: no such file: {args.stop_locations}")
        kwargs["stop_locations"] = args.stop_locations
    try:
        return ConversionOptions(**kwargs)
    except (RuntimeError, ValueError) as e:  # a bad date, or a stop file of the wrong kind
        raise usage_error(str(e)) from None
    except OSError as e:  # a stop file that cannot be read
        raise CliError(f"cannot read {args.stop_locations}: {e}") from None


def check_outputs(args: argparse.Namespace) -> None:
    """Refuses, before any work, outputs that would replace an input or each other, and outputs
    that cannot be created where they are asked for."""
    inputs = list(args.sources) + ([args.stop_locations] if args.stop_locations else [])
    outputs = [("the output", args.output)] + ([("--warnings", args.warnings)] if args.warnings else [])
    for what, path in outputs:
        for source in inputs:
            meets = same_or_inside(path, source)
            if meets == "same":
                raise usage_error(f"{what} {path} is the source {source}; choose another path")
            if meets == "inside":
                raise usage_error(f"{what} {path} is inside the source folder {source}; choose "
                                  "another path")
        blocking = file_above(path)
        if blocking is not None:
            raise usage_error(f"cannot write {path}: {blocking} is a file, not a folder")
    if args.warnings and same_or_inside(args.warnings, args.output) == "same":
        raise usage_error(f"--warnings {args.warnings} is the output too; choose another path")
    if args.output.lower().endswith(".zip"):
        parent = os.path.dirname(args.output)
        if parent and not os.path.isdir(parent):
            raise usage_error(f"cannot write {args.output}: folder {parent} does not exist")
    if args.warnings:
        parent = os.path.dirname(args.warnings)
        if parent and not os.path.isdir(parent):
            raise usage_error(f"cannot write {args.warnings}: folder {parent} does not exist")


def identity(path: str) -> tuple[int, int] | None:
    """The file (or folder) at ``path`` now: a replacement gives another."""
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


@contextlib.contextmanager
def interrupts_until_replaced(path: str) -> Iterator[None]:
    """Ctrl-C raises KeyboardInterrupt (and stops a write under way) until ``path`` has been
    replaced; from then on it is ignored, so that a run whose output is written reports so. When
    the block ends with ``path`` replaced, Ctrl-C stays ignored for what is left of the command
    (restoring Python's handler would let one arrive between the command's end and the exit);
    otherwise the previous handler is restored."""
    before = identity(path)

    def on_interrupt(signum: int, frame: FrameType | None) -> None:
        if identity(path) == before:
            raise KeyboardInterrupt

    try:
        previous = signal.signal(signal.SIGINT, on_interrupt)
    except ValueError:  # not the main thread: signals are not ours to handle
        yield
        return
    try:
        yield
    except BaseException:
        signal.signal(signal.SIGINT, previous)
        raise
    signal.signal(signal.SIGINT, signal.SIG_IGN if identity(path) != before else previous)


def write_feed(result: ConversionResult, out: str, fast: bool = False) -> None:
    feed = result.feed
    try:
        if out.lower().endswith(".zip"):
            feed.to_zip(out, fast=fast)
        else:
            feed.to_path(out)
    except (OSError, RuntimeError) as e:
        raise CliError(f"cannot write {out}: {e}") from None


def write_warnings(result: ConversionResult, path: str) -> None:
    try:
        # The library's writer: the file is replaced whole or not at all.
        result.write_warnings(path)
    except OSError as e:
        raise CliError(f"cannot write {path}: {e}") from None


# Stops without a position are "many" from this share of the stops on: a few are a document's
# slips, more mean the download does not say where its stops are.
MANY_UNPLACED = 0.05


def summary(result: ConversionResult, out: str, stop_locations: bool = False) -> str:
    s = result.stats
    files_failed = len(result.failures)
    lines = [
        f"Wrote {out}: {s.agencies_converted} agencies, {s.routes_converted} routes, "
        f"{s.trips_converted} trips, {s.stop_times_generated} stop times, {s.stops_converted} stops",
    ]
    stops = result.feed.stops
    unplaced = sum(1 for stop in stops if stop.latitude == 0 and stop.longitude == 0)
    if unplaced:
        line = f"Stops without a position: {unplaced} of {len(stops)}, written at 0,0"
        if unplaced >= MANY_UNPLACED * len(stops):
            line += ("; give --stop-locations a NaPTAN file with more stops" if stop_locations
                     else "; give --stop-locations a NaPTAN file (Stops.csv) to place them")
        lines.append(line)
    codes = Counter(code for _, code, _ in result.warning_details)
    if codes:
        by_code = ", ".join(f"{code} {n}" for code, n in sorted(codes.items(), key=lambda kv: (-kv[1], kv[0])))
        lines.append(f"Warnings: {sum(codes.values())} ({by_code})")
    else:
        lines.append("Warnings: none")
    if files_failed:
        lines.append(f"Failed: {files_failed} file{'s' if files_failed != 1 else ''} (listed above)")
    return "\n".join(lines)


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.jobs is not None and args.jobs < 1:
        raise usage_error("--jobs must be at least 1")
    for source in args.sources:
        if not os.path.exists(source):
            raise usage_error(f"no such file or directory: {source}")
    check_outputs(args)
    options = make_options(args)
    converter = TxcToGtfsConverter(options)
    bar = ProgressBar(enabled=None if not args.quiet else False)
    totals = [0, 0]

    def progress(files_done: int, files_total: int, bytes_done: int, bytes_total: int) -> None:
        totals[:] = [files_done, files_total]
        bar(files_done, files_total, bytes_done, bytes_total)

    try:
        result = converter.convert_files(args.sources, jobs=args.jobs, progress=progress)
    except OSError as e:
        raise CliError(f"cannot read {e.filename}: {e.strerror}") from None
    finally:
        bar.close()
    failures = result.failures
    files_total = totals[1]
    failed = len(failures)
    if files_total and failed < files_total:
        # What converted is written first, whatever the failures say. From the moment the feed
        # has replaced the output, Ctrl-C no longer interrupts: the run reports what it did.
        with interrupts_until_replaced(args.output):
            write_feed(result, args.output, fast=args.fast_zip)
            finish(args, result, failures, files_total)
        return EXIT_FAILED if failed else EXIT_OK
    finish(args, result, failures, files_total)
    return EXIT_FAILED if failed else EXIT_OK


def finish(args: argparse.Namespace, result: ConversionResult, failures: list[tuple[str, str]],
           files_total: int) -> None:
    failed = len(failures)
    for name, message in failures:
        print(f"velora convert: {name}: {message}", file=sys.stderr)
    if files_total == 0:
        raise CliError("no TXC documents found in " + ", ".join(args.sources))
    if failed == files_total:
        raise CliError(f"none of the {files_total} files could be converted; nothing written")
    if args.warnings:
        write_warnings(result, args.warnings)
    if not args.quiet:
        print(f"Converted {files_total - failed} of {files_total} files"
              + (f" ({failed} failed)" if failed else ""))
        print(summary(result, args.output, stop_locations=bool(args.stop_locations)))
