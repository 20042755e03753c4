"""Whole TXC downloads converted by TxcToGtfsConverter.convert_files: files, folders and ZIP
archives (ZIPs inside them too) parsed on several threads and converted in source order."""

import io
import os
import threading
import time
import zipfile
from pathlib import Path

import pytest

from velora_parser import ConversionOptions, TxcDocument, TxcToGtfsConverter

SAMPLE = (Path(__file__).parent / "fixtures" / "sample_txc.xml").read_bytes()


def variant(i: int) -> bytes:
    """The sample with its own stops and service: documents that differ, so order shows."""
    return SAMPLE.replace(b"9990KV", b"9990K%d" % i).replace(b"KV_K1", b"KV_K%d" % i)


# A journey whose pattern is missing: the conversion warns about it.
def with_warning(i: int) -> bytes:
    return variant(i).replace(b"<JourneyPatternRef>JP1</JourneyPatternRef>",
                              b"<JourneyPatternRef>NO_SUCH_JP</JourneyPatternRef>", 1)


def zip_bytes(members) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def tables(feed) -> dict:
    """The files of a feed's ZIP by name: the archive's own time stamps left out."""
    with zipfile.ZipFile(io.BytesIO(feed.to_bytes())) as z:
        return {name: z.read(name) for name in z.namelist()}


def batch_tables(datas, options=None) -> dict:
    """The files of the feed one batch makes of the documents (compare with `tables`, since
    archives written a second apart differ in their time stamps)."""
    docs = [TxcDocument.from_bytes(d) for d in datas]
    return tables(TxcToGtfsConverter(options).convert_batch(docs).feed)


@pytest.fixture
def tree(tmp_path):
    """A folder whose sorted walk differs from creation order, with a file that is not *.xml."""
    for rel, i in [("b/z.xml", 3), ("a.XML", 1), ("b/a/y.xml", 2), ("c.xml", 4)]:
        path = tmp_path / "tree" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(variant(i))
    (tmp_path / "tree" / "notes.txt").write_text("not TXC")
    return tmp_path / "tree"


def test_folder_walked_in_sorted_order_like_convert_batch_of_the_same_files(tree):
    files = sorted(str(p) for p in tree.rglob("*") if p.suffix.lower() == ".xml")
    assert [os.path.relpath(f, tree) for f in files] == ["a.XML", "b/a/y.xml", "b/z.xml", "c.xml"]
    docs = [TxcDocument.from_path(f) for f in files]
    expected = TxcToGtfsConverter().convert_batch(docs)
    result = TxcToGtfsConverter().convert_files(tree)
    assert tables(result.feed) == tables(expected.feed)
    assert result.warnings == expected.warnings
    assert result.failures == []


def test_zip_members_in_archive_order_and_zips_inside_zips(tmp_path):
    inner = zip_bytes([("deep/c.xml", variant(3)), ("d.xml", variant(4))])
    outer = zip_bytes([("b.xml", variant(2)), ("inner.zip", inner), ("readme.txt", b"hi"),
                       ("a.xml", variant(1)), ("__MACOSX/._a.xml", b"\0\5\26\7")])
    (tmp_path / "dl.zip").write_bytes(outer)
    result = TxcToGtfsConverter().convert_files([str(tmp_path / "dl.zip")])
    assert result.failures == []
    assert tables(result.feed) == batch_tables([variant(i) for i in (2, 3, 4, 1)])


def test_sources_in_the_order_given_and_path_forms(tmp_path, tree):
    (tmp_path / "one.xml").write_bytes(variant(9))
    (tmp_path / "dl.zip").write_bytes(zip_bytes([("x.xml", variant(8))]))
    sources = [Path(tmp_path / "dl.zip"), os.fsencode(tmp_path / "one.xml"), str(tree / "c.xml")]
    result = TxcToGtfsConverter().convert_files(sources)
    assert tables(result.feed) == batch_tables([variant(8), variant(9), variant(4)])
    # One path alone is a source too.
    assert tables(TxcToGtfsConverter().convert_files(tmp_path / "one.xml").feed) == batch_tables([variant(9)])


def test_result_is_the_same_whatever_the_number_of_threads(tmp_path):
    # Sizes differ (some documents repeat the sample's journeys), so parses finish out of order.
    members = [(f"f{i:03}.xml", variant(i) if i % 7 else with_warning(i)) for i in range(60)]
    (tmp_path / "many.zip").write_bytes(zip_bytes(members))
    options = ConversionOptions(include_shapes=True)
    results = [TxcToGtfsConverter(options).convert_files(tmp_path / "many.zip", jobs=jobs) for jobs in (1, 2, 5)]
    first = results[0]
    assert tables(first.feed) == batch_tables([m[1] for m in members], options)
    for r in results[1:]:
        assert tables(r.feed) == tables(first.feed)
        assert r.warning_details == first.warning_details


