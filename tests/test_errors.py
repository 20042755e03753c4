"""Exceptions of failed reads and writes: the class for the kind of failure, errno, the message
exactly as it always was, and a note naming the file (and the member file of a feed)."""

import io
import os
import sys
import zipfile

import pytest

import velora_parser
from velora_parser import ParseError
from velora_parser._core import (CsvDocument, GtfsFeed, JsonDocument, LazyGtfsFeed, Schedule,
                                 TxcDocument)

FEED = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nMetro,https://m.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,High Street,51.5,-0.1\n",
    "routes.txt": "route_id,route_short_name,route_type\nR1,1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,08:00:00,08:00:00,S1,1\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                    "WK,1,1,1,1,1,0,0,20240101,20241231\n",
}
# stops.txt with a latitude that is no number.
BAD_STOPS = {**FEED, "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,High Street,north,-0.1\n"}
BAD_STOPS_MESSAGE = ("CSV parsing error: CSV deserialize error: record 1 (line: 2, byte: 36): field 2 "
                     "(`stop_lat`): 'north' is not a decimal number")
NO_FILE = "I/O error: No such file or directory (os error 2)"
IS_DIR = "I/O error: Is a directory (os error 21)"
NOT_DIR = "I/O error: Not a directory (os error 20)"


def zip_bytes(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, text in files.items():
            z.writestr(name, text)
    return out.getvalue()


@pytest.fixture
def tree(tmp_path):
    """Files to fail on: feeds good and bad as directories and archives, and some documents."""
    for name, files in [("feed", FEED), ("bad_feed", BAD_STOPS)]:
        (tmp_path / name).mkdir()
        for member, text in files.items():
            (tmp_path / name / member).write_text(text)
        (tmp_path / f"{name}.zip").write_bytes(zip_bytes(files))
    (tmp_path / "mismatched.xml").write_text("<TransXChange>\n<Services></TransXChange>\n")
    (tmp_path / "trailing_comma.json").write_text('{"a": 1,}')
    (tmp_path / "plain.txt").write_text("text\n")
    return tmp_path


def schedule():
    return Schedule.from_csv_string("block,trip_id\nB1,T1\n")


# (call on the tree's root, class, errno, message, note with {root} for the root; None: no note)
CASES = {
    "missing-feed-directory": (lambda r: GtfsFeed.from_path(str(r / "none")), FileNotFoundError, 2,
                               "I/O error: folder {root}/none does not exist", "while reading {root}/none"),
    "missing-archive": (lambda r: GtfsFeed.from_zip(str(r / "none.zip")), FileNotFoundError, 2, NO_FILE,
                        "while reading {root}/none.zip"),
    "archive-is-directory": (lambda r: GtfsFeed.from_zip(str(r / "feed")), IsADirectoryError, 21, IS_DIR,
                             "while reading {root}/feed"),
    "path-through-file": (lambda r: GtfsFeed.from_zip(str(r / "plain.txt" / "x.zip")), NotADirectoryError, 20,
                          NOT_DIR, "while reading {root}/plain.txt/x.zip"),
    "bad-member-of-directory": (lambda r: GtfsFeed.from_path(str(r / "bad_feed")), ParseError, None,
                                BAD_STOPS_MESSAGE, "while reading stops.txt in {root}/bad_feed"),
    "bad-member-of-archive": (lambda r: GtfsFeed.from_zip(str(r / "bad_feed.zip")), ParseError, None,
                              BAD_STOPS_MESSAGE, "while reading stops.txt in {root}/bad_feed.zip"),
    "bad-member-of-bytes": (lambda r: GtfsFeed.from_bytes((r / "bad_feed.zip").read_bytes()), ParseError, None,
                            BAD_STOPS_MESSAGE, "while reading stops.txt"),
    "missing-member-of-archive": (
        lambda r: GtfsFeed.from_bytes(zip_bytes({k: v for k, v in FEED.items() if k != "trips.txt"})),
        ParseError, None, "Missing required field: trips.txt", "while reading trips.txt"),
    "bytes-not-an-archive": (lambda r: GtfsFeed.from_bytes(b"junk"), ParseError, None,
                             "Zip archive error: not a ZIP archive", None),
    "lazy-bad-member-of-archive": (lambda r: LazyGtfsFeed.from_zip(str(r / "bad_feed.zip")).stops, ParseError,
                                   None, BAD_STOPS_MESSAGE, "while reading stops.txt in {root}/bad_feed.zip"),
    "lazy-bad-member-of-directory": (lambda r: LazyGtfsFeed.from_path(str(r / "bad_feed")).stops, ParseError,
                                     None, BAD_STOPS_MESSAGE, "while reading stops.txt in {root}/bad_feed"),
    "lazy-missing-archive": (lambda r: LazyGtfsFeed.from_zip(str(r / "none.zip")), FileNotFoundError, 2, NO_FILE,
                             "while reading {root}/none.zip"),
    "txc-malformed": (lambda r: TxcDocument.from_path(str(r / "mismatched.xml")), ParseError, None,
                      "XML parsing error: mismatched end tag: expected </Services>, found </TransXChange> at line 2, "
                      "column 11", "while reading {root}/mismatched.xml"),
    "txc-text-malformed": (lambda r: TxcDocument.from_string("<a><b></a>"), ParseError, None,
                           "XML parsing error: mismatched end tag: expected </b>, found </a> at line 1, column 7", None),
    "json-malformed": (lambda r: JsonDocument.from_path(str(r / "trailing_comma.json")), ParseError, None,
                       "JSON parsing error: trailing comma at line 1 column 9", "while reading {root}/trailing_comma.json"),
    "csv-missing": (lambda r: CsvDocument.from_path(str(r / "none.csv")), FileNotFoundError, 2, NO_FILE,
                    "while reading {root}/none.csv"),
    "schedule-is-directory": (lambda r: Schedule.from_csv(str(r)), IsADirectoryError, 21, IS_DIR,
                              "while reading {root}"),
    "write-archive-into-missing-directory": (
        lambda r: GtfsFeed.from_path(str(r / "feed")).to_zip(str(r / "none" / "out.zip")), FileNotFoundError, 2,
        "I/O error: folder {root}/none does not exist", "while writing {root}/none/out.zip"),
    "write-feed-member-over-directory": (
        lambda r: (os.makedirs(r / "out" / "stops.txt"), GtfsFeed.from_path(str(r / "feed")).to_path(str(r / "out"))),
        IsADirectoryError, 21, IS_DIR, "while writing {root}/out/stops.txt"),
    "write-schedule-over-directory": (lambda r: schedule().to_csv(str(r)), IsADirectoryError, 21, IS_DIR,
                                      "while writing {root}"),
    "write-json-into-missing-directory": (
        lambda r: JsonDocument.from_string("[]").to_path(str(r / "none" / "a.json")), FileNotFoundError, 2,
        "I/O error: folder {root}/none does not exist", "while writing {root}/none/a.json"),
}


@pytest.mark.parametrize("call, cls, errno, message, note", CASES.values(), ids=CASES.keys())
def test_failure_class_errno_message_and_note(tree, call, cls, errno, message, note):
    with pytest.raises(OSError) as caught:
        call(tree)
    e = caught.value
    assert type(e) is cls
    message = message.replace("{root}", str(tree))
    assert (e.errno, str(e), e.args) == (errno, message, (message,))
    if sys.version_info >= (3, 11):
        assert getattr(e, "__notes__", None) == (None if note is None else [note.format(root=tree)])


@pytest.mark.skipif(os.name != "posix" or os.geteuid() == 0, reason="needs a user that permissions apply to")
def test_unreadable_file_is_permission_error(tree):
    path = tree / "feed" / "stops.txt"
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        GtfsFeed.from_path(str(tree / "feed"))
    assert caught.value.errno == 13
    assert str(caught.value) == "I/O error: Permission denied (os error 13)"


def test_parse_error_is_an_os_error_and_a_value_error():
    assert issubclass(ParseError, OSError) and issubclass(ParseError, ValueError)
    assert velora_parser.ParseError is ParseError
    # Code written against the plain OSError of old still catches every failure.
    with pytest.raises(ValueError):
        GtfsFeed.from_bytes(b"junk")

