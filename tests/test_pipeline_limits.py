"""TxcToGtfsConverter.convert_files on what a download may hold besides good documents: members
that inflate to far more than they take (ZIP bombs, whatever the compression method), folders
that cannot all be read, links to nothing and sources given twice."""

import bz2
import io
import json
import lzma
import os
import struct
import subprocess
import sys
import textwrap
import zipfile
import zlib
from pathlib import Path

import pytest

from velora_parser import TxcToGtfsConverter

from test_pipeline import batch_tables, tables, variant, zip_bytes

# The address space a bomb's conversion runs in: the interpreter, the engine and its threads fit
# many times over, the bomb's inflated bytes do not.
MEMORY_LIMIT = 320 << 20
BOMB_SIZE = 400 << 20


def raw_zip(members) -> bytes:
    """A ZIP of (name, method, compressed bytes, crc, uncompressed size) members, as given."""
    out, central = bytearray(), bytearray()
    for name, method, data, crc, size in members:
        n = name.encode()
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc,
                               len(data), size, len(n), 0, 0, 0, 0, 0, len(out)) + n
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, len(data), size,
                           len(n), 0) + n + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(out), 0)
    return bytes(out + central + end)


def repeated(head: bytes, byte: bytes, size: int):
    """`head` then `byte` repeated to about `size` bytes, in pieces of a million `byte`s: the
    piece, their count, the CRC-32 and the size."""
    piece = byte * (1 << 20)
    crc = zlib.crc32(head)
    pieces = (size - len(head)) // len(piece)
    for _ in range(pieces):
        crc = zlib.crc32(piece, crc)
    return piece, pieces, crc, len(head) + pieces * len(piece)


def deflated(head: bytes, byte: bytes, size: int):
    # After a full flush the compressor starts afresh: identical pieces compress identically, so
    # one compressed piece repeated is the stream of all of them.
    piece, pieces, crc, size = repeated(head, byte, size)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(head + piece) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    return 8, first + again * (pieces - 1) + c.flush(), crc, size


def zstd_rle(head: bytes, byte: bytes, size: int):
    # A Zstandard frame by hand: a raw block for the head, then run-length blocks of 128 KiB.
    piece, pieces, crc, size = repeated(head, byte, size)
    frame = bytearray(struct.pack("<IBB", 0xFD2FB528, 0x00, 0x38))  # 128 KiB window
    frame += (len(head) << 3 | 0 << 1).to_bytes(3, "little") + head
    blocks = pieces * 8
    for i in range(blocks):
        frame += ((128 << 10) << 3 | 1 << 1 | (i == blocks - 1)).to_bytes(3, "little") + byte
    return 93, bytes(frame), crc, size


def library(method: int, compress):
    def make(head: bytes, byte: bytes, size: int):
        piece, pieces, crc, size = repeated(head, byte, size)
        c = compress()
        data = c.compress(head) + b"".join(c.compress(piece) for _ in range(pieces)) + c.flush()
        return method, data, crc, size
    return make


def lzma_member():
    # ZIP's LZMA: version 9.20, the size of the properties, the properties, then raw LZMA data.
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 0}]
    props = lzma._encode_filter_properties(filters[0])

    class Compressor:
        def __init__(self):
            self.c = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=filters)
            self.head = struct.pack("<BBH", 9, 20, len(props)) + props

        def compress(self, data):
            out, self.head = self.head + self.c.compress(data), b""
            return out

        def flush(self):
            return self.c.flush()
    return Compressor


METHODS = {
    "deflate": deflated,
    "zstd": zstd_rle,
    "lzma": library(14, lzma_member()),
    "bzip2": library(12, lambda: bz2.BZ2Compressor(9)),
}

RUN = textwrap.dedent("""
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[1]), int(sys.argv[1])))
    from velora_parser import TxcToGtfsConverter
    r = TxcToGtfsConverter().convert_files(sys.argv[2], jobs=2)
    print(json.dumps({"converted": len(r.feed.trips), "failures": r.failures}))
""")


def convert_limited(path: Path) -> dict:
    """convert_files of `path` in a process of its own, under the memory limit."""
    if os.environ.get("VELORA_SANITIZE") == "1":
        # AddressSanitizer reserves terabytes of address space for its shadow memory at start.
        pytest.skip("an address-space limit cannot hold a process under AddressSanitizer")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", RUN, str(MEMORY_LIMIT), str(path)], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