def sharing(i: int) -> bytes:
    """A document that shares with the ones before it: the sample's four stops (three of them
    without a position), services S0-S2 in turn (so their routes repeat), a line some documents
    define and others only refer to, a journey of a service defined two documents earlier, and
    blocks, overlapping in some documents."""
    data = (SAMPLE.replace(b"KV_K1_L1", b"L_%d" % (i % 3)).replace(b"KV_K1", b"S%d" % (i % 3))
            .replace(b"</OperatorRef>", b"</OperatorRef><BlockRef>B</BlockRef>"))
    if i % 4 == 1:
        data = data.replace(b"S%d_L2" % (i % 3), b"SHARED_LINE")
    elif i % 4 == 3:
        data = data.replace(b"<Line id=\"S%d_L2\">" % (i % 3), b"<Line id=\"OWN_%d\">" % i)
        data = data.replace(b"<LineRef>S%d_L2</LineRef>" % (i % 3),
                            b"<LineRef>SHARED_LINE</LineRef>")
    if i % 5 == 4:
        data = data.replace(b"<ServiceRef>S%d</ServiceRef>\n      <LineRef>L_%d</LineRef>\n      "
                            b"<JourneyPatternRef>JP1</JourneyPatternRef>\n      <DepartureTime>17:45"
                            % (i % 3, i % 3),
                            b"<ServiceRef>S%d</ServiceRef>\n      <LineRef>L_%d</LineRef>\n      "
                            b"<JourneyPatternRef>JP1</JourneyPatternRef>\n      <DepartureTime>17:45"
                            % ((i + 1) % 3, i % 3))
    if i % 2:
        data = data.replace(b"08:30:00", b"07:05:00")  # inside the 07:00 journey: the block overlaps
    if i % 6 == 5:  # a warning in every mode
        data = data.replace(b"<JourneyPatternRef>JP2</", b"<JourneyPatternRef>NO_JP</")
    # A track on two links in most documents: the full conversion's shapes are numbered across
    # documents too.
    track = b"<Track><Mapping>" + b"".join(
        b"<Location><Longitude>-1.%d</Longitude><Latitude>52.%d</Latitude></Location>" % (i + k, k)
        for k in range(1, 4)) + b"</Mapping></Track>"
    if i % 3:
        for link in (b"RL1", b"RL3"):
            opening = b"<RouteLink id=\"%s\">" % link
            data = data.replace(opening, opening + track)
    return data.replace(b"9990KV00003", b"9990KV9%04d" % i)


@pytest.mark.parametrize("fidelity", ["basic", "full"])
@pytest.mark.parametrize("shapes", [False, True])
@pytest.mark.parametrize("locations", [False, True])
def test_documents_sharing_stops_routes_and_services_convert_like_convert_batch(
        tmp_path, fidelity, shapes, locations):
    # Each document is converted on its own and renumbered into the feed: the stops and routes
    # an earlier document gave, the lines and services only an earlier one defines, the ids
    # counted across documents and the warnings of stops left out must all come out as
    # convert_batch has them.
    folder = tmp_path / "dl"
    folder.mkdir()
    paths = [folder / f"f{i:03}.xml" for i in range(24)]
    for i, path in enumerate(paths):
        path.write_bytes(sharing(i))
    stops = None
    if locations:
        stops = tmp_path / "naptan.csv"
        stops.write_text("ATCOCode,CommonName,Latitude,Longitude\n9990KV00001,,51.5,-1.5\n")
    options = ConversionOptions(fidelity=fidelity, include_shapes=shapes,
                                stop_locations=stops and str(stops))
    documents = [TxcDocument.from_path(str(p)) for p in paths]
    expected = TxcToGtfsConverter(options).convert_batch(documents)
    assert expected.warnings and expected.stats.trips_converted > 3 * len(paths)
    assert (expected.stats.shapes_generated > 0) == (shapes and fidelity == "full")
    for jobs in (1, 2, 3):
        result = TxcToGtfsConverter(options).convert_files(folder, jobs=jobs)
        assert tables(result.feed) == tables(expected.feed)
        assert [d[1:] for d in result.warning_details] == [d[1:] for d in expected.warning_details]


