"""The binding frame's features, through a small probe module built from tests/native/frame_probe.cpp,
and the garbage-collection, thread and leak behaviour of the module's caching class."""

import gc
import importlib.util
import sys
import sysconfig
import threading
import tracemalloc

import pytest

from velora_parser._core import GtfsFeed, LazyGtfsFeed

import native_build


# The probe is a module of the limited API, like the package's own.
PROBE_FLAGS = ["-DPy_LIMITED_API=0x030A0000", "-I", sysconfig.get_paths()["include"]]


@pytest.fixture(scope="module")
def probe(build_native):
    out = build_native("frame_probe", ["python/frame.cpp", "core"], extra=PROBE_FLAGS, shared=True)
    spec = importlib.util.spec_from_file_location("_frame_probe", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "case, message",
    [
        (1, "must have a std::optional type"),
        (2, "only native values"),
        (3, "only native values"),
        (4, "only native values"),
        (5, "captureless"),
        (6, "only native values"),
        (7, "only native values"),
        (8, "must return a native value"),
        (9, "only native values"),
        (10, "use of deleted function"),
    ],
    ids=["bind-optional-order", "pyobject", "ref", "string-view", "capture", "python-holding-value",
         "instance", "python-result", "args", "args-copy"],
)
def test_misuse_does_not_compile(case, message):
    returncode, stderr = native_build.syntax_check("frame_probe.cpp", [*PROBE_FLAGS, f"-DPROBE_MISUSE={case}"])
    assert returncode != 0 and message in stderr


def test_sequence_of_str(probe):
    p = probe.Probe()
    assert p.strings(["a", "b"]) == ["a", "b"]
    assert p.strings(("x",)) == ["x"]
    assert probe.Probe(names=None).cached == []
    for bad, message in [("ab", "argument 'items' must be a sequence, not str"),
                         (["a", 1], "argument 'items' item 1 must be str, not int"),
                         (b"ab", "must be a sequence, not bytes")]:
        with pytest.raises(TypeError, match=message):
            p.strings(bad)


def test_dict_of_str(probe):
    p = probe.Probe()
    assert p.mapping({"block": "Vehicle", "run": "Run No"}) == [("block", "Vehicle"), ("run", "Run No")]
    assert p.mapping() is None and p.mapping(None) is None
    for bad, message in [([("a", "b")], "'mapping' must be a dict or None, not list"),
                         ({"a": 1}, "value of argument 'mapping' item 0 must be str, not int"),
                         ({1: "a"}, "key of argument 'mapping' item 0 must be str, not int")]:
        with pytest.raises(TypeError, match=message):
            p.mapping(bad)


def test_instances_are_copied_while_held(probe):
    class Fresh:
        """A sequence whose items exist only while the caller holds them."""

        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= 3:
                raise IndexError
            return probe.Item(f"n{i}")

    p = probe.Probe()
    assert p.copies(Fresh()) == ["n0", "n1", "n2"]
    assert p.copies([probe.Item("a")]) == ["a"]
    with pytest.raises(TypeError, match="argument 'items' item 1 must be Item, not str"):
        p.copies([probe.Item("a"), "b"])
    with pytest.raises(TypeError, match="argument 'items' must be a sequence, not str"):
        p.copies("ab")
    assert p.item_name(probe.Item("a"), probe.Item("b")) == "a+b"
    with pytest.raises(TypeError, match="argument 'copy' must be Item or None, not Probe"):
        p.item_name(probe.Item("a"), p)


