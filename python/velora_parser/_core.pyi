"""Velora data parser Python module."""

# Type stubs of the extension module, checked against the built module by
# `python -m mypy.stubtest velora_parser._core`. One section per class group, in the order the
# module registers them; a new class goes into `__all__` and into its group's section.

import datetime
import os
from collections.abc import Callable, Sequence
from typing import Any, Literal, TypedDict, final

__all__ = [
    "Agency",
    "Stop",
    "Route",
    "Trip",
    "StopTime",
    "Calendar",
    "CalendarDate",
    "Shape",
    "GtfsFeed",
    "LazyGtfsFeed",
    "TxcDocument",
    "CsvDocument",
    "JsonDocument",
    "TxcToGtfsConverter",
    "ConversionOptions",
    "ConversionResult",
    "ConversionStats",
    "Schedule",
    "ScheduleRow",
    "ValidationConfig",
    "ValidationResult",
    "DeadheadInferenceResult",
    "ArrowTable",
]

_TableName = Literal[
    "agency", "stops", "routes", "trips", "stop_times", "calendar", "calendar_dates", "shapes"
]

# ---- Feed records ------------------------------------------------------------------------------

@final
class Agency:
    """One row of agency.txt: an operator of the feed's routes. Read-only."""

    def __new__(cls, name: str, url: str, timezone: str, id: str | None = None) -> Agency:
        """Build an agency record.

        Args:
            name: the agency's name (`agency_name`).
            url: its web address (`agency_url`).
            timezone: its IANA time zone (`agency_timezone`), such as "Europe/London".
            id: its `agency_id`; default None (no id, as a one-agency feed may have).
        """
    @property
    def id(self) -> str | None:
        """`agency_id`, or None when the row has none."""
    @property
    def name(self) -> str:
        """`agency_name`."""
    @property
    def url(self) -> str:
        """`agency_url`."""
    @property
    def timezone(self) -> str:
        """`agency_timezone`, an IANA time zone name."""

@final
class Stop:
    """One row of stops.txt: a stop, station or other location. Read-only."""

    def __new__(cls, id: str, name: str, latitude: float, longitude: float) -> Stop:
        """Build a stop record (location type 0, no code).

        Args:
            id: `stop_id`.
            name: `stop_name`.
            latitude: WGS84 latitude in degrees.
            longitude: WGS84 longitude in degrees.
        """
    @property
    def id(self) -> str:
        """`stop_id`."""
    @property
    def name(self) -> str:
        """`stop_name` (empty when the row has none)."""
    @property
    def latitude(self) -> float:
        """`stop_lat` in degrees (WGS84); 0.0 when the row has none."""
    @property
    def longitude(self) -> float:
        """`stop_lon` in degrees (WGS84); 0.0 when the row has none."""
    @property
    def code(self) -> str | None:
        """`stop_code`, the short code shown to riders, or None."""

@final
class Route:
    """One row of routes.txt. Read-only."""

    @property
    def id(self) -> str:
        """`route_id`."""
    @property
    def short_name(self) -> str | None:
        """`route_short_name`, such as "42", or None."""
    @property
    def long_name(self) -> str | None:
        """`route_long_name`, or None."""
    @property
    def route_type(self) -> int:
        """`route_type`: 0 tram, 1 metro, 2 rail, 3 bus, 4 ferry, ...; extended types read as their
        basic type (700 reads as 3)."""

@final
class Trip:
    """One row of trips.txt: one journey of a vehicle along a route. Read-only."""

    @property
    def id(self) -> str:
        """`trip_id`."""
    @property
    def route_id(self) -> str:
        """`route_id` of the trip's route."""
    @property
    def service_id(self) -> str:
        """`service_id`: the calendar (calendar.txt / calendar_dates.txt) of the days it runs."""
    @property
    def headsign(self) -> str | None:
        """`trip_headsign`, the destination shown on the vehicle, or None."""

@final
class StopTime:
    """One row of stop_times.txt: a trip's call at a stop. Read-only."""

    @property
    def trip_id(self) -> str:
        """`trip_id` of the trip calling."""
    @property
    def stop_id(self) -> str:
        """`stop_id` of the stop called at."""
    @property
    def stop_sequence(self) -> int:
        """`stop_sequence`: the call's position in its trip (increasing, not always consecutive)."""
    @property
    def arrival_time(self) -> str | None:
        """`arrival_time` as "HH:MM:SS" counted from the start of the service day (may pass 24:00:00,
        as "25:10:00"); None when the row has none or it does not read as a time."""
    @property
    def departure_time(self) -> str | None:
        """`departure_time`, in the same form as `arrival_time`; None when absent or unreadable."""

@final
class Calendar:
    """One row of calendar.txt: the weekdays a service runs on between two dates. Read-only."""

    @property
    def service_id(self) -> str:
        """`service_id`."""
    @property
    def monday(self) -> bool:
        """Whether the service runs on Mondays between `start_date` and `end_date`."""
    @property
    def tuesday(self) -> bool:
        """Whether the service runs on Tuesdays."""
    @property
    def wednesday(self) -> bool:
        """Whether the service runs on Wednesdays."""
    @property
    def thursday(self) -> bool:
        """Whether the service runs on Thursdays."""
    @property
    def friday(self) -> bool:
        """Whether the service runs on Fridays."""
    @property
    def saturday(self) -> bool:
        """Whether the service runs on Saturdays."""
    @property
    def sunday(self) -> bool:
        """Whether the service runs on Sundays."""
    @property
    def start_date(self) -> str:
        """First day, as eight digits "YYYYMMDD"."""
    @property
    def end_date(self) -> str:
        """Last day (included), as eight digits "YYYYMMDD"."""

