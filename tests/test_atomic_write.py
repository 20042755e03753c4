"""Every writer replaces its target whole or not at all: a write that fails or is killed leaves the
previous file as it was, and no temporary file behind."""

import io
import os
import pathlib
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time
import zipfile

import pytest

from velora_parser._core import CsvDocument, GtfsFeed, JsonDocument, Schedule

# The feed every GTFS writer below writes: stop_times.txt of about 130 KB (about 40 KB deflated:
# its stop ids are hash-like), the rest small.
CALLS = 3000
FEED = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nMetro,https://m.example,Europe/London\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,First,51.5,-0.1\n",
    "routes.txt": "route_id,route_type\nR1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    + "".join(f"T1,08:00:00,08:00:00,{k * 2654435761 % 2**32:08x},{k}\n" for k in range(1, CALLS + 1)),
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20240101,1\n",
}

# Each writer: the code (run in a fresh interpreter, FEED_DIR set) that makes `obj` and the call
# that writes it to TARGET, and whether the target is a directory.
SETUP = {
    "gtfs": "from velora_parser._core import GtfsFeed\nobj = GtfsFeed.from_path(FEED_DIR)",
    "schedule": "from velora_parser._core import Schedule\nobj = Schedule.from_csv_string("
    "'block,trip_id,start_time\\n' + ''.join(f'B{k},T{k},06:00\\n' for k in range(5000)))",
    "csv": "from velora_parser._core import CsvDocument\nobj = CsvDocument.from_string("
    "'a,b\\n' + ''.join(f'{k},text {k}\\n' for k in range(5000)))",
    "json": "from velora_parser._core import JsonDocument\nobj = JsonDocument.from_string("
    "'[' + ','.join(f'{{\"k\": {k}}}' for k in range(5000)) + ']')",
}
WRITERS = {
    "GtfsFeed.to_zip": ("gtfs", "obj.to_zip(TARGET)", False),
    "GtfsFeed.to_path": ("gtfs", "obj.to_path(TARGET)", True),
    "Schedule.to_csv": ("schedule", "obj.to_csv(TARGET)", False),
    "CsvDocument.to_path": ("csv", "obj.to_path(TARGET)", False),
    "JsonDocument.to_path": ("json", "obj.to_path(TARGET)", False),
}


def write_dir(path: pathlib.Path, files: dict) -> pathlib.Path:
    path.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (path / name).write_text(text)
    return path


def child(tmp_path, writer: str, body: str) -> subprocess.Popen:
    kind, call, _ = WRITERS[writer]
    code = (
        f"FEED_DIR = {str(write_dir(tmp_path / 'feed', FEED))!r}\n"
        f"TARGET = {str(tmp_path / 'out' / 'target')!r}\n"
        + SETUP[kind]
        + "\n"
        + textwrap.dedent(body).replace("WRITE", call)
    )
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)


def members(feed) -> dict:
    with zipfile.ZipFile(io.BytesIO(feed.to_bytes())) as z:
        return {n: z.read(n) for n in z.namelist()}


def old_target(tmp_path, writer: str) -> pathlib.Path:
    """The target, holding an older version: a file, or a directory of the feed's file names."""
    out = tmp_path / "out"
    out.mkdir(exist_ok=True)
    target = out / "target"
    if WRITERS[writer][2]:
        write_dir(target, {name: f"old {name}\n" for name in FEED})
    else:
        target.write_text("old content\n")
    return target


def snapshot(target: pathlib.Path) -> dict:
    """Every file under the target's directory with its bytes (a ZIP: its members); a temporary
    file left by a killed writer (hidden, ending in .tmp) as None."""
    out = {}
    for p in sorted(target.parent.rglob("*")):
        if any(part.startswith(".") and part.endswith(".tmp") for part in p.relative_to(target.parent).parts):
            out[str(p.relative_to(target.parent))] = None
        elif p.is_file():
            data = p.read_bytes()
            if data.startswith(b"PK"):
                with zipfile.ZipFile(p) as z:
                    data = {n: z.read(n) for n in z.namelist()}
            out[str(p.relative_to(target.parent))] = data
    return out


@pytest.fixture
def full_file_system(tmp_path):
    """tmp_path/out as a small file system of its own, which the test fills up. Mounting needs
    root and a kernel that lets this process mount; skipped where it cannot."""
    out = tmp_path / "out"
    out.mkdir()
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(out)], capture_output=True
    )
    if mounted.returncode != 0:
        pytest.skip("no small file system can be mounted here")
    yield out
    subprocess.run(["umount", "-l", str(out)], check=False)


# The two ways a write runs out of room: the process's file-size limit (writes past 8 KB fail
# with EFBIG instead of killing the process), and a file system with no space left (ENOSPC).
LIMIT_FILE_SIZE = """
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))"""