def test_warnings_name_the_document_they_came_from(tmp_path):
    (tmp_path / "dl.zip").write_bytes(zip_bytes([("ok.xml", variant(1)), ("sub/bad_jp.xml", with_warning(2))]))
    result = TxcToGtfsConverter().convert_files(tmp_path / "dl.zip")
    assert result.warnings
    assert len(result.warning_details) == len(result.warnings)
    sources = {source for source, _, _ in result.warning_details}
    assert sources == {f"{tmp_path / 'dl.zip'}/sub/bad_jp.xml"}
    assert [m for _, _, m in result.warning_details] == result.warnings
    assert all(code == "MISSING_JP" for _, code, _ in result.warning_details)
    # A result of convert_batch names no document.
    batch = TxcToGtfsConverter().convert_batch([TxcDocument.from_bytes(with_warning(2))])
    assert {source for source, _, _ in batch.warning_details} == {None}
    assert batch.failures == []


@pytest.mark.parametrize("name, content, failed_name, message", [
    ("truncated.xml", b"<TransXChange><Operators", "truncated.xml", "XML parsing error"),
    ("broken.zip", b"PK\3\4 not really a zip", "broken.zip", "invalid Zip archive"),
    ("dl.zip", zip_bytes([("inner.zip", b"garbage")]), "dl.zip/inner.zip", "not a ZIP archive"),
    ("named.zip", b"<TransXChange><Operators/></TransXChange>", "named.zip", "not a ZIP archive"),
    ("dl.zip", zip_bytes([("bad.xml", b"<a><b></a>")]), "dl.zip/bad.xml", "XML parsing error"),
])
def test_unreadable_source_is_named_and_skipped(tmp_path, name, content, failed_name, message):
    (tmp_path / "good1.xml").write_bytes(variant(1))
    (tmp_path / name).write_bytes(content)
    (tmp_path / "good2.xml").write_bytes(variant(2))
    sources = [str(tmp_path / n) for n in ("good1.xml", name, "good2.xml")]
    result = TxcToGtfsConverter().convert_files(sources, jobs=2)
    assert [(os.path.relpath(n, tmp_path), m.split(":")[0]) for n, m in result.failures] == [(failed_name, message)]
    assert tables(result.feed) == batch_tables([variant(1), variant(2)])


def test_zip_member_with_a_bad_checksum_is_a_failure(tmp_path):
    data = bytearray(zip_bytes([("a.xml", variant(1)), ("b.xml", variant(2))]))
    # Flip one byte of b.xml's compressed data (it follows its local header and name).
    start = data.index(b"b.xml") + len(b"b.xml") + 10
    data[start] ^= 0xFF
    (tmp_path / "dl.zip").write_bytes(bytes(data))
    result = TxcToGtfsConverter().convert_files(tmp_path / "dl.zip")
    assert [n for n, _ in result.failures] == [f"{tmp_path / 'dl.zip'}/b.xml"]
    assert tables(result.feed) == batch_tables([variant(1)])


def test_zip_inside_itself_stops_at_a_depth(tmp_path):
    data = zip_bytes([("a.xml", variant(1))])
    for _ in range(10):
        data = zip_bytes([("z.zip", data)])
    (tmp_path / "deep.zip").write_bytes(data)
    result = TxcToGtfsConverter().convert_files(tmp_path / "deep.zip")
    [(name, message)] = result.failures
    assert "nested more than 8 deep" in message
    assert name.endswith("/z.zip" * 9)