@final
class CalendarDate:
    """One row of calendar_dates.txt: a date added to or removed from a service. Read-only."""

    @property
    def service_id(self) -> str:
        """`service_id` of the service changed."""
    @property
    def date(self) -> str:
        """The date, as eight digits "YYYYMMDD"."""
    @property
    def exception_type(self) -> int:
        """1: the service runs on `date` (added); 2: it does not (removed)."""

@final
class Shape:
    """The points of one shape of shapes.txt: the path vehicles take. Read-only."""

    @property
    def id(self) -> str:
        """`shape_id`."""
    @property
    def points(self) -> list[tuple[float, float, int]]:
        """The points in order, each (latitude in degrees, longitude in degrees, `shape_pt_sequence`)."""

_DateLike = datetime.date | str

# ---- GTFS feeds --------------------------------------------------------------------------------

@final
class GtfsFeed:
    """A whole GTFS feed read into memory: agencies, stops, routes, trips, stop times, calendars,
    calendar dates and shapes, with the columns the model does not know kept as text and every
    other root file kept byte for byte.

    `GtfsFeed()` is an empty feed. Read with `from_path`, `from_zip` or `from_bytes`; write with
    `to_path`, `to_zip` or `to_bytes` (atomically: a failed write leaves the old file). Failures
    raise FileNotFoundError and the other OSError subclasses for the system's errors, and
    velora_parser.ParseError (an OSError and a ValueError) for malformed content; the exception's
    note names the file.
    """

    def __new__(cls) -> GtfsFeed:
        """An empty feed: every list empty."""
    @staticmethod
    def from_path(path: str) -> GtfsFeed:
        """Read a feed from a directory of GTFS .txt files.

        agency.txt, stops.txt, routes.txt, trips.txt, stop_times.txt and calendar.txt or
        calendar_dates.txt are required; files of 8 MiB or more are read on two threads.

        Args:
            path: the directory.
        """
    @staticmethod
    def from_zip(path: str) -> GtfsFeed:
        """Read a feed from a GTFS ZIP archive (files at the archive's root).

        Args:
            path: the ZIP file.
        """
    @staticmethod
    def from_bytes(data: bytes) -> GtfsFeed:
        """Read a feed from the bytes of a GTFS ZIP archive.

        Args:
            data: the archive's bytes.
        """
    @staticmethod
    def from_tables(tables: dict[str, Any]) -> GtfsFeed:
        """Build a GTFS feed from Arrow tables, read back through the GTFS parser.

        Args:
            tables: table names (those of `table()`; agency, stops, routes, trips and stop_times
                required) to objects with __arrow_c_stream__ (pyarrow tables, polars DataFrames,
                DuckDB relations, ArrowTables), with the columns `table()` gives; ids may be plain
                strings, times "HH:MM:SS" text and dates "YYYYMMDD" text.
        """
    def to_path(self, path: str) -> None:
        """Write the feed as .txt files into a directory (created if missing).

        The feed is written into a hidden folder beside the target and swapped in with one
        rename: readers see the old feed or the new one, never a mix. Old *.txt, *.geojson and
        *.json files at the top go; the user's other files and folders are kept.

        Args:
            path: the directory.
        """
    def to_zip(self, path: str, fast: bool = False) -> None:
        """Write the feed as a ZIP archive, replacing the file atomically.

        Args:
            path: the ZIP file to write.
            fast: compress with ISA-L, about 2.7 x faster into an archive 10-14 % larger; default
                False (libdeflate level 6).
        """
    def to_bytes(self, fast: bool = False) -> bytes:
        """The feed as the bytes of a ZIP archive.

        Args:
            fast: compress with ISA-L (faster, larger) instead of libdeflate level 6; default False.
        """
    def service_dates(self) -> ArrowTable:
        """Every day each service runs, as an ArrowTable of (service_id, date), from calendar.txt
        and calendar_dates.txt (days added and removed applied)."""
    def service_ids_on(self, date: _DateLike) -> list[str]:
        """The ids of the services running on a day, in calendar order.

        Args:
            date: the day: a datetime.date, or "YYYYMMDD" or "YYYY-MM-DD" text.
        """
    def trips_on(self, date: _DateLike) -> ArrowTable:
        """The trips running on a day, as an ArrowTable with the columns of table("trips").

        Args:
            date: the day: a datetime.date, or "YYYYMMDD" or "YYYY-MM-DD" text.
        """
    def busiest_date(self, start: _DateLike | None = None, end: _DateLike | None = None) -> datetime.date | None:
        """The date with the most trips between start and end (both included), the earliest on
        a tie; None when no trip runs on any of them.

        Args:
            start: first day looked at; default None, the first day any service runs.
            end: last day looked at; default None, the last day any service runs.
        """
    def trip_counts(self, start: _DateLike | None = None, end: _DateLike | None = None) -> ArrowTable:
        """The number of trips running on each day from start to end (both included, days
        without trips as 0), as an ArrowTable of (date, trips).

        Args:
            start: first day; default None, the first day any service runs.
            end: last day; default None, the last day any service runs.
        """
    def filter(
        self,
        dates: Sequence[_DateLike] | None = None,
        routes: Sequence[str] | None = None,
        agencies: Sequence[str] | None = None,
        route_types: Sequence[int] | None = None,
        trips: Sequence[str] | None = None,
        stops: Sequence[str] | None = None,
        bbox: Sequence[float] | None = None,
    ) -> GtfsFeed:
        """A new GtfsFeed holding the trips all the given criteria select and everything they
        refer to. A criterion left None selects everything.

        Args:
            dates: keep trips running on at least one of these days.
            routes: keep trips of these route ids.
            agencies: keep trips of routes of these agency ids.
            route_types: keep trips of routes of these types (3 bus, ...).
            trips: keep these trip ids.
            stops: keep trips calling at one of these stop ids.
            bbox: keep trips calling inside (west, south, east, north) in degrees, edges included.
        """
    def table(self, name: _TableName) -> ArrowTable:
        """One file's records as an ArrowTable, for pyarrow, polars, pandas or DuckDB, without a
        Python object per row.

        Args:
            name: "agency", "stops", "routes", "trips", "stop_times", "calendar",
                "calendar_dates" or "shapes"; any other name is a ValueError.
        """
    @property
    def agencies(self) -> list[Agency]:
        """The agencies of agency.txt, in file order (built on first access, then cached)."""
    @property
    def stops(self) -> list[Stop]:
        """The stops of stops.txt, in file order (cached)."""
    @property
    def routes(self) -> list[Route]:
        """The routes of routes.txt, in file order (cached)."""
    @property
    def trips(self) -> list[Trip]:
        """The trips of trips.txt, in file order (cached)."""
    @property
    def stop_times(self) -> list[StopTime]:
        """The stop times of stop_times.txt, in file order (cached). For millions of rows prefer
        `table("stop_times")`."""
    @property
    def calendars(self) -> list[Calendar]:
        """The rows of calendar.txt, in file order (cached)."""
    @property
    def calendar_dates(self) -> list[CalendarDate]:
        """The rows of calendar_dates.txt, in file order (cached)."""
    @property
    def shapes(self) -> list[Shape]:
        """The shapes of shapes.txt, one per `shape_id`, points in sequence order (cached)."""
    @property
    def agency_count(self) -> int:
        """Number of agencies."""
    @property
    def stop_count(self) -> int:
        """Number of stops."""
    @property
    def route_count(self) -> int:
        """Number of routes."""
    @property
    def trip_count(self) -> int:
        """Number of trips."""
    @property
    def stop_time_count(self) -> int:
        """Number of stop times."""
    @property
    def calendar_count(self) -> int:
        """Number of calendar.txt rows."""
    @property
    def calendar_date_count(self) -> int:
        """Number of calendar_dates.txt rows."""
    @property
    def shape_count(self) -> int:
        """Number of shapes (distinct `shape_id`s)."""
    @property
    def other_files(self) -> list[str]:
        """Names of the root files the model does not cover (feed_info.txt, frequencies.txt, fares,
        locations.geojson...), in order of name; kept byte for byte and written back by every
        writer."""
    @property
    def warnings(self) -> list[tuple[str, int, str, str]]:
        """Problems found while reading that changed nothing read, as (file, line, code, message):
        codes MISSING_COLUMN, MISTYPED_COLUMN, INVALID_VALUE (see docs/columns.md)."""