@pytest.mark.parametrize("fault", ["file size limit", "full file system"])
@pytest.mark.parametrize("writer", WRITERS)
def test_write_that_runs_out_of_room_keeps_the_old_file(request, tmp_path, writer, fault):
    if fault == "full file system":
        # Room for 8 KiB more: less than each writer's new version needs.
        request.getfixturevalue("full_file_system")
    target = old_target(tmp_path, writer)
    if fault == "full file system":
        space = os.statvfs(target.parent)
        (target.parent / "filler").write_bytes(bytes(space.f_bavail * space.f_frsize - 8192))
    before = snapshot(target)
    proc = child(tmp_path, writer, (LIMIT_FILE_SIZE if fault == "file size limit" else "") + """
        try:
            WRITE
        except OSError as e:
            print("failed:", e)
        else:
            print("written")
    """)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0 and out.startswith("failed:"), out
    after = snapshot(target)
    if WRITERS[writer][2]:
        # Files written before stop_times.txt are new; stop_times.txt itself is the old one.
        assert after["target/stop_times.txt"] == before["target/stop_times.txt"]
        assert after.keys() == before.keys()
    else:
        assert after == before


@pytest.mark.parametrize("writer", WRITERS)
def test_killed_writer_leaves_the_old_file_or_the_new_one(tmp_path, writer):
    # The new version, as the writer makes it when left alone.
    (tmp_path / "out").mkdir()
    done = child(tmp_path, writer, "WRITE")
    assert done.wait(timeout=60) == 0
    new = snapshot(tmp_path / "out" / "target")
    for p in sorted((tmp_path / "out").rglob("*"), reverse=True):
        p.rmdir() if p.is_dir() else p.unlink()
    (tmp_path / "out").rmdir()

    target = old_target(tmp_path, writer)
    old = snapshot(target)
    proc = child(tmp_path, writer, """
        print("ready", flush=True)
        while True:
            WRITE
    """)
    assert proc.stdout.readline() == "ready\n"
    time.sleep(0.15)  # some writes done, one under way
    proc.kill()
    proc.wait()
    # The temporary file of the write under way may stay: hidden, and never under a target's name.
    after = {k: v for k, v in snapshot(target).items() if v is not None}
    assert after.keys() == new.keys()
    for name, data in after.items():
        assert data in (old.get(name), new[name]), name


def test_failed_write_of_a_new_file_leaves_nothing(tmp_path):
    doc = JsonDocument.from_string("[1, 2, 3]")
    with pytest.raises(OSError):
        doc.to_path(str(tmp_path / "missing" / "out.json"))
    with pytest.raises(OSError):
        doc.to_path(str(tmp_path))  # a directory
    assert list(tmp_path.iterdir()) == []


def test_replacement_keeps_permissions_and_symbolic_links(tmp_path):
    real = tmp_path / "real.csv"
    real.write_text("old\n")
    real.chmod(0o640)
    link = tmp_path / "link.csv"
    link.symlink_to(real)
    CsvDocument.from_string("a\n1\n").to_path(str(link))
    assert link.is_symlink() and real.read_text() == "a\n1\n"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.csv", "real.csv"]


