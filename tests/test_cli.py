"""The velora command, run as a user runs it: in its own process, on small files."""

import csv
import inspect
import io
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from velora_parser import ConversionOptions, GtfsFeed, LazyGtfsFeed

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = (ROOT / "tests" / "fixtures" / "sample_txc.xml").read_text(encoding="utf-8")
SAMPLE_FEED = ROOT / "examples" / "data" / "sample_feed"

STOP_REF = re.compile(r"<AnnotatedStopPointRef>\s*<StopPointRef>(\w+)</StopPointRef>\s*"
                      r"<CommonName>([^<]*)</CommonName>\s*</AnnotatedStopPointRef>")


def located(i: int) -> bytes:
    """The sample with every stop given a grid location, its own stop and service codes."""
    n = [0]

    def stop_point(m):
        n[0] += 1
        return (f"<StopPoint><AtcoCode>{m[1]}</AtcoCode><Descriptor><CommonName>{m[2]}</CommonName>"
                f"</Descriptor><Place><Location><Easting>{412000 + 300 * n[0]}</Easting>"
                f"<Northing>{287000 + 200 * n[0]}</Northing></Location></Place></StopPoint>")

    text = STOP_REF.sub(stop_point, SAMPLE)
    return text.replace("9990KV", f"9990K{i}").replace("KV_K1", f"KV_K{i}").encode()


def zip_bytes(members) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def velora(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "velora_parser", *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, timeout=120)


@pytest.fixture
def download(tmp_path):
    """A ZIP download holding a document, a ZIP of two more, and a file that is not TXC."""
    inner = zip_bytes([("op/b.xml", located(2)), ("c.xml", located(3))])
    path = tmp_path / "download.zip"
    path.write_bytes(zip_bytes([("a.xml", located(1)), ("more.zip", inner), ("readme.txt", b"hello")]))
    return path


@pytest.fixture
def folder(tmp_path):
    """A folder of documents, one in a subfolder."""
    (tmp_path / "txc" / "sub").mkdir(parents=True)
    (tmp_path / "txc" / "x.xml").write_bytes(located(4))
    (tmp_path / "txc" / "sub" / "y.xml").write_bytes(located(5))
    return tmp_path / "txc"


def test_convert_zip_with_nested_zip_and_folder(tmp_path, download, folder):
    out = tmp_path / "gtfs.zip"
    r = velora("convert", download, folder, "-o", out)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""  # no bar when standard error is not a terminal
    assert "Converted 5 of 5 files" in r.stdout
    feed = GtfsFeed.from_zip(str(out))
    assert len({t.route_id for t in feed.trips}) == 10  # two lines of each document's service
    assert f"{feed.trip_count} trips, {feed.stop_time_count} stop times" in r.stdout


def test_output_accepted_by_gtfs_guru(tmp_path, download):
    gtfs_guru = pytest.importorskip("gtfs_guru")
    out = tmp_path / "gtfs.zip"
    assert velora("convert", download, "-o", out).returncode == 0
    assert gtfs_guru.validate(str(out)).errors() == []


def test_stop_locations_fill_the_stops_the_documents_leave_unplaced(tmp_path):
    if "stop_locations" not in inspect.signature(ConversionOptions).parameters:
        pytest.skip("this build has no stop_locations option")
    # The sample places one of its four stops; the other three come from this file.
    (tmp_path / "naptan.csv").write_text("ATCOCode,CommonName,Latitude,Longitude\n"
                                         "9990KV00001,Bus Station,52.48,-1.81\n"
                                         "9990KV00002,Mill Lane,52.49,-1.82\n"
                                         "9990KV00004,Heron Park,52.50,-1.83\n")
    out = tmp_path / "gtfs"
    r = velora("convert", ROOT / "tests" / "fixtures" / "sample_txc.xml", "-o", out,
               "--stop-locations", tmp_path / "naptan.csv")
    assert r.returncode == 0, r.stderr
    stops = GtfsFeed.from_path(str(out)).stops
    assert len(stops) == 4 and all(s.latitude > 52 for s in stops)