@final
class LazyGtfsFeed:
    """A GTFS feed opened without parsing: each file is parsed on first use, and `table(name)`
    reads stops, trips and stop times straight into Arrow columns.

    Opening checks only which files exist; the counts read the files without parsing them.
    """

    @staticmethod
    def from_path(path: str) -> LazyGtfsFeed:
        """Open a directory of GTFS .txt files (only their names are checked now).

        Args:
            path: the directory.
        """
    @staticmethod
    def from_zip(path: str) -> LazyGtfsFeed:
        """Open a GTFS ZIP archive: the file is read into memory and its index checked.

        Args:
            path: the ZIP file.
        """
    @staticmethod
    def from_bytes(data: bytes) -> LazyGtfsFeed:
        """Open the bytes of a GTFS ZIP archive.

        Args:
            data: the archive's bytes.
        """
    @property
    def agency_count(self) -> int:
        """Number of agencies, counted without parsing agency.txt."""
    @property
    def stop_count(self) -> int:
        """Number of stops, counted without parsing stops.txt."""
    @property
    def route_count(self) -> int:
        """Number of routes, counted without parsing routes.txt."""
    @property
    def trip_count(self) -> int:
        """Number of trips, counted without parsing trips.txt."""
    @property
    def stop_time_count(self) -> int:
        """Number of stop times, counted without parsing stop_times.txt."""
    @property
    def calendar_count(self) -> int:
        """Number of calendar.txt rows, counted without parsing."""
    @property
    def calendar_date_count(self) -> int:
        """Number of calendar_dates.txt rows, counted without parsing."""
    @property
    def shape_count(self) -> int:
        """Number of shapes (parses shapes.txt)."""
    @property
    def agencies(self) -> list[Agency]:
        """The agencies (parses agency.txt on first access; the list is kept)."""
    @property
    def stops(self) -> list[Stop]:
        """The stops (parses stops.txt on first access; the list is kept)."""
    @property
    def routes(self) -> list[Route]:
        """The routes (parses routes.txt on first access; the list is kept)."""
    @property
    def trips(self) -> list[Trip]:
        """The trips (parses trips.txt on first access; the list is kept)."""
    @property
    def stop_times(self) -> list[StopTime]:
        """The stop times (parses stop_times.txt on first access; the list is kept)."""
    @property
    def calendars(self) -> list[Calendar]:
        """The calendar.txt rows (parsed on first access; the list is kept)."""
    @property
    def calendar_dates(self) -> list[CalendarDate]:
        """The calendar_dates.txt rows (parsed on first access; the list is kept)."""
    @property
    def shapes(self) -> list[Shape]:
        """The shapes (parses shapes.txt on first access; the list is kept)."""
    def table(self, name: _TableName) -> ArrowTable:
        """One file's records as an ArrowTable, parsing that file only.

        stops, trips and stop_times whose list was not read are parsed straight into the table's
        columns and not kept, so each call reads the file again; a file of 8 MiB or more gives a
        table of two batches.

        Args:
            name: "agency", "stops", "routes", "trips", "stop_times", "calendar",
                "calendar_dates" or "shapes"; any other name is a ValueError.
        """
    def materialize(self) -> GtfsFeed:
        """Parse every file (and read the other root files) into an ordinary GtfsFeed."""
    @property
    def warnings(self) -> list[tuple[str, int, str, str]]:
        """Problems found in the files read so far, as (file, line, code, message)."""
    def service_dates(self) -> ArrowTable:
        """Every day each service runs, as an ArrowTable of (service_id, date), from calendar.txt
        and calendar_dates.txt (days added and removed applied)."""
    def service_ids_on(self, date: _DateLike) -> list[str]:
        """The ids of the services running on a day, in calendar order.

        Args:
            date: the day: a datetime.date, or "YYYYMMDD" or "YYYY-MM-DD" text.
        """
    def trips_on(self, date: _DateLike) -> ArrowTable:
        """The trips running on a day, as an ArrowTable with the columns of table("trips").

        Args:
            date: the day: a datetime.date, or "YYYYMMDD" or "YYYY-MM-DD" text.
        """
    def busiest_date(self, start: _DateLike | None = None, end: _DateLike | None = None) -> datetime.date | None:
        """The date with the most trips between start and end (both included), the earliest on
        a tie; None when no trip runs on any of them.

        Args:
            start: first day looked at; default None, the first day any service runs.
            end: last day looked at; default None, the last day any service runs.
        """
    def trip_counts(self, start: _DateLike | None = None, end: _DateLike | None = None) -> ArrowTable:
        """The number of trips running on each day from start to end (both included, days
        without trips as 0), as an ArrowTable of (date, trips).

        Args:
            start: first day; default None, the first day any service runs.
            end: last day; default None, the last day any service runs.
        """
    def filter(
        self,
        dates: Sequence[_DateLike] | None = None,
        routes: Sequence[str] | None = None,
        agencies: Sequence[str] | None = None,
        route_types: Sequence[int] | None = None,
        trips: Sequence[str] | None = None,
        stops: Sequence[str] | None = None,
        bbox: Sequence[float] | None = None,
    ) -> GtfsFeed:
        """A new GtfsFeed holding the trips all the given criteria select and everything they
        refer to. A criterion left None selects everything.

        Args:
            dates: keep trips running on at least one of these days.
            routes: keep trips of these route ids.
            agencies: keep trips of routes of these agency ids.
            route_types: keep trips of routes of these types (3 bus, ...).
            trips: keep these trip ids.
            stops: keep trips calling at one of these stop ids.
            bbox: keep trips calling inside (west, south, east, north) in degrees, edges included.
        """

