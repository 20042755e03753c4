"""What the commands share: errors with an exit status, reading a GTFS feed from a directory or a
ZIP, and the progress bar."""

from __future__ import annotations

import os
import shutil
import sys
import time
import zipfile
from typing import TextIO

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

# The files a GTFS feed is recognised by.
GTFS_FILES = ("agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt")


class CliError(Exception):
    """A failure the command reports in one line, with its exit status."""

    def __init__(self, message: str, status: int = EXIT_FAILED) -> None:
        super().__init__(message)
        self.status = status


def usage_error(message: str) -> CliError:
    return CliError(message, EXIT_USAGE)


def is_zip(path: str) -> bool:
    return os.path.isfile(path) and zipfile.is_zipfile(path)


def is_gtfs(path: str) -> bool:
    """True for a directory or ZIP holding one of the core GTFS files."""
    if os.path.isdir(path):
        return any(os.path.isfile(os.path.join(path, f)) for f in GTFS_FILES)
    if is_zip(path):
        with zipfile.ZipFile(path) as z:
            return any(n in GTFS_FILES for n in z.namelist())
    return False


def gtfs_kind(path: str) -> str:
    """"zip" or "dir", or a usage error naming the path."""
    if not os.path.exists(path):
        raise usage_error(f"no such file or directory: {path}")
    if not is_gtfs(path):
        raise usage_error(f"{path} is not a GTFS feed (a directory or ZIP holding {', '.join(GTFS_FILES)})")
    return "zip" if is_zip(path) else "dir"


def file_above(path: str) -> str | None:
    """The first path above ``path``, spelled as ``path`` spells it, that exists but is not a
    folder (so that nothing can be created under it); None when there is none."""
    parts = path.split(os.sep)
    for i in range(1, len(parts)):
        prefix = os.sep.join(parts[:i]) or os.sep
        if not os.path.lexists(prefix):
            return None
        if not os.path.isdir(prefix):
            return prefix
    return None


def same_or_inside(path: str, other: str) -> str | None:
    """How ``path`` meets ``other`` once both are resolved: "same" when they name one file (a
    link or another spelling included), "inside" when ``other`` is a folder holding ``path`` at
    any depth, None otherwise."""
    real, real_other = os.path.realpath(path), os.path.realpath(other)
    if real == real_other:
        return "same"
    try:
        if os.path.exists(path) and os.path.samefile(path, other):
            return "same"
    except OSError:
        pass
    if os.path.isdir(real_other) and real.startswith(real_other.rstrip(os.sep) + os.sep):
        return "inside"
    return None


def format_bytes(n: float) -> str:
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000
    return f"{n:.1f} GB"  # pragma: no cover


def format_duration(seconds: float) -> str:
    seconds = int(seconds + 0.5)
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


class ProgressBar:
    """One line on a terminal, redrawn in place: files, MB/s and the time left. Silent (and free)
    when the stream is not a terminal."""

    def __init__(self, stream: TextIO | None = None, enabled: bool | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self.start = time.monotonic()
        self.drawn = False

    def __call__(self, files_done: int, files_total: int, bytes_done: int, bytes_total: int) -> None:
        if not self.enabled:
            return
        elapsed = max(time.monotonic() - self.start, 1e-6)
        rate = bytes_done / elapsed
        if bytes_done and bytes_total > bytes_done:
            eta = f"ETA {format_duration((bytes_total - bytes_done) / rate)}"
        elif bytes_total and bytes_done >= bytes_total:
            eta = "done"
        else:
            eta = "ETA --:--"
        text = f" {files_done}/{files_total} files  {rate / 1e6:.1f} MB/s  {eta}"
        width = shutil.get_terminal_size((80, 20)).columns
        bar_width = max(10, min(40, width - len(text) - 3))
        fraction = bytes_done / bytes_total if bytes_total else (1.0 if files_total == files_done else 0.0)
        filled = int(bar_width * min(fraction, 1.0))
        line = f"[{'#' * filled}{'.' * (bar_width - filled)}]{text}"
        self.stream.write("\r" + line[: width - 1] + "\x1b[K")
        self.stream.flush()
        self.drawn = True

    def close(self) -> None:
        """Erases the bar, leaving the line for what is printed next."""
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False
