"""ZIP layer benchmark: reading feed archives per compression method, and writing them.

Reading: `GtfsFeed.from_bytes` on the same synthetic feed stored with each method; the time over
the Stored archive is what decompression and CRC checking cost. Python's zipfile reading every
entry of the same archive is the peer. Writing: `GtfsFeed.to_bytes` against zipfile compressing the
same CSV files (written by `to_path`) with Deflate level 6.

    PYTHONPATH=build-dev/pkg python bench/bench_zip.py [stop_times rows, default 1000000]
"""

import io
import lzma
import os
import struct
import sys
import tempfile
import time
import zipfile
import zlib

from velora_parser import GtfsFeed


def synthetic_feed(rows):
    stops = 5000
    trips = rows // 40
    files = {
        "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Metro Buses,https://metro.example,Europe/London\n",
        "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
        + "".join(f"ST{i:06d},Stop {i} Road,{51 + i / 1e4:.6f},{-1 - i / 1e4:.6f}\n" for i in range(stops)),
        "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
        + "".join(f"R{i},A1,{i},Route {i},3\n" for i in range(200)),
        "trips.txt": "route_id,service_id,trip_id,trip_headsign\n"
        + "".join(f"R{t % 200},WD,TRIP{t:07d},Town Centre\n" for t in range(trips)),
    }
    lines = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"]
    for t in range(trips):
        start = 5 * 3600 + (t * 37) % (18 * 3600)
        for s in range(40):
            secs = start + s * 90
            hms = f"{secs // 3600:02d}:{secs // 60 % 60:02d}:{secs % 60:02d}"
            lines.append(f"TRIP{t:07d},{hms},{hms},ST{(t * 7 + s * 13) % stops:06d},{s + 1}\n")
    files["stop_times.txt"] = "".join(lines)
    return {name: text.encode() for name, text in files.items()}


def zipfile_archive(files, method, level=None):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method, compresslevel=level) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def xz_archive(files):
    out, directory = bytearray(), bytearray()
    for name, data in files.items():
        payload, offset, encoded = lzma.compress(data, format=lzma.FORMAT_XZ, preset=6), len(out), name.encode()
        head = struct.pack("<HHHHHIIIHH", 63, 0, 95, 0, 0x21, zlib.crc32(data), len(payload), len(data),
                           len(encoded), 0)
        out += b"PK\x03\x04" + head + encoded + payload
        directory += b"PK\x01\x02" + struct.pack("<H", 63) + head + struct.pack("<HHHII", 0, 0, 0, 0, offset) + encoded
    end = struct.pack("<HHHHIIH", 0, 0, len(files), len(files), len(directory), len(out), 0)
    return bytes(out + directory + b"PK\x05\x06" + end)


def best_of(fn, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def read_all_zipfile(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if info.compress_type == 95:  # zipfile has no XZ: Python's lzma on the same bytes
                raw = data[info.header_offset :]
                start = 30 + sum(struct.unpack_from("<HH", raw, 26))
                zlib.crc32(lzma.decompress(raw[start : start + info.compress_size]))
            else:
                z.read(info)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    files = synthetic_feed(rows)
    csv_bytes = sum(len(d) for d in files.values())
    print(f"feed: {rows} stop times, {csv_bytes / 1e6:.1f} MB of CSV")

    archives = {
        "stored": zipfile_archive(files, zipfile.ZIP_STORED),
        "deflate": zipfile_archive(files, zipfile.ZIP_DEFLATED, 6),
        "bzip2": zipfile_archive(files, zipfile.ZIP_BZIP2, 9),
        "lzma": zipfile_archive(files, zipfile.ZIP_LZMA),
        "xz": xz_archive(files),
    }
    base = best_of(lambda: GtfsFeed.from_bytes(archives["stored"]))
    print(f"\n{'method':8} {'size MB':>8} {'from_bytes s':>13} {'decode s':>9} {'decode MB/s':>12} "
          f"{'zipfile s':>10} {'ratio':>6}")
    for method, data in archives.items():
        ours = base if method == "stored" else best_of(lambda: GtfsFeed.from_bytes(data))
        decode = max(ours - base, 1e-9)
        peer = best_of(lambda: read_all_zipfile(data))
        rate = "" if method == "stored" else f"{csv_bytes / decode / 1e6:12.0f}"
        ratio = "" if method == "stored" else f"{peer / decode:6.1f}"
        print(f"{method:8} {len(data) / 1e6:8.1f} {ours:13.3f} {'' if method == 'stored' else f'{decode:9.3f}':>9} "
              f"{rate:>12} {peer:10.3f} {ratio:>6}")
    print("decode s = from_bytes time over the Stored archive; ratio = zipfile read time / decode s")

    feed = GtfsFeed.from_bytes(archives["deflate"])
    ours = best_of(feed.to_bytes)
    with tempfile.TemporaryDirectory() as tmp:
        render = best_of(lambda: feed.to_path(tmp))
        texts = {name: open(os.path.join(tmp, name), "rb").read() for name in sorted(os.listdir(tmp))}
    peer = best_of(lambda: zipfile_archive(texts, zipfile.ZIP_DEFLATED, 6))
    ours_size, peer_size = len(feed.to_bytes()), len(zipfile_archive(texts, zipfile.ZIP_DEFLATED, 6))
    print(f"\nwrite: to_bytes {ours:.3f} s ({ours_size / 1e6:.1f} MB); to_path alone {render:.3f} s; "
          f"zipfile Deflate-6 of the same files {peer:.3f} s ({peer_size / 1e6:.1f} MB)")
    print(f"compression share of to_bytes ~{max(ours - render, 0):.3f} s, "
          f"zipfile/ours compression time {peer / max(ours - render, 1e-9):.1f}x")


if __name__ == "__main__":
    main()