# ---- TransXChange ------------------------------------------------------------------------------

@final
class TxcDocument:
    """A parsed TransXChange (TXC) document: the operators, services, stops, journey patterns and
    vehicle journeys of one UK bus timetable file.

    The encoding is taken from the document (UTF-8, ISO-8859-1, Windows-1252, UTF-16); malformed
    XML, or a file cut short, raises velora_parser.ParseError.
    """

    @staticmethod
    def from_path(path: str) -> TxcDocument:
        """Parse a TXC file.

        Args:
            path: the .xml file; its name becomes `filename`.
        """
    @staticmethod
    def from_bytes(data: bytes) -> TxcDocument:
        """Parse a TXC document from its bytes, in the encoding it declares.

        Args:
            data: the document's bytes.
        """
    @staticmethod
    def from_string(xml: str) -> TxcDocument:
        """Parse a TXC document from text.

        Args:
            xml: the document's text.
        """
    @property
    def schema_version(self) -> str:
        """The `SchemaVersion` attribute of the root element, such as "2.4"; empty when absent."""
    @property
    def filename(self) -> str | None:
        """The name of the file the document was read from (last path component); None for a
        document parsed from bytes or text."""
    @property
    def operator_count(self) -> int:
        """Number of operators."""
    @property
    def service_count(self) -> int:
        """Number of services."""
    @property
    def stop_point_count(self) -> int:
        """Number of stop points the document lists (`StopPoints`)."""
    @property
    def vehicle_journey_count(self) -> int:
        """Number of vehicle journeys."""
    @property
    def journey_pattern_section_count(self) -> int:
        """Number of journey pattern sections."""
    def get_operator_names(self) -> list[str]:
        """Each operator's display name (trading name, else short name, else name on licence,
        else code), in document order."""
    def get_service_codes(self) -> list[str]:
        """Each service's `ServiceCode`, in document order."""
    def get_stop_codes(self) -> list[str]:
        """The ATCO code of each listed stop point, in document order."""

# ---- CSV and JSON documents ---------------------------------------------------------------------

