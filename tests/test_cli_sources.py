"""`velora inspect` and `velora convert` read their sources by the same rules: regular files only,
folders walked, ZIPs parsed as they inflate."""

import os
import subprocess
import sys

import pytest

from test_cli import located, zip_bytes


def velora(*args, cwd=None):
    # A hang fails the test by its timeout rather than holding the suite.
    return subprocess.run([sys.executable, "-m", "velora_parser", *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, timeout=60)


def fifo(tmp_path):
    path = tmp_path / "waiting.xml"
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("command", ["inspect", "convert"])
@pytest.mark.parametrize("make", [fifo, lambda _: "/dev/zero"], ids=["fifo", "dev-zero"])
def test_special_files_are_refused_by_name(tmp_path, command, make):
    path = make(tmp_path)
    args = ["-o", tmp_path / "out.zip"] if command == "convert" else []
    r = velora(command, path, *args)
    assert r.returncode == 1
    assert "Traceback" not in r.stderr
    assert f"{path}: " in r.stderr and "not a regular file" in r.stderr


def test_inspect_reads_what_convert_reads(tmp_path):
    # A member in a nested ZIP, and a broken member named with its reason.
    path = tmp_path / "dl.zip"
    path.write_bytes(zip_bytes([("x.xml", located(1)), ("bad.xml", b"<a>"),
                                ("in.zip", zip_bytes([("y.xml", located(2))]))]))
    r = velora("inspect", path)
    assert r.returncode == 1
    assert f"TXC {path}: 2 documents, 1 unreadable" in r.stdout
    assert f"{path}/bad.xml: XML parsing error" in r.stderr
    assert "Vehicle journeys: 8\n" in r.stdout