def test_missing_source_raises_before_any_work(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        TxcToGtfsConverter().convert_files([str(tmp_path / "missing.zip")])
    assert e.value.filename == str(tmp_path / "missing.zip")


@pytest.mark.parametrize("kwargs, error, text", [
    ({"sources": 5}, TypeError, "sources"),
    ({"sources": ["a.xml", 5]}, TypeError, "item 1"),
    ({"sources": [], "jobs": 0}, ValueError, "jobs must be between 1 and 1024"),
    ({"sources": [], "progress": "not callable"}, TypeError, "progress"),
    ({"sources": ["a\0b"]}, ValueError, "NUL"),
])
def test_argument_errors(kwargs, error, text):
    with pytest.raises(error, match=text):
        TxcToGtfsConverter().convert_files(**kwargs)


def test_no_sources_give_an_empty_feed():
    result = TxcToGtfsConverter().convert_files([])
    assert result.stats.trips_converted == 0 and result.failures == []


def test_progress_counts_files_and_bytes_up_to_the_totals(tmp_path):
    members = [(f"f{i}.xml", variant(i)) for i in range(20)]
    (tmp_path / "dl.zip").write_bytes(zip_bytes(members))
    calls = []
    TxcToGtfsConverter().convert_files(tmp_path / "dl.zip", progress=lambda *a: calls.append(a))
    total_bytes = sum(len(d) for _, d in members)
    assert calls[-1] == (20, 20, total_bytes, total_bytes)
    assert all(a <= b for a, b in zip(calls, calls[1:]))


def test_exception_in_progress_stops_the_run_and_propagates(tmp_path):
    (tmp_path / "dl.zip").write_bytes(zip_bytes([(f"f{i}.xml", variant(i)) for i in range(200)]))
    calls = []

    def progress(*args):
        calls.append(args)
        raise KeyError("stop")

    started = time.monotonic()
    with pytest.raises(KeyError, match="stop"):
        TxcToGtfsConverter().convert_files(tmp_path / "dl.zip", jobs=2, progress=progress)
    assert len(calls) == 1 and time.monotonic() - started < 10
    # Nothing was left behind: the next run converts everything.
    per_document = TxcToGtfsConverter().convert(TxcDocument.from_bytes(variant(0))).stats.trips_converted
    assert TxcToGtfsConverter().convert_files(tmp_path / "dl.zip", jobs=2).stats.trips_converted == 200 * per_document


def test_progress_is_called_at_least_twice_a_second_on_a_long_run(tmp_path):
    (tmp_path / "dl.zip").write_bytes(zip_bytes([(f"f{i}.xml", variant(i)) for i in range(300)]))
    stamps = []
    TxcToGtfsConverter().convert_files(tmp_path / "dl.zip", jobs=1,
                                       progress=lambda *a: (stamps.append(time.monotonic()), time.sleep(0.01)))
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    assert max(gaps, default=0) < 0.5


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
@pytest.mark.parametrize("jobs", [1, 3])
def test_jobs_counts_the_calling_thread(tmp_path, jobs):
    # The calling thread is one of the jobs: jobs=1 starts no thread, jobs=3 two at the most (a
    # worker ends once nothing is left to take). A Python thread counts the process's threads
    # while the run has the interpreter lock released.
    (tmp_path / "dl.zip").write_bytes(zip_bytes([(f"f{i}.xml", variant(i)) for i in range(200)]))
    threads = lambda: len(os.listdir("/proc/self/task"))
    done, seen = threading.Event(), []

    def count():
        while not done.is_set():
            seen.append(threads())
            time.sleep(0.0005)

    counter = threading.Thread(target=count)
    counter.start()
    before = threads()
    TxcToGtfsConverter().convert_files(tmp_path / "dl.zip", jobs=jobs)
    done.set()
    counter.join()
    assert max(seen) - before <= jobs - 1
    if jobs == 1:
        assert set(seen) == {before}


def with_bad_names(members, bad_crc=()) -> bytes:
    """A ZIP whose member names hold "é" (so flagged UTF-8) turned into bytes that are not UTF-8
    (\xff\xfe, the same length); the members named in `bad_crc` get a wrong checksum, so that
    their data fails once read."""
    import struct
    import zlib

    data = zip_bytes(members)
    for name, content in members:
        if name in bad_crc:
            crc = struct.pack("<I", zlib.crc32(content))
            data = data.replace(crc, struct.pack("<I", zlib.crc32(content) ^ 1))
    return data.replace("é".encode(), b"\xff\xfe")


def test_names_and_messages_that_are_not_utf8_read_with_replacement_characters(tmp_path):
    bad_xml = b"<TransXChange><Services></TransXChange>"
    members = [("good.xml", variant(1)), ("caf\u00e9_crc.xml", variant(2)), ("caf\u00e9_xml.xml", bad_xml),
               ("caf\u00e9_warns.xml", with_warning(3))]
    (tmp_path / "dl.zip").write_bytes(with_bad_names(members, bad_crc={"caf\u00e9_crc.xml"}))
    result = TxcToGtfsConverter().convert_files([str(tmp_path / "dl.zip")])
    dl = str(tmp_path / "dl.zip")
    assert [(n[len(dl):], m.split(":")[0]) for n, m in result.failures] == [
        ("/caf\ufffd\ufffd_crc.xml", "invalid Zip archive"), ("/caf\ufffd\ufffd_xml.xml", "XML parsing error")]
    # The message quoting the name decodes it the same way.
    assert "caf\ufffd\ufffd_crc.xml" in result.failures[0][1]
    assert {s[len(dl):] for s, _, _ in result.warning_details} == {"/caf\ufffd\ufffd_warns.xml"}
    assert tables(result.feed) == batch_tables([variant(1), with_warning(3)])