@final
class CsvDocument:
    """A generic CSV table with typed columns: each column is int, float, bool or str as its first
    100 records show. `CsvDocument()` is an empty document; `len(doc)` is the number of rows."""

    def __new__(cls) -> CsvDocument:
        """An empty document: no columns, no rows."""
    @staticmethod
    def from_path(path: str) -> CsvDocument:
        """Read a CSV file whose first record is the header.

        Args:
            path: the file.
        """
    @staticmethod
    def from_bytes(data: bytes) -> CsvDocument:
        """Read CSV from UTF-8 bytes whose first record is the header.

        Args:
            data: the CSV bytes.
        """
    @staticmethod
    def from_string(csv: str) -> CsvDocument:
        """Read CSV from text whose first record is the header.

        Args:
            csv: the CSV text.
        """
    def to_path(self, path: str) -> None:
        """Write the document as CSV (header first), replacing the file atomically.

        Args:
            path: the file to write.
        """
    def to_string(self) -> str:
        """The document as CSV text, header first."""
    def table(self) -> ArrowTable:
        """The rows as an ArrowTable: columns `int64`, `float64`, `bool` or `string` as inferred; a
        column with a cell of another kind further down becomes `string`."""
    @property
    def columns(self) -> list[str]:
        """The column names, in file order."""
    @property
    def rows(self) -> list[dict[str, Any]]:
        """The rows as new dicts (int, float, bool, str; None for an empty cell), built on every
        access: keep the result rather than reading it in a loop."""

@final
class JsonDocument:
    """A parsed JSON document. Build with `from_path`, `from_bytes` or `from_string`."""

    @staticmethod
    def from_path(path: str) -> JsonDocument:
        """Parse a JSON file.

        Args:
            path: the file.
        """
    @staticmethod
    def from_bytes(data: bytes) -> JsonDocument:
        """Parse JSON from UTF-8 bytes.

        Args:
            data: the JSON bytes.
        """
    @staticmethod
    def from_string(json: str) -> JsonDocument:
        """Parse JSON from text.

        Args:
            json: the JSON text.
        """
    def to_path(self, path: str) -> None:
        """Write the document as compact JSON (keys sorted), replacing the file atomically.

        Args:
            path: the file to write.
        """
    def to_string(self) -> str:
        """The document as compact JSON text, object keys in ascending order."""
    def to_string_pretty(self) -> str:
        """The document as JSON text indented by two spaces."""
    def is_object(self) -> bool:
        """Whether the root is a JSON object."""
    def is_array(self) -> bool:
        """Whether the root is a JSON array."""
    @property
    def root(self) -> Any:
        """The whole document as new Python objects (dict, list, str, int, float, bool, None),
        built on every access."""
    def pointer(self, path: str) -> Any:
        """The value at a JSON Pointer as a Python object; None when nothing is there.

        Args:
            path: a JSON Pointer (RFC 6901), such as "/stops/0/name"; "" is the whole document.
        """

# ---- TXC to GTFS conversion --------------------------------------------------------------------

@final
class TxcToGtfsConverter:
    """Converts TransXChange documents to one GTFS feed with the options it was built with.

    Conversions run without the interpreter lock on copies of the documents, so several threads
    may convert at once, on one converter or several.
    """

    def __new__(cls, options: ConversionOptions | None = None) -> TxcToGtfsConverter:
        """Build a converter.

        Args:
            options: the conversion options; default None, which is `ConversionOptions()`.
        """
    def convert(self, document: TxcDocument) -> ConversionResult:
        """Convert one document to a GTFS feed.

        Args:
            document: the parsed document (left unchanged).
        """
    def convert_batch(self, documents: Sequence[TxcDocument]) -> ConversionResult:
        """Convert several documents to one GTFS feed, in the order given.

        Agencies with the same id are merged (the first kept); stops and routes an earlier
        document gave are not written again; generated service, trip and shape ids keep counting.

        Args:
            documents: a list or tuple of parsed documents.
        """
    def convert_files(
        self,
        sources: str | os.PathLike[str] | bytes | Sequence[str | os.PathLike[str] | bytes],
        jobs: int | None = None,
        progress: Callable[[int, int, int, int], object] | None = None,
    ) -> ConversionResult:
        """Convert files, folders and ZIP downloads to one GTFS feed, on several threads and in
        bounded memory; the feed is the one `convert_batch` makes of the same documents.

        A source that cannot be read or parsed is skipped and listed in the result's `failures`.

        Args:
            sources: one path or a sequence of paths: TXC .xml files, folders (searched for *.xml
                at any depth, in sorted order) and ZIP archives (their *.xml members in archive
                order, and ZIPs inside them).
            jobs: threads reading and parsing, the calling thread included, 1 to 1024; default
                None, every core. `jobs=1` does all the work on the calling thread.
            progress: called as progress(files_done, files_total, bytes_done, bytes_total) several
                times a second; an exception it raises stops the run. Default None.
        """

