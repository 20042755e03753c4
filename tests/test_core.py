"""Core value conversions and error texts, checked by a small native program."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs g++")
def test_core_checks(tmp_path):
    sources = sorted(str(p) for p in (ROOT / "src" / "core").glob("*.cpp"))
    exe = tmp_path / "core_checks"
    subprocess.run(
        ["g++", "-std=c++23", "-O1", "-Wall", "-Wextra", "-I", str(ROOT / "src"),
         str(ROOT / "tests" / "native" / "core_checks.cpp"), *sources, "-o", str(exe)],
        check=True,
    )
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