GOOD_TRIPS = len(TxcToGtfsConverter().convert_files(
    Path(__file__).parent / "fixtures" / "sample_txc.xml").feed.trips)


# What a bomb inflates to, and what its member then is: a failure whose message says why, or a
# document (the parser goes through it as it inflates, holding none of it).
@pytest.mark.parametrize("method, head, byte, failure", [
    ("deflate", b"", b"\0", "XML parsing error"),
    ("zstd", b"", b"\0", "XML parsing error"),
    ("lzma", b"", b"\0", "XML parsing error"),
    ("bzip2", b"", b"\0", "XML parsing error"),
    ("deflate", b"<TransXChange>", b" ", "XML parsing error: no element found"),
    ("deflate", b"<TransXChange><Note>", b"x", "longer than 16 MiB"),
    ("zstd", b"<TransXChange><Note>", b"x", "longer than 16 MiB"),
    ("deflate", b"<TransXChange>", b"<a>", "nested more than 4096 deep"),
    ("deflate", b"<TransXChange>", b"<!---->", "XML parsing error: no element found"),
])
def test_member_bomb_is_parsed_as_it_inflates(tmp_path, method, head, byte, failure):
    kind, data, crc, size = METHODS[method](head, byte, BOMB_SIZE)
    path = tmp_path / "bomb.zip"
    path.write_bytes(raw_zip([("a_good.xml", 0, variant(1), zlib.crc32(variant(1)), len(variant(1))),
                              ("bomb.xml", kind, data, crc, size)]))
    result = convert_limited(path)
    assert result["converted"] == GOOD_TRIPS
    [(name, message)] = result["failures"]
    assert name == f"{path}/bomb.xml"
    assert failure in message


def test_zip_bomb_inside_a_zip_goes_through_a_temporary_file(tmp_path):
    # The inner archive: a good document and a member of zeros, stored; the whole deflated into
    # the outer one, so that only inflating shows its size.
    _, piece_count, _, _ = repeated(b"", b"\0", BOMB_SIZE)
    zeros_crc = 0
    piece = b"\0" * (1 << 20)
    for _ in range(piece_count):
        zeros_crc = zlib.crc32(piece, zeros_crc)
    good = variant(2)
    local_good = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(good), len(good),
                             len(good), 8, 0) + b"good.xml" + good
    local_zeros = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zeros_crc, piece_count << 20,
                              piece_count << 20, 9, 0) + b"zeros.xml"
    zeros_at = len(local_good)
    central = (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, zlib.crc32(good),
                           len(good), len(good), 8, 0, 0, 0, 0, 0, 0) + b"good.xml"
               + struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, zeros_crc,
                             piece_count << 20, piece_count << 20, 9, 0, 0, 0, 0, 0, zeros_at) + b"zeros.xml")
    central_at = len(local_good) + len(local_zeros) + (piece_count << 20)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), central_at, 0)
    # Deflated piece by piece, the zeros by the full-flush trick.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [c.compress(local_good + local_zeros), c.flush(zlib.Z_FULL_FLUSH)]
    crc = zlib.crc32(local_good + local_zeros)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    out += [again] * piece_count
    for _ in range(piece_count):
        crc = zlib.crc32(piece, crc)
    out.append(c.compress(central + end) + c.flush())
    crc = zlib.crc32(central + end, crc)
    size = central_at + len(central) + len(end)
    path = tmp_path / "outer.zip"
    path.write_bytes(raw_zip([("inner.zip", 8, b"".join(out), crc, size)]))
    result = convert_limited(path)
    assert result["converted"] == GOOD_TRIPS
    [(name, message)] = result["failures"]
    assert name == f"{path}/inner.zip/zeros.xml"
    assert "XML parsing error" in message


# Past the size from which a member is parsed as it inflates (1 MiB): texts and markup split
# anywhere by the reads, and the same feed as the document parsed whole.
@pytest.mark.parametrize("padding", [
    lambda: b"<StopPoints>" + b"<!-- a comment -->\n" * 1_000_000,
    lambda: b"<StopPoints>" + b" " * (17 << 20),
    lambda: b"<StopPoints><Note>" + b"x&amp;" * (3 << 20) + b"</Note>",
])
def test_large_members_convert_as_they_inflate(tmp_path, padding):
    data = variant(1).replace(b"<StopPoints>", padding(), 1)
    (tmp_path / "dl.zip").write_bytes(zip_bytes([("a.xml", data), ("b.xml", variant(2))]))
    result = TxcToGtfsConverter().convert_files(tmp_path / "dl.zip")
    assert result.failures == []
    assert tables(result.feed) == batch_tables([data, variant(2)])