@final
class ConversionOptions:
    """Options of a TXC to GTFS conversion. For real UK data use
    `ConversionOptions(fidelity="full", region=..., stop_locations="Stops.csv")`."""

    def __new__(
        cls,
        include_shapes: bool = False,
        calendar_start: str | None = None,
        calendar_end: str | None = None,
        # "england", "scotland", "wales", "northern_ireland", or "auto": each document's bank
        # holidays those of the region most of its stops lie in (by ATCO code).
        region: str = "england",
        default_timezone: str = "Europe/London",
        default_agency_url: str = "https://agency.example.com/",
        fidelity: Literal["basic", "full"] = "basic",
        # A NaPTAN CSV or XML file (plain or zipped) or a GTFS feed (directory or ZIP), read
        # here: FileNotFoundError, OSError or ValueError naming the file when it cannot be.
        stop_locations: str | os.PathLike[str] | None = None,
    ) -> ConversionOptions:
        """Build conversion options.

        Args:
            include_shapes: write shapes.txt from the route tracks; default False.
            calendar_start: first day of every service's calendar, "YYYY-MM-DD"; default None
                (each service's operating period). A bad date is a RuntimeError.
            calendar_end: last day of every service's calendar, "YYYY-MM-DD"; default None (the
                period's end; in full mode an open period ends on its document's horizon, a year
                or more after the latest open start).
            region: "england", "scotland", "wales", "northern_ireland" or "auto" (any case);
                decides the bank holidays in full mode, where another text is a ValueError;
                "auto" gives each document the region most of its stops lie in (by ATCO code).
                Default "england".
            default_timezone: `agency_timezone` of every agency; default "Europe/London".
            default_agency_url: `agency_url` of every agency; default
                "https://agency.example.com/".
            fidelity: "full" reads each journey's own days, times, links and blocks; "basic"
                (the default) keeps the historical service-level mapping. Another text is a
                ValueError.
            stop_locations: a NaPTAN CSV or XML file (plain or in a ZIP) or a GTFS feed (directory
                or ZIP) that places the stops the documents leave without a position; read once,
                here. Default None.
        """
    @property
    def include_shapes(self) -> bool:
        """Whether shapes are written."""
    @property
    def fidelity(self) -> Literal["basic", "full"]:
        """The conversion mode, "basic" or "full"."""
    @property
    def stop_locations(self) -> str | None:
        """The path the stop locations were loaded from, or None."""

@final
class ConversionResult:
    """The outcome of a conversion: the feed, the warnings and the counts."""

    @property
    def feed(self) -> GtfsFeed:
        """A new GtfsFeed holding a copy of the converted feed (built on every access)."""
    @property
    def warnings(self) -> list[str]:
        """The warning messages, in the order raised (in full mode each starts with the
        document's file name)."""
    @property
    def warning_details(self) -> list[tuple[str | None, str, str]]:
        """The warnings as (source, code, message): source is the document's file (or archive
        path and member) for a result of `convert_files`, else None; code such as
        "MISSING_STOP_LOCATION" (see docs/conversion.md)."""
    @property
    def failures(self) -> list[tuple[str, str]]:
        """The sources `convert_files` skipped, as (name, error message), in source order."""
    @property
    def documents(self) -> list[tuple[str, list[str], list[str], int]]:
        """The documents convert_files converted, in source order, as (name, operator names,
        service codes, vehicle journey count) tuples, as each document held them; empty for
        other conversions."""
    @property
    def stats(self) -> ConversionStats:
        """The record counts of the converted feed."""
    def write_warnings(self, path: str | os.PathLike[str]) -> None:
        """Write `warning_details` to a CSV file with the columns file, code and message (file
        empty where the source is None), quoted as the csv module quotes; the file is replaced
        whole or not at all.

        Args:
            path: the CSV file to write.
        """

@final
class ConversionStats:
    """Record counts of a converted feed."""

    @property
    def agencies_converted(self) -> int:
        """Number of agencies (after merging equal ids)."""
    @property
    def stops_converted(self) -> int:
        """Number of stops."""
    @property
    def routes_converted(self) -> int:
        """Number of routes."""
    @property
    def trips_converted(self) -> int:
        """Number of trips."""
    @property
    def stop_times_generated(self) -> int:
        """Number of stop times."""
    @property
    def calendar_entries(self) -> int:
        """Number of calendar.txt rows."""
    @property
    def calendar_exceptions(self) -> int:
        """Number of calendar_dates.txt rows."""
    @property
    def shapes_generated(self) -> int:
        """Number of shapes (0 unless `include_shapes`)."""

# ---- Schedules ---------------------------------------------------------------------------------