def test_broken_file_among_good_ones(tmp_path, folder):
    (folder / "broken.xml").write_text("<TransXChange><Services></Operators>")
    out = tmp_path / "out"
    r = velora("convert", folder, "-o", out, "--quiet")
    assert r.returncode == 1
    assert f"{folder / 'broken.xml'}: XML parsing error" in r.stderr
    assert r.stdout == ""
    assert LazyGtfsFeed.from_path(str(out)).trip_count == 8  # the other two documents


def test_jobs_do_not_change_the_output(tmp_path, download, folder):
    outputs = []
    for jobs in (1, 2):
        out = tmp_path / f"out{jobs}"
        assert velora("convert", download, folder, "-o", out, "--jobs", jobs, "--shapes").returncode == 0
        outputs.append({p.name: p.read_bytes() for p in sorted(out.iterdir())})
    assert outputs[0] == outputs[1] and "stop_times.txt" in outputs[0]


def test_fast_zip_holds_the_same_files(tmp_path, download):
    members = []
    for name, extra in (("small.zip", []), ("fast.zip", ["--fast-zip"])):
        assert velora("convert", download, "-o", tmp_path / name, *extra).returncode == 0
        with zipfile.ZipFile(tmp_path / name) as z:
            members.append({n: z.read(n) for n in z.namelist()})
    assert members[0] == members[1] and "stop_times.txt" in members[0]