# A member parsed as it inflates whose bytes were changed on the way: the fault of the archive
# is what is reported, also when the changed text fails to parse first.
@pytest.mark.parametrize("old, new", [
    (b"<!-- padding -->", b"<!-- paddinG -->"),   # still XML: the checksum tells
    (b"<StopPoints>", b"<StopPoints<"),            # malformed early: the checksum still tells
])
def test_corrupt_member_parsed_as_it_inflates_is_a_zip_failure(tmp_path, old, new):
    data = variant(1).replace(b"<StopPoints>", b"<StopPoints>" + b"<!-- padding -->\n" * 100_000, 1)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("a.xml", data)
        z.writestr("b.xml", variant(2))
    (tmp_path / "dl.zip").write_bytes(out.getvalue().replace(old, new, 1))
    result = TxcToGtfsConverter().convert_files(tmp_path / "dl.zip")
    [(name, message)] = result.failures
    assert name.endswith("dl.zip/a.xml")
    assert "CRC-32 mismatch" in message
    assert tables(result.feed) == batch_tables([variant(2)])


def too_long_path(folder: Path) -> str:
    """A subfolder whose path is longer than the system takes (each name is fine)."""
    fd = os.open(folder, os.O_RDONLY)
    path = str(folder)
    try:
        while len(path) <= 4200:
            name = "d" * 250
            os.mkdir(name, dir_fd=fd)
            fd2 = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd, path = fd2, f"{path}/{name}"
    finally:
        os.close(fd)
    return path[:path.index("/" + "d" * 250) + 251]


def locked(folder: Path) -> str:
    if os.geteuid() == 0:
        pytest.skip("permissions do not keep root out")
    folder.chmod(0)
    return str(folder)


def dangling_link(folder: Path) -> str:
    (folder / "gone.xml").symlink_to(folder / "missing.xml")
    return str(folder / "gone.xml")


@pytest.mark.parametrize("spoil, reason", [
    (too_long_path, "File name too long"),
    (locked, "Permission denied"),
    (dangling_link, "broken symbolic link"),
])
def test_folder_walk_names_what_it_cannot_read_and_goes_on(tmp_path, spoil, reason):
    root = tmp_path / "dl"
    for i in range(5):
        (root / f"sub{i}").mkdir(parents=True)
        (root / f"sub{i}" / "doc.xml").write_bytes(variant(i))
    bad = spoil(root / "sub2")
    (root / "notes.txt").symlink_to(root / "gone.txt")  # never read, so no loss
    try:
        result = TxcToGtfsConverter().convert_files(root, jobs=2)
    finally:
        (root / "sub2").chmod(0o755)
    [(name, message)] = result.failures
    assert name.startswith(bad)
    assert reason in message
    readable = [variant(i) for i in range(5) if i != 2 or spoil is not locked]
    assert tables(result.feed) == batch_tables(readable)


@pytest.mark.parametrize("sources", [
    lambda d: [d / "src" / "a.xml", d / "src" / "a.xml"],
    lambda d: [d / "src" / "a.xml", d / "link.xml"],
    lambda d: [d / "src" / "a.xml", d / "sub" / ".." / "src" / "a.xml"],
    lambda d: [d / "src", d / "src" / "a.xml"],
    lambda d: [d / "src", d / "sub" / ".." / "src"],
    lambda d: [d / "dl.zip", d / "dl.zip"],
])
def test_a_source_given_twice_is_read_once_with_a_warning(tmp_path, sources):
    (tmp_path / "sub").mkdir()
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.xml").write_bytes(variant(1))
    (tmp_path / "link.xml").symlink_to(tmp_path / "src" / "a.xml")
    (tmp_path / "dl.zip").write_bytes(zip_bytes([("b.xml", variant(2))]))
    given = sources(tmp_path)
    result = TxcToGtfsConverter().convert_files(given)
    assert result.failures == []
    expected = [variant(1)] if given[0].name != "dl.zip" else [variant(2)]
    assert tables(result.feed) == batch_tables(expected)
    duplicates = [d for d in result.warning_details if d[1] == "DUPLICATE_SOURCE"]
    assert len(duplicates) == 1
    assert "read once" in duplicates[0][2]