@final
class Schedule:
    """A bus operations schedule: rows of trips, deadheads, breaks and reliefs with their blocks,
    runs and duties, read from a scheduling system's CSV export. `Schedule()` is empty."""

    def __new__(cls) -> Schedule:
        """An empty schedule."""
    @staticmethod
    def from_csv(path: str) -> Schedule:
        """Read a schedule CSV file, recognising its columns by their header names ("Run No",
        "Garage", "Depart_Time", ...); files of 8 MiB or more are read on two threads.

        Args:
            path: the CSV file (UTF-8, comma-separated, header first).
        """
    @staticmethod
    def from_csv_string(csv_str: str) -> Schedule:
        """Read a schedule from CSV text, recognising its columns by their header names.

        Args:
            csv_str: the CSV text, header first.
        """
    @staticmethod
    def from_csv_with_mapping(
        path: str, column_mapping: dict[str, str] | None = None
    ) -> Schedule:
        """Read a schedule CSV file with the columns named explicitly.

        Args:
            path: the CSV file.
            column_mapping: schedule field name ("block", "trip_id", "start_time", ...) to the
                file's header text; fields not named are not read. A key naming no field is a
                ValueError. Default None: recognise the headers as `from_csv` does.
        """
    @property
    def rows(self) -> list[ScheduleRow]:
        """The rows in file order, as new copies (changing one leaves the schedule unchanged)."""
    @property
    def revenue_trip_count(self) -> int:
        """Number of revenue trips (rows of type revenue with a trip id)."""
    def block_ids(self) -> list[str]:
        """The distinct block ids, in ascending order."""
    def run_numbers(self) -> list[str]:
        """The distinct run numbers, in ascending order."""
    def depots(self) -> list[str]:
        """The distinct depot codes, in ascending order."""
    def trip_ids(self) -> list[str]:
        """The distinct trip ids, in ascending order."""
    def summary(self) -> dict[str, int]:
        """Counts: "total_rows", "revenue_trips", "deadheads", "breaks_and_reliefs",
        "unique_blocks", "unique_runs", "unique_depots"."""
    def validate(self, gtfs: GtfsFeed, config: ValidationConfig | None = None) -> ValidationResult:
        """Check the schedule against a GTFS feed (trip, stop and shape references) and by its own
        rules (blocks, layovers, trip and duty lengths).

        Args:
            gtfs: the feed the schedule refers to.
            config: the rules; default None, which checks references, rows and layovers only:
                no block or duty checks and no warnings. Pass `ValidationConfig()` for all checks.
        """
    def validate_structure(self, config: ValidationConfig | None = None) -> ValidationResult:
        """Check the schedule by its own rules, without a GTFS feed.

        Args:
            config: the rules; default None (rows and layovers only, no warnings).
        """
    def infer_deadheads(
        self, gtfs: GtfsFeed | None = None, default_depot: str | None = None
    ) -> DeadheadInferenceResult:
        """Infer the empty runs the schedule leaves out: depot to first trip (pull-out), last trip
        to depot (pull-in), and between trips that end and start at different places
        (interlining). The schedule is not changed.

        Args:
            gtfs: a feed whose stop positions time the runs at 8.33 m/s in a straight line;
                default None (every run estimated at 900 s).
            default_depot: the depot of blocks that name none; default None (such blocks are
                listed in `incomplete_blocks`).
        """
    def to_csv(
        self, path: str, columns: Sequence[str] | None = None, preset: str | None = None
    ) -> None:
        """Write the rows as CSV, replacing the file atomically.

        Args:
            path: the file to write.
            columns: field names to write, in order (a name naming no field is a ValueError);
                default None.
            preset: "default", "minimal", "extended", "optibus", "hastus" or "gtfs_block"
                (wins over `columns`; another name is a ValueError). Default None: `columns`,
                else "default".
        """
    def to_csv_string(
        self, columns: Sequence[str] | None = None, preset: str | None = None
    ) -> str:
        """The rows as CSV text.

        Args:
            columns: field names to write, in order; default None.
            preset: a preset name, as for `to_csv`; default None.
        """
    def table(self) -> ArrowTable:
        """The rows as an ArrowTable: texts dictionary-encoded, times as int32 seconds, positions
        as float64."""

@final
class ScheduleRow:
    """One row of a schedule. `ScheduleRow()` has every field None and type "revenue"."""

    def __new__(cls) -> ScheduleRow:
        """An empty revenue row."""
    @property
    def run_number(self) -> str | None:
        """The run (driver's work) number, or None. Settable."""
    @run_number.setter
    def run_number(self, value: str | None) -> None: ...
    @property
    def block(self) -> str | None:
        """The block (vehicle's day of work) id, or None. Settable."""
    @block.setter
    def block(self, value: str | None) -> None: ...
    @property
    def start_place(self) -> str | None:
        """Where the row starts (a GTFS stop id for revenue trips), or None. Settable."""
    @start_place.setter
    def start_place(self, value: str | None) -> None: ...
    @property
    def end_place(self) -> str | None:
        """Where the row ends, or None. Settable."""
    @end_place.setter
    def end_place(self, value: str | None) -> None: ...
    @property
    def start_time(self) -> str | None:
        """Start time as written ("06:00", "06:00:00" or seconds "21600"), or None. Settable."""
    @start_time.setter
    def start_time(self, value: str | None) -> None: ...
    @property
    def end_time(self) -> str | None:
        """End time as written, or None. Settable."""
    @end_time.setter
    def end_time(self, value: str | None) -> None: ...
    @property
    def trip_id(self) -> str | None:
        """The GTFS trip id of a revenue trip, or None. Settable."""
    @trip_id.setter
    def trip_id(self, value: str | None) -> None: ...
    @property
    def depot(self) -> str | None:
        """The depot (garage) code, or None. Settable."""
    @depot.setter
    def depot(self, value: str | None) -> None: ...
    @property
    def vehicle_class(self) -> str | None:
        """The vehicle class, or None."""
    @property
    def vehicle_type(self) -> str | None:
        """The vehicle type, or None."""
    @property
    def route_shape_id(self) -> str | None:
        """The GTFS shape id the row follows, or None."""
    @property
    def duty_id(self) -> str | None:
        """The duty (crew's day of work) id, or None."""
    @property
    def shift_id(self) -> str | None:
        """The shift id, or None."""
    @property
    def start_lat(self) -> float | None:
        """Latitude of the start in degrees, or None."""
    @property
    def start_lon(self) -> float | None:
        """Longitude of the start in degrees, or None."""
    @property
    def end_lat(self) -> float | None:
        """Latitude of the end in degrees, or None."""
    @property
    def end_lon(self) -> float | None:
        """Longitude of the end in degrees, or None."""
    @property
    def row_type(self) -> str:
        """"revenue", "pullout", "pullin", "deadhead", "break", "relief" or "layover"."""
    def is_revenue(self) -> bool:
        """Whether the row is a revenue (passenger-carrying) trip: type "revenue" with a trip id."""
    def is_deadhead(self) -> bool:
        """Whether the row is an empty run: "pullout", "pullin" or "deadhead"."""
    def duration_seconds(self) -> int | None:
        """End minus start in seconds; None when a time is missing or unreadable, or the end is
        before the start."""

class _Finding(TypedDict):
    """One finding of a validation."""

    code: str
    category: str
    message: str
    context: str | None

