"""``velora export``: a feed's tables as Parquet or CSV files, through Arrow."""

from __future__ import annotations

import argparse
import contextlib
import os
import secrets
from collections.abc import Callable
from typing import Any

from .. import LazyGtfsFeed
from ._common import EXIT_OK, CliError, gtfs_kind

TABLES = ("agency", "stops", "routes", "trips", "stop_times", "calendar", "calendar_dates", "shapes")


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "export",
        help="write a GTFS feed's tables as Parquet or CSV files (needs pyarrow)",
        description="Write each table of a GTFS feed (a folder or ZIP) to OUTDIR as NAME.parquet or "
        "NAME.csv, with typed columns (ids as dictionary-encoded strings, times as seconds, dates "
        "as dates). Needs the pyarrow package: pip install pyarrow.",
    )
    p.add_argument("feed", metavar="FEED", help="the GTFS feed: a folder or a ZIP")
    p.add_argument("outdir", metavar="OUTDIR", help="the folder to write into (created if missing)")
    p.add_argument("--format", choices=("parquet", "csv"), default="parquet",
                   help="file format (default: parquet)")
    p.set_defaults(run=run, parser=p)


def replace_whole(path: str, write: Callable[[str], object]) -> None:
    """Runs ``write`` on a new hidden file beside ``path`` (a name of fixed length, so that any
    name the file system takes for ``path`` works), then renames it over ``path``: a reader sees
    the old file or the new one, whatever stops the write. A failed write leaves nothing."""
    temp = os.path.join(os.path.dirname(path) or ".", f".vp-{secrets.token_hex(6)}.tmp")
    try:
        write(temp)
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    kind = gtfs_kind(args.feed)
    if not hasattr(LazyGtfsFeed, "table"):
        raise CliError("this build of velora_parser cannot export tables (no LazyGtfsFeed.table)")
    try:
        import pyarrow as pa  # type: ignore[import-untyped]

        import importlib

        writer: Any = importlib.import_module("pyarrow.parquet" if args.format == "parquet" else "pyarrow.csv")
    except ImportError:
        raise CliError(f"export to {args.format} needs pyarrow: pip install pyarrow") from None
    try:
        feed = LazyGtfsFeed.from_zip(args.feed) if kind == "zip" else LazyGtfsFeed.from_path(args.feed)
        os.makedirs(args.outdir, exist_ok=True)
        for name in TABLES:
            table = pa.table(getattr(feed, "table")(name))
            path = os.path.join(args.outdir, f"{name}.{args.format}")
            if args.format == "parquet":
                replace_whole(path, lambda temp: writer.write_table(table, temp))
            else:
                replace_whole(path, lambda temp: writer.write_csv(table, temp))
            print(f"{path}: {table.num_rows} rows")
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot export {args.feed}: {e}") from None
    return EXIT_OK
