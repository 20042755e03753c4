"""The ``velora`` command: convert TXC downloads to GTFS, inspect feeds and downloads, validate
schedules against a feed, and export a feed's tables.

Exit status: 0 when everything converted or validated cleanly, 1 when some input failed (or the
validation found errors), 2 for a usage error.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence

from . import _convert, _export, _extract, _inspect, _validate
from ._common import EXIT_FAILED, CliError

PROG = "velora"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Convert UK TransXChange (TXC) timetables to GTFS, inspect GTFS feeds and TXC "
        "downloads, validate bus schedules against a feed, and export a feed's tables.",
        epilog="Run 'velora COMMAND --help' for the options of one command.",
    )
    from .. import __version__

    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    _convert.add_parser(commands)
    _inspect.add_parser(commands)
    _validate.add_parser(commands)
    _export.add_parser(commands)
    _extract.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        status: int = args.run(args, args.parser)
    except CliError as e:
        print(f"{PROG} {args.command}: error: {e}", file=sys.stderr)
        return e.status
    except BrokenPipeError:
        # The reader of standard output went away (velora inspect ... | head): nothing more to
        # say, and nothing to flush at exit either.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    return status


__all__ = ["main", "build_parser"]
