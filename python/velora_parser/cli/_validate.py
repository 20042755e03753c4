"""``velora validate``: a GTFS feed checked as a whole (what reading it found, then gtfs-guru's
notices when it is installed), or a bus schedule checked against a feed, every finding listed with
the line of the file it concerns."""

from __future__ import annotations

import argparse
import csv
import json
import os
import re
import sys
from typing import Any

from .. import GtfsFeed, Schedule, ScheduleRow, ValidationConfig
from ._common import EXIT_FAILED, EXIT_OK, CliError, gtfs_kind, is_gtfs, usage_error

CONFIGS = ("default", "strict", "lenient")
FORMATS = ("text", "json", "csv")


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "validate",
        help="check a GTFS feed, or a bus schedule CSV against a GTFS feed",
        description="Check PATH and list every error and warning. A GTFS feed (a folder or ZIP): "
        "what reading it found (missing or misspelt columns, values that do not read), then the "
        "notices of gtfs-guru when it is installed (pip install 'velora_parser[validate]'). A bus "
        "schedule (a CSV file of trips, blocks and duties, with --gtfs FEED): every rule of the "
        "schedule checked against the feed, each finding with the line of the schedule file it "
        "concerns (the header is line 1). Exit status 1 when there are errors.",
    )
    p.add_argument("schedule", metavar="PATH", help="a GTFS folder or ZIP, or a schedule CSV file")
    p.add_argument("--gtfs", metavar="FEED",
                   help="the GTFS feed (a folder or a ZIP) to check a schedule against")
    p.add_argument("--config", default="default", metavar="NAME|FILE.json",
                   help="for a schedule, the rule set: default, strict, lenient, or a JSON file of "
                   "ValidationConfig settings such as {\"min_layover_seconds\": 300} (default: default)")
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


def feed_findings(path: str, kind: str) -> list[dict[str, Any]]:
    """What reading the feed found, then gtfs-guru's notices (when it is installed), as findings
    of one shape: source, severity, code, file, line, message."""
    try:
        feed = GtfsFeed.from_zip(path) if kind == "zip" else GtfsFeed.from_path(path)
    except (OSError, RuntimeError, ValueError) as e:
        raise CliError(f"cannot read {path}: {e}") from None
    findings: list[dict[str, Any]] = [
        {"source": "velora", "severity": "warning", "code": code, "file": file, "line": line or "",
         "message": message}
        for file, line, code, message in feed.warnings
    ]
    try:
        import gtfs_guru  # type: ignore[import-not-found,import-untyped,unused-ignore]
    except ImportError:
        print("velora validate: gtfs-guru is not installed, so only what reading the feed found is "
              "listed; pip install 'velora_parser[validate]' adds the full GTFS checks", file=sys.stderr)
        return findings
    for n in gtfs_guru.validate(path).notices:
        context = dict(n.context() or {})
        file = n.file or context.pop("filename", None) or ""
        row = n.row if n.row is not None else context.pop("csvRowNumber", None)
        context.pop("filename", None)
        context.pop("csvRowNumber", None)
        details = ", ".join(f"{k}={v}" for k, v in context.items())
        findings.append({"source": "gtfs-guru", "severity": str(n.severity).lower(), "code": n.code,
                         "file": file, "line": row if row is not None else "",
                         "message": f"{n.message} ({details})" if details else n.message})
    return findings


def run_feed(args: argparse.Namespace, kind: str) -> int:
    findings = feed_findings(args.schedule, kind)
    errors = sum(f["severity"] == "error" for f in findings)
    warnings = sum(f["severity"] == "warning" for f in findings)
    out = sys.stdout
    if args.format == "json":
        json.dump({"feed": args.schedule, "valid": errors == 0, "errors": errors, "warnings": warnings,
                   "findings": findings}, out, indent=2)
        out.write("\n")
    elif args.format == "csv":
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["source", "severity", "code", "file", "line", "message"])
        for f in findings:
            w.writerow([f["source"], f["severity"], f["code"], f["file"], f["line"], f["message"]])
    else:
        for f in findings:
            where = f["file"] + (f":{f['line']}" if f["line"] != "" else "") if f["file"] else args.schedule
            out.write(f"{where}: {f['severity']} {f['code']} ({f['source']}) {f['message']}\n")
        verdict = "valid" if errors == 0 else "NOT valid"
        out.write(f"{args.schedule}: {verdict}: {errors} errors, {warnings} warnings\n")
    return EXIT_OK if errors == 0 else EXIT_FAILED


def run(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.gtfs is None:
        if not os.path.exists(args.schedule):
            raise usage_error(f"no such file or directory: {args.schedule}")
        if is_gtfs(args.schedule):
            return run_feed(args, gtfs_kind(args.schedule))
        raise usage_error(f"{args.schedule} is not a GTFS feed; to check a schedule, give the feed "
                          "it runs on with --gtfs FEED")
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