def test_warnings_csv_names_each_document(tmp_path):
    bad = located(1).replace(b"<JourneyPatternRef>JP1</JourneyPatternRef>",
                             b"<JourneyPatternRef>NOPE</JourneyPatternRef>", 1)
    (tmp_path / "dl.zip").write_bytes(zip_bytes([("good.xml", located(2)), ("dir/bad.xml", bad)]))
    r = velora("convert", tmp_path / "dl.zip", "-o", tmp_path / "g.zip", "--warnings", tmp_path / "w.csv")
    assert r.returncode == 0, r.stderr
    with open(tmp_path / "w.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["file", "code", "message"]
    assert {(row[0], row[1]) for row in rows[1:]} == {(f"{tmp_path / 'dl.zip'}/dir/bad.xml", "MISSING_JP")}
    assert f"Warnings: {len(rows) - 1} (MISSING_JP {len(rows) - 1})" in r.stdout


def run_on_terminal(args, cwd):
    """Runs the command with standard error on a pseudo-terminal; returns (status, what the
    terminal received, standard output)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "velora_parser", *map(str, args)], stdout=subprocess.PIPE,
                            stderr=slave, cwd=cwd)
    os.close(slave)
    received = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal is closed once the process has ended
            break
        if not chunk:
            break
        received += chunk
    out = proc.stdout.read()
    status = proc.wait()
    os.close(master)
    return status, received.decode(), out.decode()


def test_progress_bar_on_a_terminal_only(tmp_path, download):
    status, terminal, out = run_on_terminal(["convert", download, "-o", tmp_path / "g.zip"], tmp_path)
    assert status == 0
    assert re.search(r"\[#+\] 3/3 files +[\d.]+ MB/s", terminal), terminal
    assert "Converted 3 of 3 files" in out
    status, terminal, _ = run_on_terminal(["convert", download, "-o", tmp_path / "g.zip", "--quiet"], tmp_path)
    assert status == 0 and "files" not in terminal


def test_inspect_gtfs_feed(tmp_path):
    r = velora("inspect", SAMPLE_FEED)
    assert r.returncode == 0, r.stderr
    feed = LazyGtfsFeed.from_path(str(SAMPLE_FEED))
    assert re.search(rf"stop_times\.txt +{feed.stop_time_count}\n", r.stdout)
    assert f"Agencies: {feed.agency_count}" in r.stdout
    assert "Riverside Buses" in r.stdout
    assert re.search(r"Service dates: \d{4}-\d\d-\d\d to \d{4}-\d\d-\d\d", r.stdout)
    # The same feed zipped.
    (tmp_path / "feed.zip").write_bytes(zip_bytes([(p.name, p.read_bytes()) for p in SAMPLE_FEED.iterdir()]))
    zipped = velora("inspect", tmp_path / "feed.zip")
    assert zipped.stdout.replace(str(tmp_path / "feed.zip"), "X") == r.stdout.replace(str(SAMPLE_FEED), "X")


@pytest.mark.parametrize(
    "stops, status, expected",
    [
        ("stop_id,stop_name,stop_latt,stop_lon\nS1,One,51.5,-0.1\n", 0,
         "stops.txt:1: MISTYPED_COLUMN: stops.txt: column 'stop_latt' is not a GTFS column; did you mean 'stop_lat'?"),
        ("stop_id,stop_name,stop_lat,stop_lon\nS1,One,north,-0.1\n", 1, "  stops.txt            unreadable"),
    ],
)
def test_inspect_gtfs_reports_problems(tmp_path, stops, status, expected):
    shutil.copytree(SAMPLE_FEED, tmp_path / "feed")
    (tmp_path / "feed" / "stops.txt").write_text(stops)
    r = velora("inspect", tmp_path / "feed")
    assert r.returncode == status, r.stderr
    assert expected in r.stdout
    assert ("stops.txt:" in r.stderr) == (status == 1)


def test_inspect_txc_download(download):
    r = velora("inspect", download)
    assert r.returncode == 0, r.stderr
    assert "3 documents" in r.stdout
    assert "Operators: 1\n  Kestrel Vale Buses" in r.stdout
    assert "Services: 3 (KV_K1, KV_K2, KV_K3)" in r.stdout
    assert "Vehicle journeys: 12" in r.stdout
    assert "Period: 2024-04-02 to 2024-12-20" in r.stdout


SCHEDULE = ("block,trip_id,start_place,end_place,start_time,end_time\n"
            "B1,R1-0700,RS01,RS04,07:30,08:10\n"
            "\n"                                   # a blank line the reader skips
            "B1,R1-0730,RS02,RS04,07:00,07:40\n"   # earlier: first in its block
            "B2,NOPE,RS01,RS04,09:00,09:30\n")


def test_validate_names_the_schedule_line_of_each_finding(tmp_path):
    (tmp_path / "s.csv").write_text(SCHEDULE)
    r = velora("validate", tmp_path / "s.csv", "--gtfs", SAMPLE_FEED, "--format", "json")
    assert r.returncode == 1
    report = json.loads(r.stdout)
    assert report["valid"] is False and report["rows_validated"] == 3
    lines = {(f["code"], f["context"]): f["line"] for f in report["findings"]}
    assert lines[("W001", "row 2")] == "5"  # NOPE is the third row, on line 5
    # Block B1 in time order: line 4 (07:00) then line 2 (07:30), which starts before 4 ends.
    assert lines[("E100", "block: B1, row: 1")] == "2"
    assert lines[("W101", "block: B1, row: 0")] == "4"
    assert lines[("W103", "block: B2")] == "5"


@pytest.mark.parametrize("fmt, check", [
    ("text", lambda out: ": error E100 [BlockContinuity]" in out and "NOT valid: 3 rows" in out),
    ("csv", lambda out: out.startswith("file,line,severity,code,category,context,message\n")),
])
def test_validate_formats(tmp_path, fmt, check):
    (tmp_path / "s.csv").write_text(SCHEDULE)
    r = velora("validate", tmp_path / "s.csv", "--gtfs", SAMPLE_FEED, "--format", fmt, "--config", "strict")
    assert r.returncode == 1 and check(r.stdout), r.stdout


def test_validate_clean_schedule_exits_0(tmp_path):
    (tmp_path / "s.csv").write_text("block,trip_id,start_place,end_place,start_time,end_time\n")
    r = velora("validate", tmp_path / "s.csv", "--gtfs", SAMPLE_FEED)
    assert r.returncode == 0, r.stdout + r.stderr


def misspelt_feed(folder):
    """The sample feed with stops.txt's stop_lat header typed stop_latt."""
    folder.mkdir()
    for f in SAMPLE_FEED.iterdir():
        text = f.read_text(encoding="utf-8")
        (folder / f.name).write_text(text.replace("stop_lat", "stop_latt", 1) if f.name == "stops.txt" else text)
    return folder


def test_validate_feed_lists_reading_warnings_and_gtfs_guru_notices(tmp_path):
    pytest.importorskip("gtfs_guru")
    feed = misspelt_feed(tmp_path / "feed")
    r = velora("validate", feed, "--format", "json")
    report = json.loads(r.stdout)
    found = {(f["source"], f["code"], f["file"], f["line"]) for f in report["findings"]}
    assert ("velora", "MISTYPED_COLUMN", "stops.txt", 1) in found
    # The stops read at 0,0 are errors to gtfs-guru, each named by its row.
    assert ("gtfs-guru", "stop_without_location", "", 2) in found
    assert r.returncode == 1 and report["valid"] is False and report["errors"] > 0
    clean = velora("validate", SAMPLE_FEED)
    assert clean.returncode == 0 and ": valid: 0 errors" in clean.stdout, clean.stdout


def test_validate_feed_without_gtfs_guru_lists_reading_warnings(tmp_path):
    feed = misspelt_feed(tmp_path / "feed")
    code = ("import sys; sys.modules['gtfs_guru'] = None; from velora_parser.cli import main; "
            f"sys.exit(main(['validate', {str(feed)!r}, '--format', 'csv']))")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and "gtfs-guru is not installed" in r.stderr
    rows = list(csv.reader(io.StringIO(r.stdout)))
    assert rows[0] == ["source", "severity", "code", "file", "line", "message"]
    assert any(row[0] == "velora" and row[3] == "stops.txt" and "stop_latt" in row[5] for row in rows[1:])


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: COMMAND"),
    (["convert", "x.xml"], "the following arguments are required: -o/--output"),
    (["convert", "missing.zip", "-o", "g.zip"], "no such file or directory: missing.zip"),
    (["convert", "{txc}", "-o", "g.zip", "--start", "2024-13-01"], "Invalid start date"),
    (["convert", "{txc}", "-o", "g.zip", "--jobs", "0"], "--jobs must be at least 1"),
    (["convert", "{txc}", "-o", "g.zip", "--region", "mars"], "invalid choice: 'mars'"),
    (["inspect", "missing"], "no such file or directory: missing"),
    (["validate", "{txc}", "--gtfs", "{txc}"], "is not a GTFS feed"),
    (["validate", "{txc}", "--gtfs", "{feed}", "--config", "severe"], "--config must be one of"),
    (["validate", "{txc}"], "is not a GTFS feed; to check a schedule, give the feed it runs on with --gtfs"),
    (["validate", "missing"], "no such file or directory: missing"),
    (["export", "{feed}", "out", "--format", "xls"], "invalid choice: 'xls'"),
])
def test_usage_errors_exit_2(tmp_path, args, message):
    (tmp_path / "a.xml").write_bytes(located(1))
    args = [a.format(txc=tmp_path / "a.xml", feed=SAMPLE_FEED) for a in args]
    r = velora(*args, cwd=tmp_path)
    assert r.returncode == 2
    assert message in r.stderr