def test_lock_released_and_taken_back_before_errors(probe):
    p = probe.Probe()
    assert p.total([1.0, 2.5]) == (3.5, True)
    assert p.total(values=(1, 2)) == (3.0, True)
    with pytest.raises(ValueError, match="^negative value$"):
        p.total([1.0, -1.0])
    with pytest.raises(RuntimeError, match="^failed without the lock$"):
        p.total([], throw_inside=True)
    # Three threads inside the released region at once, which only a released lock allows.
    results = []
    threads = [threading.Thread(target=lambda: results.append(p.total([1.0] * 1000, meet=3)))
               for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [(1000.0, True)] * 3


def test_json_loads(probe):
    p = probe.Probe()
    assert p.loads('{"a": [1, 2.5, null, true]}') == {"a": [1, 2.5, None, True]}
    with pytest.raises(ValueError):
        p.loads("{")


def test_typed_setters(probe):
    p = probe.Probe()
    p.label = "x"
    assert p.label == "x"
    p.label = None
    assert p.label is None
    p.weight = 2
    assert p.weight == 2.0
    with pytest.raises(TypeError, match="^attribute 'label' must be str or None, not int$"):
        p.label = 5
    with pytest.raises(TypeError, match="^attribute 'weight' must be a number or None, not str$"):
        p.weight = "5"
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del p.label
    with pytest.raises(AttributeError):
        p.cached = []


def test_len_dict_and_repr(probe):
    p = probe.Probe(["a", "b"])
    assert len(p) == 2 and len(probe.Probe()) == 0
    assert list(p.info().items()) == [("names", 2), ("label", None), ("weight", None)]
    assert repr(p) == "Probe(empty=false, kind=Plain, weight=None, label=None)"
    p.weight, p.label = 51.5, 'q"'
    assert repr(probe.Probe()) == "Probe(empty=true, kind=Plain, weight=None, label=None)"
    assert repr(p) == 'Probe(empty=false, kind=Plain, weight=Some(51.5), label=Some("q\\""))'


def test_each_entry_point_keeps_its_name(probe):
    p = probe.Probe()
    with pytest.raises(TypeError, match=r"^dup_a\(\) takes at most 0"):
        p.dup_a(1)
    with pytest.raises(TypeError, match=r"^dup_b\(\) takes at most 0"):
        p.dup_b(1)


def test_exclusive_access_refuses_reentry(probe):
    p = probe.Probe(["a"])

    class Back:
        def __init__(self, action):
            self.action = action

        def __len__(self):
            return 1

        def __getitem__(self, i):
            return self.action()

    for action in (lambda: p.info(), lambda: p.cached, lambda: len(p), lambda: repr(p),
                   lambda: setattr(p, "label", "x")):
        with pytest.raises(RuntimeError, match="Already borrowed"):
            p.hold(Back(action))
    # The borrow ends with the call, also after a failure.
    assert p.hold(Back(lambda: 7)) == 7
    assert p.info()["names"] == 1


def test_cycle_through_cached_list_is_collected(probe):
    class Sentinel:
        freed = False

        def __del__(self):
            Sentinel.freed = True

    p = probe.Probe(["a"])
    p.cached.append(p)
    p.cached.append(Sentinel())
    del p
    gc.collect()
    assert Sentinel.freed


# ---- The module's caching class ------------------------------------------------------------------

FEED = {
    "agency.txt": "agency_name,agency_url,agency_timezone\nB,https://b.example,UTC\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(f"S{i},n{i},51.{i},0.{i}\n" for i in range(200)),
    "routes.txt": "route_id,route_type\nR1,3\n",
    "trips.txt": "route_id,service_id,trip_id\nR1,WK,T1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    + "".join(f"T1,7:{i:02},7:{i:02},S{i},{i}\n" for i in range(60)),
    "calendar_dates.txt": "service_id,date,exception_type\nWK,20240101,1\n",
}


@pytest.fixture
def feed_dir(tmp_path):
    for name, text in FEED.items():
        (tmp_path / name).write_text(text)
    return str(tmp_path)


@pytest.mark.parametrize("cls", [GtfsFeed, LazyGtfsFeed])
def test_cycle_through_a_feeds_cached_list_is_collected(feed_dir, cls):
    class Sentinel:
        freed = False

        def __del__(self):
            Sentinel.freed = True

    f = cls.from_path(feed_dir)
    f.stops.append(f)
    f.stop_times.append(Sentinel())
    assert gc.is_tracked(f)
    del f
    gc.collect()
    assert Sentinel.freed


def test_threads_read_the_same_feed(feed_dir):
    feed = GtfsFeed.from_path(feed_dir)
    seen, errors = [], []
    barrier = threading.Barrier(6)

    def read():
        try:
            barrier.wait()
            for _ in range(20):
                seen.append((id(feed.stops), id(feed.stop_times), id(feed.agencies), len(feed.stops)))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=read) for _ in range(6)]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert errors == []
    assert set(seen) == {(id(feed.stops), id(feed.stop_times), id(feed.agencies), 200)}


def test_error_paths_do_not_leak(feed_dir, tmp_path):
    calls = [
        lambda: GtfsFeed.from_bytes(b"not a zip"),
        lambda: GtfsFeed.from_path(str(tmp_path / "missing")),
        lambda: GtfsFeed.from_path(b"bytes path"),
        lambda: GtfsFeed.from_path(path=3),
        lambda: GtfsFeed.from_path(feed_dir, feed_dir),
        lambda: GtfsFeed.from_zip(feed_dir),
        lambda: GtfsFeed().to_path(str(tmp_path / "x\0y")),
    ]

    def run(n):
        for _ in range(n):
            for call in calls:
                try:
                    call()
                except (OSError, TypeError, ValueError):
                    pass

    run(50)
    tracemalloc.start()
    try:
        run(10)
        before = tracemalloc.get_traced_memory()[0]
        run(500)
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # A leaked exception, message or argument per call would be 3500 objects here.
    assert grown < 20000, grown
