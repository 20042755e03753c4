"""What the benchmark scripts share: each contender runs in a fresh interpreter, so that peak
memory figures do not mix, and prints one JSON line with its figures; the best of a few runs is
kept."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from collections.abc import Callable, Iterable

# Helpers for the contenders' code: resident memory now, and its peak so far.
PRELUDE = """
import json, os, resource, sys, time
def rss_now():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * 4096
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
"""


def run_code(code: str, env: dict[str, str] | None = None) -> dict:
    """Runs one contender's code; its last line of output is its JSON result, or an error."""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=env if env is not None else os.environ)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines()
        return {"error": lines[-1] if lines else "failed"}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def contender_code(setup: str, body: str, report_peak: bool = True) -> str:
    """The full program of a contender: the prelude, its settings, its body, then the print of
    `out` (with the peak resident size when asked)."""
    code = setup + "\n" + textwrap.dedent(body)
    if report_peak:
        code += "\nout['peak'] = peak()"
    return code + "\nprint(json.dumps(out))\n"


def best_of(names: Iterable[str], run: Callable[[str], dict], repeat: int) -> dict[str, dict]:
    """Each contender `repeat` times, keeping its fastest run; an error ends its runs."""
    results = {}
    for name in names:
        best = None
        for _ in range(repeat):
            r = run(name)
            if "error" in r:
                best = r
                break
            if best is None or r["seconds"] < best["seconds"]:
                best = r
        results[name] = best
    return results