def test_help_of_each_command():
    for command in ("convert", "inspect", "validate", "export"):
        r = velora(command, "--help")
        assert r.returncode == 0 and f"usage: velora {command}" in r.stdout


def test_export(tmp_path):
    r = velora("export", SAMPLE_FEED, tmp_path / "out", "--format", "csv")
    if not hasattr(LazyGtfsFeed, "table"):
        assert r.returncode == 1 and "cannot export tables" in r.stderr
        return
    pa_csv = pytest.importorskip("pyarrow.csv")
    assert r.returncode == 0, r.stderr
    table = pa_csv.read_csv(tmp_path / "out" / "stop_times.csv")
    assert table.num_rows == LazyGtfsFeed.from_path(str(SAMPLE_FEED)).stop_time_count
    # Each file written beside its name and renamed into place: nothing else is left.
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(
        f"{t}.csv" for t in ("agency", "stops", "routes", "trips", "stop_times", "calendar", "calendar_dates", "shapes"))


@pytest.mark.parametrize("args, message", [
    (["{dl}", "-o", "{dl}"], "the output {dl} is the source {dl}"),
    (["{dl}", "-o", "{link}"], "the output {link} is the source {dl}"),
    (["{txc}", "-o", "{txc}"], "the output {txc} is the source {txc}"),
    (["{txc}", "-o", "{txc}/sub/g.zip"], "the output {txc}/sub/g.zip is inside the source folder {txc}"),
    (["{dl}", "-o", "g.zip", "--warnings", "{dl}"], "--warnings {dl} is the source {dl}"),
    (["{dl}", "{txc}", "-o", "g", "--warnings", "{txc}/w.csv"], "--warnings {txc}/w.csv is inside the source folder {txc}"),
    (["{dl}", "-o", "g.zip", "--warnings", "g.zip"], "--warnings g.zip is the output too"),
    (["{dl}", "-o", "g.zip", "--warnings", "./g.zip"], "--warnings ./g.zip is the output too"),
    (["{dl}", "-o", "g.zip", "--stop-locations", "n.csv", "--warnings", "n.csv"], "--warnings n.csv is the source n.csv"),
    (["{dl}", "-o", "afile/sub.zip"], "cannot write afile/sub.zip: afile is a file, not a folder"),
    (["{dl}", "-o", "afile/sub"], "cannot write afile/sub: afile is a file, not a folder"),
    (["{dl}", "-o", "g.zip", "--warnings", "afile/w.csv"], "cannot write afile/w.csv: afile is a file, not a folder"),
    (["{dl}", "-o", "none/g.zip"], "cannot write none/g.zip: folder none does not exist"),
])
def test_outputs_that_would_replace_an_input_are_refused(tmp_path, download, folder, args, message):
    (tmp_path / "afile").write_text("x")
    (tmp_path / "n.csv").write_text("ATCOCode,Latitude,Longitude\n")
    (tmp_path / "link.zip").symlink_to(download)
    names = {"dl": download, "txc": folder, "link": tmp_path / "link.zip"}
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    r = velora("convert", *[a.format(**names) for a in args], cwd=tmp_path)
    assert r.returncode == 2, r.stderr
    assert r.stderr == f"velora convert: error: {message.format(**names)}; choose another path\n" or \
        r.stderr == f"velora convert: error: {message.format(**names)}\n"
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before


