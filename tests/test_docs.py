"""Every code block of the README and of docs/ runs, as a reader would run it: from the
repository's root, on the samples in examples/data, with the `velora` command on the path.

A fenced block names its language. `python` blocks run in a fresh interpreter and `sh` blocks in
bash (stopping at the first failing command); the others (`text`, `cpp`, `xml`) are shown, not
run. A `python` or `sh` block that cannot run here (it needs a national download, or builds the
package) is preceded by the line `<!-- not run: reason -->` and is reported as skipped with that
reason. Blocks write only into temporary folders: the repository must be as it was.
"""

from __future__ import annotations

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
RUNNABLE = {"python", "sh"}
SHOWN = {"text", "cpp", "xml"}
NOT_RUN = re.compile(r"<!--\s*not run:\s*(.+?)\s*-->")
FENCE = re.compile(r"^```(\S*)\s*$")
# Libraries the examples use that the package itself does not need.
OPTIONAL = ("polars", "pandas", "pyarrow", "duckdb")


@dataclass
class Block:
    page: Path
    line: int  # of the opening fence, 1-based
    lang: str
    code: str
    not_run: str | None

    @property
    def id(self) -> str:
        return f"{self.page.relative_to(ROOT)}:{self.line}"


def blocks_of(page: Path) -> list[Block]:
    out = []
    lines = page.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, lang = i, m.group(1)
        i += 1
        body = []
        while i < len(lines) and lines[i].rstrip() != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise AssertionError(f"{page.name}:{start + 1}: a code block is never closed")
        i += 1
        prev = next((lines[k] for k in range(start - 1, -1, -1) if lines[k].strip()), "")
        marker = NOT_RUN.search(prev)
        out.append(Block(page, start + 1, lang, "\n".join(body) + "\n", marker.group(1) if marker else None))
    return out


ALL = [b for page in PAGES if page.exists() for b in blocks_of(page)]


def test_every_block_names_a_known_language():
    unknown = [f"{b.id} ({b.lang or 'no language'})" for b in ALL if b.lang not in RUNNABLE | SHOWN]
    assert not unknown, "code blocks must name python, sh, text, cpp or xml: " + ", ".join(unknown)


def repo_state() -> str | None:
    """Modified and untracked files, as git sees them (None outside a git checkout)."""
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        return None
    r = subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"], cwd=ROOT,
                       capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def environment(tmp_path: Path) -> dict[str, str]:
    """The package importable as in this test session, `velora` on the path, and temporary files
    under tmp_path."""
    import velora_parser

    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    velora = bin_dir / "velora"
    velora.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m velora_parser "$@"\n')
    velora.chmod(0o755)
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env = dict(os.environ)
    package_dir = str(Path(velora_parser.__file__).parent.parent)  # not resolved: a build tree links its files
    env["PYTHONPATH"] = os.pathsep.join([package_dir, *filter(None, [env.get("PYTHONPATH")])])
    env["PATH"] = os.pathsep.join([str(bin_dir), env.get("PATH", "")])
    env["TMPDIR"] = str(scratch)
    env.pop("PYTHONSTARTUP", None)
    return env


@pytest.mark.parametrize("block", [b for b in ALL if b.lang in RUNNABLE], ids=lambda b: b.id)
def test_block_runs(block: Block, tmp_path: Path) -> None:
    if block.not_run:
        pytest.skip(f"marked not run: {block.not_run}")
    for lib in OPTIONAL:
        uses = (re.search(rf"^\s*(import|from) {lib}\b", block.code, re.M) if block.lang == "python"
                else lib == "pyarrow" and "velora export" in block.code)
        if uses and importlib.util.find_spec(lib) is None:
            pytest.skip(f"{lib} is not installed")
    if block.lang == "sh" and shutil.which("bash") is None:
        pytest.skip("no bash")
    before = repo_state()
    command = ([sys.executable, "-c", block.code] if block.lang == "python"
               else ["bash", "-e", "-o", "pipefail", "-c", block.code])
    r = subprocess.run(command, cwd=ROOT, env=environment(tmp_path), capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, f"{block.id} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}"
    assert repo_state() == before, f"{block.id} changed the repository"


def stub_gaps() -> list[str]:
    """What the stubs leave undocumented: a class, method or property without a docstring, or an
    argument its function's docstring does not name (setters are documented by their getter)."""
    import ast

    tree = ast.parse((ROOT / "python" / "velora_parser" / "_core.pyi").read_text(encoding="utf-8"))
    gaps = []
    for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        if ast.get_docstring(cls) is None:
            gaps.append(f"class {cls.name}")
        for fn in (n for n in cls.body if isinstance(n, ast.FunctionDef)):
            if any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in fn.decorator_list):
                continue
            doc = ast.get_docstring(fn)
            if doc is None:
                gaps.append(f"{cls.name}.{fn.name}")
                continue
            args = [a.arg for a in fn.args.posonlyargs + fn.args.args + fn.args.kwonlyargs]
            gaps += [f"{cls.name}.{fn.name}({a})" for a in args
                     if a not in ("self", "cls") and not re.search(rf"\b{a}\b", doc)]
    return gaps


def test_stubs_document_every_class_member_and_argument():
    assert not stub_gaps(), "undocumented in _core.pyi: " + ", ".join(stub_gaps())
