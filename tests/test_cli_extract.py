"""The command line of service days: velora extract, and velora inspect --date."""

import subprocess
import sys

import pytest

from test_service_days import BASE, write
from velora_parser import GtfsFeed


def velora(*args):
    return subprocess.run([sys.executable, "-m", "velora_parser", *map(str, args)], capture_output=True,
                          text=True, timeout=120)


@pytest.fixture
def feed(tmp_path):
    return write(tmp_path / "feed", BASE)


def trip_ids(path):
    f = GtfsFeed.from_zip(str(path)) if str(path).endswith(".zip") else GtfsFeed.from_path(str(path))
    return sorted(t.id for t in f.trips)


@pytest.mark.parametrize(
    "options, trips",
    [
        (["--date", "20240110"], ["T1", "T3"]),
        (["--date", "2024-01-06"], ["T2"]),
        (["--from", "20240105", "--to", "2024-01-06"], ["T1", "T2"]),
        (["--route", "R1", "--route", "R2", "--date", "20240106"], ["T2"]),
        (["--agency", "A1"], ["T1", "T3"]),
        (["--bbox=-1,50,0,51"], ["T1", "T3"]),
        (["--bbox=-1,50,0,51", "--agency", "A2"], []),
    ],
)
@pytest.mark.parametrize("out", ["cut.zip", "cut"])
def test_extract(feed, tmp_path, options, trips, out):
    r = velora("extract", feed, "-o", tmp_path / out, *options)
    assert r.returncode == 0, r.stderr
    assert f"{len(trips)} trips" in r.stdout
    assert trip_ids(tmp_path / out) == trips


@pytest.mark.parametrize(
    "options, message",
    [
        (["--date", "20240110", "--from", "20240101", "--to", "20240102"], "--date cannot be given"),
        (["--from", "20240101"], "--from and --to must be given together"),
        (["--from", "20240105", "--to", "20240101"], "is after --to"),
        (["--date", "2024-02-30"], "--date: invalid date '2024-02-30'"),
        (["--bbox", "1,2,3"], "--bbox: expected W,S,E,N"),
        (["--bbox", "1,0,0,1"], "west is east of east"),
    ],
)
def test_extract_usage_errors(feed, tmp_path, options, message):
    r = velora("extract", feed, "-o", tmp_path / "cut.zip", *options)
    assert r.returncode == 2
    assert message in r.stderr
    assert not (tmp_path / "cut.zip").exists()


def test_inspect_a_day_and_the_busiest(feed):
    r = velora("inspect", feed, "--date", "2024-01-10")
    assert r.returncode == 0, r.stderr
    assert "On 2024-01-10: 2 services, 2 trips, 1 routes" in r.stdout
    assert "Services: WK, EX" in r.stdout
    assert "R1 (1): 2 trips" in r.stdout
    r = velora("inspect", feed)
    assert "Busiest date: 2024-01-10 (2 trips)" in r.stdout
    r = velora("inspect", feed, "--date", "10/01/2024")
    assert r.returncode == 2 and "--date: invalid date" in r.stderr
