"""Public-transport timetable data: GTFS feeds, TransXChange documents and bus schedules."""

from importlib.metadata import PackageNotFoundError, version

from . import _core
from ._core import *  # noqa: F401,F403

__all__ = list(_core.__all__)


class ParseError(OSError, ValueError):
    """Content that cannot be read: malformed CSV, XML, JSON or ZIP, or a record with a missing or
    invalid value. An OSError, as every failure to read was before, and a ValueError, as Python's
    own parsers raise. Failures of the system itself are the OSError subclass for their errno
    (FileNotFoundError, PermissionError, ...)."""

try:
    # The one version number is the project's, in pyproject.toml, read from the installed metadata.
    __version__: str = version("velora_parser")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"
