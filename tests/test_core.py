"""Core value conversions and error texts, checked by a small native program."""

import subprocess


def test_core_checks(build_native):
    exe = build_native("core_checks", ["core"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout


def test_interning_checks(build_native):
    exe = build_native("interner_checks", ["core", "gtfs/types.cpp"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