def test_failures_with_names_that_are_not_utf8_are_listed_and_the_rest_written(tmp_path):
    data = zip_bytes([("good.xml", located(1)), ("caf\u00e9.xml", b"<TransXChange><Services></TransXChange>")])
    (tmp_path / "dl.zip").write_bytes(data.replace("é".encode(), b"\xff\xfe"))
    r = velora("convert", tmp_path / "dl.zip", "-o", tmp_path / "g.zip", "--warnings", tmp_path / "w.csv")
    assert r.returncode == 1
    assert f"velora convert: {tmp_path / 'dl.zip'}/caf\ufffd\ufffd.xml: XML parsing error" in r.stderr
    assert "Traceback" not in r.stderr
    assert GtfsFeed.from_zip(str(tmp_path / "g.zip")).trip_count > 0
    with open(tmp_path / "w.csv", newline="", encoding="utf-8") as f:
        assert next(csv.reader(f)) == ["file", "code", "message"]


def test_warnings_csv_is_the_csv_module_s_text(tmp_path):
    # Names with a comma, a quote and a space in them, a line break in a message, and a batch
    # result's warnings (source None): the same bytes as the csv module writes of warning_details.
    from velora_parser import TxcDocument, TxcToGtfsConverter

    bad = located(1).replace(b"<JourneyPatternRef>JP1</JourneyPatternRef>",
                             b'<JourneyPatternRef>NO "JP",\n x </JourneyPatternRef>', 1)
    (tmp_path / 'a, "b" .xml').write_bytes(bad)
    results = [TxcToGtfsConverter().convert_files([str(tmp_path / 'a, "b" .xml')]),
               TxcToGtfsConverter().convert_batch([TxcDocument.from_bytes(bad)])]
    for result in results:
        assert result.warning_details
        result.write_warnings(tmp_path / "w.csv")
        text = io.StringIO()
        w = csv.writer(text, lineterminator="\n")
        w.writerow(["file", "code", "message"])
        w.writerows([(s or "", c, m) for s, c, m in result.warning_details])
        assert (tmp_path / "w.csv").read_bytes() == text.getvalue().encode()


