"""``velora validate``: a bus schedule checked against a GTFS feed, every finding listed with the
line of the schedule file it concerns."""

from __future__ import annotations

import argparse
import csv
import json
import os
import re
import sys
from typing import Any

from .. import GtfsFeed, Schedule, ScheduleRow, ValidationConfig
from ._common import EXIT_FAILED, EXIT_OK, CliError, gtfs_kind, usage_error

CONFIGS = ("default", "strict", "lenient")
FORMATS = ("text", "json", "csv")


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "validate",
        help="check a bus schedule CSV against a GTFS feed",
        description="Check a bus schedule (a CSV file of trips, blocks and duties) against a GTFS "
        "feed and list every error and warning, each with the line of the schedule file it "
        "concerns (the header is line 1). Exit status 1 when there are errors.",
    )
    p.add_argument("schedule", metavar="SCHEDULE.csv", help="the schedule CSV file")
    p.add_argument("--gtfs", required=True, metavar="FEED", help="the GTFS feed: a folder or a ZIP")
    p.add_argument("--config", default="default", metavar="NAME|FILE.json",
                   help="the rule set: default, strict, lenient, or a JSON file of ValidationConfig "
                   "settings such as {\"min_layover_seconds\": 300} (default: default)")
    p.add_argument("--format", choices=FORMATS, default="text",
                   help="text for reading, json or csv for tools (default: text)")
    p.set_defaults(run=run, parser=p)


def make_config(name: str) -> ValidationConfig:
    if name == "default":
        return ValidationConfig()
    if name == "strict":
        return ValidationConfig.strict()
    if name == "lenient":
        return ValidationConfig.lenient()
    if not os.path.isfile(name):
        raise usage_error(f"--config must be one of {', '.join(CONFIGS)} or a JSON file, not {name!r}")
    try:
        with open(name, encoding="utf-8") as f:
            settings = json.load(f)
        if not isinstance(settings, dict):
            raise ValueError("expected a JSON object of settings")
        return ValidationConfig(**settings)
    except (OSError, ValueError, TypeError) as e:
        raise usage_error(f"--config {name}: {e}") from None


def record_lines(path: str) -> list[int]:
    """The line on which each data record of the CSV file starts (the header is line 1), blank
    records left out as the schedule reader leaves them out."""
    lines = []
    with open(path, newline="", encoding="utf-8-sig", errors="replace") as f:
        reader = csv.reader(f)
        start = 1
        header = True
        for record in reader:
            this, start = start, reader.line_num + 1
            if header:
                header = False
                continue
            if all(not field.strip() for field in record):
                continue
            lines.append(this)
    return lines


def seconds(text: str | None) -> int:
    """A row's start as the validator orders a block's rows: H:MM[:SS] or whole seconds, else 0."""
    if not text:
        return 0
    parts = text.split(":")
    if len(parts) in (1, 2, 3) and all(p.isdigit() and p.isascii() for p in parts):
        if len(parts) == 1:
            return int(parts[0])
        h, m, *s = (int(p) for p in parts)
        return h * 3600 + m * 60 + (s[0] if s else 0)
    return 0


class LineFinder:
    """The schedule lines a finding's context names: "row N" and "rows N-M" count the schedule's
    rows, "block: B, row: N" the rows of block B in block order, and "block: B" alone names the
    block's first row."""

    ROW = re.compile(r"^rows? (\d+)(?:-(\d+))?(?:,.*)?$")
    BLOCK_ROW = re.compile(r"^block: (.*?)(?:, row: (\d+))?$")

    def __init__(self, rows: list[ScheduleRow], lines: list[int]) -> None:
        self.rows = rows
        self.lines = lines
        self.blocks: dict[str, list[int]] | None = None

    def line(self, index: int) -> int | None:
        return self.lines[index] if 0 <= index < len(self.lines) else None

    def block_rows(self, block: str) -> list[int]:
        if self.blocks is None:
            self.blocks = {}
            for i, r in enumerate(self.rows):
                if r.block is not None:
                    self.blocks.setdefault(r.block, []).append(i)
            for members in self.blocks.values():
                members.sort(key=lambda i: seconds(self.rows[i].start_time))
        return self.blocks.get(block, [])

    def __call__(self, context: str | None) -> str:
        if not context:
            return ""
        m = self.ROW.match(context)
        if m:
            found = [self.line(int(g)) for g in m.groups() if g is not None]
            return "-".join(str(n) for n in found if n is not None)
        m = self.BLOCK_ROW.match(context)
        if m:
            members = self.block_rows(m.group(1))
            i = int(m.group(2) or 0)
            line = self.line(members[i]) if i < len(members) else None
            return str(line) if line is not None else ""
        return ""


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if not os.path.isfile(args.schedule):
        raise usage_error(f"no such file: {args.schedule}")
    kind = gtfs_kind(args.gtfs)
    config = make_config(args.config)
    try:
        schedule = Schedule.from_csv(args.schedule)
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot read {args.schedule}: {e}") from None
    try:
        feed = GtfsFeed.from_zip(args.gtfs) if kind == "zip" else GtfsFeed.from_path(args.gtfs)
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot read {args.gtfs}: {e}") from None
    result = schedule.validate(feed, config)
    find_line = LineFinder(schedule.rows, record_lines(args.schedule))
    findings = [
        {"severity": severity, "line": find_line(f["context"]), **f}
        for severity, items in (("error", result.errors), ("warning", result.warnings))
        for f in items
    ]
    out = sys.stdout
    if args.format == "json":
        json.dump({"file": args.schedule, "gtfs": args.gtfs, "valid": result.is_valid,
                   "rows_validated": result.rows_validated, "errors": result.error_count,
                   "warnings": result.warning_count, "findings": findings}, out, indent=2)
        out.write("\n")
    elif args.format == "csv":
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["file", "line", "severity", "code", "category", "context", "message"])
        for f in findings:
            w.writerow([args.schedule, f["line"], f["severity"], f["code"], f["category"],
                        f["context"] or "", f["message"]])
    else:
        for f in findings:
            where = f"{args.schedule}:{f['line']}" if f["line"] else args.schedule
            context = f" ({f['context']})" if f["context"] else ""
            out.write(f"{where}: {f['severity']} {f['code']} [{f['category']}] {f['message']}{context}\n")
        verdict = "valid" if result.is_valid else "NOT valid"
        out.write(f"{args.schedule}: {verdict}: {result.rows_validated} rows, {result.error_count} "
                  f"errors, {result.warning_count} warnings\n")
    return EXIT_OK if result.is_valid else EXIT_FAILED