def test_a_fifo_is_written_in_place(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    Schedule.from_csv_string("block\nB1\n").to_csv(str(fifo), columns=["block"])
    reader.join(timeout=10)
    assert got == [b"block\nB1\n"]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["pipe"]


def test_to_path_over_an_older_feed_reads_back_as_the_new_one(tmp_path):
    with_all = dict(
        FEED,
        **{
            "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH9,1,2,1\n",
            "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,"
            "start_date,end_date\nWK,1,1,1,1,1,0,0,20240101,20241231\n",
        },
    )
    out = tmp_path / "out"
    GtfsFeed.from_path(str(write_dir(tmp_path / "a", with_all))).to_path(str(out))
    (out / "notes.md").write_text("mine\n")
    without = {k: v for k, v in FEED.items() if k != "calendar_dates.txt"}
    without["calendar.txt"] = with_all["calendar.txt"]
    second = GtfsFeed.from_path(str(write_dir(tmp_path / "b", without)))
    second.to_path(str(out))
    back = GtfsFeed.from_path(str(out))
    assert back.shapes == [] and back.calendar_dates == []
    assert members(back) == members(second)
    # Only the model's files are removed: a file of another kind stays.
    assert (out / "notes.md").read_text() == "mine\n"
    assert not any(p.name.endswith(".tmp") for p in out.iterdir())



def tree(root: pathlib.Path) -> dict:
    """Every entry under `root` by its path: a file's bytes, a link's target, a folder as "dir"."""
    out = {}
    for p in sorted(root.rglob("*")):
        key = str(p.relative_to(root))
        out[key] = os.readlink(p) if p.is_symlink() else "dir" if p.is_dir() else p.read_bytes()
    return out


# An old feed's folder: files a reader takes for the feed (the model's, and others it does not
# model), and the user's own: a README, a folder of notes at two depths, a hidden folder, a link.
OLD_FOLDER = dict(
    FEED,
    **{
        "frequencies.txt": "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,09:00:00,600\n",
        "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,2,GBP,0,0\n",
        "locations.geojson": '{"type": "FeatureCollection", "features": []}',
        "extra.JSON": "{}",
        "README.md": "about this feed\n",
        "notes/plan.txt": "mine\n",
        "notes/deep/more.md": "mine too\n",
        ".git/HEAD": "ref: refs/heads/main\n",
    },
)
USER_ENTRIES = {"README.md", "notes", "notes/plan.txt", "notes/deep", "notes/deep/more.md", ".git", ".git/HEAD",
                "latest"}


def old_folder(path: pathlib.Path) -> pathlib.Path:
    for name, text in OLD_FOLDER.items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        (path / name).write_text(text)
    (path / "latest").symlink_to("notes")
    path.chmod(0o750)
    return path


def test_to_path_over_an_old_folder_keeps_the_users_files_and_drops_the_old_feeds(tmp_path):
    out = old_folder(tmp_path / "out")
    before = tree(out)
    readme_inode = (out / "README.md").stat().st_ino
    new = GtfsFeed.from_path(str(write_dir(tmp_path / "new", {k: v for k, v in FEED.items() if k != "calendar_dates.txt"}
                                           | {"calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,"
                                              "saturday,sunday,start_date,end_date\nWK,1,1,1,1,1,0,0,20240101,20241231\n"})))
    new.to_path(str(out))
    after = tree(out)
    # The user's entries as they were (the README linked, not copied); nothing else of the old folder.
    assert {k: after[k] for k in USER_ENTRIES} == {k: before[k] for k in USER_ENTRIES}
    assert (out / "README.md").stat().st_ino == readme_inode
    feed_files = set(after) - USER_ENTRIES
    assert feed_files == {"agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt"}
    back = GtfsFeed.from_path(str(out))
    assert members(back) == members(new)
    assert stat.S_IMODE(out.stat().st_mode) == 0o750
    assert sorted(p.name for p in tmp_path.iterdir()) == ["new", "out"]  # nothing left beside it


def test_to_path_through_a_link_replaces_the_folder_it_names(tmp_path):
    real = old_folder(tmp_path / "real")
    (tmp_path / "link").symlink_to("real")
    GtfsFeed.from_path(str(write_dir(tmp_path / "new", FEED))).to_path(str(tmp_path / "link") + "/")
    assert (tmp_path / "link").is_symlink()
    assert not (real / "frequencies.txt").exists() and (real / "README.md").exists()


def test_to_path_does_not_replace_a_folder_of_the_users_under_a_feed_files_name(tmp_path):
    out = old_folder(tmp_path / "out")
    (out / "stops.txt").unlink()
    (out / "stops.txt").mkdir()
    before = tree(out)
    with pytest.raises(IsADirectoryError):
        GtfsFeed.from_path(str(write_dir(tmp_path / "new", FEED))).to_path(str(out))
    assert tree(out) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["new", "out"]


# A feed whose writing takes a while (about 20 MB of stop times), for the tests that stop it.
BIG_SETUP = """
import sys, time
from velora_parser import GtfsFeed
d = sys.argv[1]
rows = "".join(f"T{k % 500},08:00:00,08:00:00,S{k % 97},{k}\\n" for k in range({rows}))
open(d + "/stop_times.txt", "w").write("trip_id,arrival_time,departure_time,stop_id,stop_sequence\\n" + rows)
feed = GtfsFeed.from_path(d)
"""


def big_feed_dir(tmp_path) -> pathlib.Path:
    return write_dir(tmp_path / "big", {k: v for k, v in FEED.items() if k != "stop_times.txt"})


def test_to_path_killed_at_any_point_leaves_the_old_folder_or_the_new_one(tmp_path):
    source = big_feed_dir(tmp_path)
    out = tmp_path / "out"
    script = BIG_SETUP.replace("{rows}", "200000") + """
print("ready", flush=True)
start = time.monotonic()
feed.to_path(sys.argv[2])
print(time.monotonic() - start, flush=True)
time.sleep(60)
"""

    def start():
        return subprocess.Popen([sys.executable, "-c", script, str(source), str(out)], stdout=subprocess.PIPE, text=True)

    # The new folder, and how long its writing takes when left alone.
    old_folder(out)
    first = start()
    assert first.stdout.readline() == "ready\n"
    took = float(first.stdout.readline())
    first.kill()
    first.wait()
    new = tree(out)
    old = None
    outcomes = set()
    tries = 12
    for i in range(tries):
        for p in list(tmp_path.iterdir()):
            if p.name.startswith(".vp-") or p.name == "out":
                subprocess.run(["rm", "-rf", str(p)], check=True)
        old_folder(out)
        old = old or tree(out)
        proc = start()
        assert proc.stdout.readline() == "ready\n"
        time.sleep(took * 1.3 * i / tries)  # from before the write to after it
        proc.kill()
        proc.wait()
        now = tree(out)
        assert now in (old, new), f"a mix after {took * 1.3 * i / tries:.3f} s"
        outcomes.add("old" if now == old else "new")
        # What a killed write leaves is hidden beside the folder, never in it.
        assert all(p.name in ("big", "out") or p.name.startswith(".vp-") for p in tmp_path.iterdir())
    assert "old" in outcomes


@pytest.mark.parametrize("call", ["feed.to_zip(target)", "feed.to_path(target)"])
def test_ctrl_c_during_a_write_leaves_the_old_output(tmp_path, call):
    source = big_feed_dir(tmp_path)
    target = tmp_path / "target"
    if call.startswith("feed.to_zip"):
        target.write_bytes(b"old\n")
    else:
        old_folder(target)
    before = tree(tmp_path / "target") if target.is_dir() else target.read_bytes()
    script = BIG_SETUP.replace("{rows}", "600000") + """
target = sys.argv[2]
try:
    print("ready", flush=True)
    CALL
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("written", flush=True)
""".replace("CALL", call)
    proc = subprocess.Popen([sys.executable, "-c", script, str(source), str(target)], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "ready\n"
    proc.send_signal(signal.SIGINT)
    outcome = proc.stdout.readline().strip()
    assert proc.wait(timeout=120) == 0
    after = tree(tmp_path / "target") if target.is_dir() else target.read_bytes()
    if outcome == "interrupted":
        assert after == before
    else:
        assert outcome == "written" and after != before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big", "target"]


def name_max(path) -> int:
    return os.pathconf(path, "PC_NAME_MAX")


@pytest.mark.parametrize("writer", WRITERS)
def test_the_longest_name_the_file_system_takes_can_be_written(tmp_path, writer):
    kind, call, is_dir = WRITERS[writer]
    scope = {"FEED_DIR": str(write_dir(tmp_path / "feed", FEED))}
    exec(SETUP[kind], scope)
    target = tmp_path / ("n" * name_max(tmp_path))
    for _ in range(2):  # new, then replaced
        exec(call, dict(scope, TARGET=str(target)))
    assert target.is_dir() == is_dir and (target.exists())
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["feed", target.name])


# Paths no writer can write to, and what each says.
@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize(
    "path, cls, message",
    [
        pytest.param(lambda d: "", OSError, "I/O error: empty path", id="empty"),
        pytest.param(lambda d: f"{d}/afile/sub", NotADirectoryError, "I/O error: {d}/afile is a file, not a folder",
                     id="under_a_file"),
        pytest.param(lambda d: f"{d}/none/sub", FileNotFoundError, "I/O error: folder {d}/none does not exist",
                     id="under_a_missing_folder"),
    ],
)
def test_a_path_that_cannot_be_written_is_said_to_be_what_it_is(tmp_path, writer, path, cls, message):
    kind, call, is_dir = WRITERS[writer]
    if is_dir and "none" in message:
        pytest.skip("a folder is created with the folders above it")
    (tmp_path / "afile").write_text("x")
    scope = {"FEED_DIR": str(write_dir(tmp_path / "feed", FEED))}
    exec(SETUP[kind], scope)
    with pytest.raises(OSError) as e:
        exec(call, dict(scope, TARGET=path(tmp_path)))
    assert type(e.value) is cls and str(e.value) == message.format(d=tmp_path)


def test_to_path_of_a_mount_point_replaces_its_files_one_by_one(tmp_path, full_file_system):
    # A mount point cannot be swapped: its files are replaced, with the same ones kept and gone.
    out = old_folder(full_file_system)
    before = tree(out)
    new = GtfsFeed.from_path(str(write_dir(tmp_path / "new", FEED)))
    new.to_path(str(out))
    after = tree(out)
    assert {k: after[k] for k in USER_ENTRIES} == {k: before[k] for k in USER_ENTRIES}
    assert set(after) - USER_ENTRIES == set(FEED)
    assert members(GtfsFeed.from_path(str(out))) == members(new)