@pytest.mark.parametrize("replaces, raised", [(False, True), (True, False)])
def test_ctrl_c_as_a_write_ends_is_reported_as_the_output_shows(tmp_path, replaces, raised):
    # Ctrl-C before the output is replaced interrupts; once it is replaced, the run goes on to
    # report what it wrote.
    import signal

    from velora_parser.cli._convert import interrupts_until_replaced

    out = tmp_path / "g.zip"
    out.write_bytes(b"old")
    handler = signal.getsignal(signal.SIGINT)
    interrupted = False
    try:
        with interrupts_until_replaced(str(out)):
            if replaces:
                (tmp_path / "new").write_bytes(b"new")
                os.replace(tmp_path / "new", out)
            os.kill(os.getpid(), signal.SIGINT)
            for _ in range(1000):  # the handler runs between two of these steps
                pass
    except KeyboardInterrupt:
        interrupted = True
    assert interrupted == raised
    # Once the output is written, Ctrl-C stays ignored until the command exits.
    assert signal.getsignal(signal.SIGINT) is (signal.SIG_IGN if replaces else handler)
    signal.signal(signal.SIGINT, handler)


def test_validate_names_the_line_of_a_row_that_ends_before_it_starts(tmp_path):
    (tmp_path / "s.csv").write_text("block,trip_id,start_place,end_place,start_time,end_time\n"
                                    "B1,R1-0700,RS01,RS04,07:00,07:22\n"
                                    "B1,R1-0730,RS02,RS04,07:30,07:20\n")
    r = velora("validate", tmp_path / "s.csv", "--gtfs", SAMPLE_FEED, "--format", "text")
    assert r.returncode == 1
    assert f"{tmp_path / 's.csv'}:3: error E200 [BusinessRule] Row ends at 07:20 before it starts at 07:30" in r.stdout
    lenient = velora("validate", tmp_path / "s.csv", "--gtfs", SAMPLE_FEED, "--config", "lenient")
    assert "Row ends at" not in lenient.stdout


@pytest.mark.parametrize("output", ["g.zip", "g"])
def test_ctrl_c_exits_130_with_the_old_output_or_0_with_the_new(tmp_path, output):
    docs = [located(i) for i in range(10)]
    # A download big enough that the conversion and the write take a while; Ctrl-C at points
    # spread over them: an interrupted run leaves the old output, a finished one the new.
    (tmp_path / "dl.zip").write_bytes(zip_bytes([(f"d{i}.xml", docs[i % 10]) for i in range(1500)]))
    out = tmp_path / output
    if output.endswith(".zip"):
        out.write_bytes(b"old")
    else:
        out.mkdir()
        (out / "stops.txt").write_text("old")
    snapshot = (lambda: out.read_bytes()) if output.endswith(".zip") else (lambda: sorted(
        (p.name, p.read_bytes()) for p in out.iterdir()))
    old = snapshot()
    for delay in (0.15, 0.25, 0.35, 0.45, 0.55, 0.7, 0.9, 1.2):
        proc = subprocess.Popen([sys.executable, "-m", "velora_parser", "convert", str(tmp_path / "dl.zip"), "-o",
                                 str(out), "-q"], stderr=subprocess.PIPE, text=True)
        try:
            proc.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            proc.send_signal(2)  # SIGINT, as Ctrl-C sends
        _, err = proc.communicate(timeout=120)
        if proc.returncode == -2:
            # Stopped while Python started, before the command ran: killed by the signal, which a
            # shell reports as 130 too.
            assert snapshot() == old
        elif proc.returncode == 130:
            assert snapshot() == old and err == "velora convert: interrupted\n"
        else:
            assert proc.returncode == 0 and snapshot() != old, err
        assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["dl.zip", output])
        if proc.returncode == 0:
            break