class _InferredDeadhead(TypedDict):
    """One inferred empty run; times in seconds since midnight, positions in degrees."""

    kind: Literal["pull_out", "pull_in", "interlining"]
    block_id: str | None
    from_location: str
    to_location: str
    from_lat: float | None
    from_lon: float | None
    to_lat: float | None
    to_lon: float | None
    start_seconds: int | None
    end_seconds: int | None
    previous_trip_id: str | None
    next_trip_id: str | None
    inferred: bool

@final
class ValidationConfig:
    """The rules of a schedule validation. Every argument left None keeps the default shown; all
    durations are in seconds. `strict()` and `lenient()` are two ready-made sets."""

    def __new__(
        cls,
        gtfs_compliance: str | None = None,
        min_layover_seconds: int | None = None,
        max_trip_duration_seconds: int | None = None,
        max_duty_length_seconds: int | None = None,
        max_continuous_driving_seconds: int | None = None,
        min_break_duration_seconds: int | None = None,
        time_tolerance_seconds: int | None = None,
        validate_block_continuity: bool | None = None,
        validate_duty_constraints: bool | None = None,
        generate_warnings: bool | None = None,
    ) -> ValidationConfig:
        """Build validation rules.

        Args:
            gtfs_compliance: what a GTFS reference not found is: "strict" (an error), "standard"
                (a warning) or "lenient" (nothing, but shapes warn); any case. Default "standard".
            min_layover_seconds: shortest layover between consecutive revenue trips (ten times it
                is a block's "large gap"); default 300 (5 min).
            max_trip_duration_seconds: longest revenue trip; default 14400 (4 h).
            max_duty_length_seconds: longest duty; default 32400 (9 h).
            max_continuous_driving_seconds: longest piece of work without a break; default
                16200 (4.5 h).
            min_break_duration_seconds: shortest break or relief row; default 1800 (30 min).
            time_tolerance_seconds: stored, consulted by no check; default 60.
            validate_block_continuity: run the block checks (overlaps, place jumps, gaps, block
                length, pull-out and pull-in); default True.
            validate_duty_constraints: run the duty checks (duty length, continuous driving);
                default True.
            generate_warnings: collect warnings at all; default True.
        """
    @staticmethod
    def strict() -> ValidationConfig:
        """Strict rules: references errors, layover 600 s, trip 3 h, duty 8 h, driving 4 h,
        break 45 min, blocks 1-12 h, missing coordinates warned."""
    @staticmethod
    def lenient() -> ValidationConfig:
        """Lenient rules: references ignored, layover 60 s, trip 6 h, duty 12 h, driving 6 h,
        break 15 min, blocks up to 24 h; no block or duty checks and no warnings."""

@final
class ValidationResult:
    """The findings of a schedule validation. Valid when there is no error."""

    @property
    def is_valid(self) -> bool:
        """Whether no error was found (warnings do not count)."""
    @property
    def error_count(self) -> int:
        """Number of errors."""
    @property
    def warning_count(self) -> int:
        """Number of warnings."""
    @property
    def errors(self) -> list[_Finding]:
        """The errors in the order found, each {"code", "category", "message", "context"}; codes
        "E001".. (GTFS references), "E100" (blocks), "E200" (business rules and duties)."""
    @property
    def warnings(self) -> list[_Finding]:
        """The warnings in the order found; codes "W001"-"W003" (GTFS references),
        "W101"-"W104" (blocks), "W201"-"W203" (best practice)."""
    @property
    def rows_validated(self) -> int:
        """Number of rows checked."""
    @property
    def blocks_validated(self) -> int:
        """Number of blocks checked (0 when block checks did not run)."""

@final
class DeadheadInferenceResult:
    """The empty runs inferred for a schedule."""

    @property
    def pull_out_count(self) -> int:
        """Number of inferred pull-outs."""
    @property
    def pull_in_count(self) -> int:
        """Number of inferred pull-ins."""
    @property
    def interlining_count(self) -> int:
        """Number of inferred interlinings."""
    @property
    def total_count(self) -> int:
        """Pull-outs, pull-ins and interlinings together."""
    @property
    def incomplete_blocks(self) -> list[str]:
        """Blocks with no depot (none given and no `default_depot`): nothing was inferred for them."""
    @property
    def pull_outs(self) -> list[_InferredDeadhead]:
        """The inferred runs from the depot to each block's first trip, in block order."""
    @property
    def pull_ins(self) -> list[_InferredDeadhead]:
        """The inferred runs from each block's last trip to the depot, in block order."""
    @property
    def interlinings(self) -> list[_InferredDeadhead]:
        """The inferred runs between consecutive trips of a block that end and start at different
        places more than 60 s apart, in block and trip order."""

# ---- Arrow tables ------------------------------------------------------------------------------

@final
class ArrowTable:
    """Records in Arrow's columnar layout, read through the Arrow PyCapsule interface.

    `pyarrow.table(t)`, `polars.DataFrame(t)` and DuckDB take it without a copy; the data lives as
    long as a consumer holds it. `len(t)` is the number of rows.
    """

    def __arrow_c_schema__(self) -> Any:
        """The table's schema as an "arrow_schema" PyCapsule."""
    def __arrow_c_stream__(self, requested_schema: Any | None = None) -> Any:
        """The table as an "arrow_array_stream" PyCapsule.

        Args:
            requested_schema: an "arrow_schema" capsule that picks columns by name in any order
                and may ask for dictionary columns as plain `string` or `large_string`; any other
                request is a ValueError naming the column. Default None: every column as built.
        """
    @property
    def num_rows(self) -> int:
        """Number of rows."""
    @property
    def column_names(self) -> list[str]:
        """Column names, in order."""
    def __len__(self) -> int:
        """Number of rows."""
