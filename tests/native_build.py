"""Builds the native check programs of tests/native against engine sources, through a cache on disk.

Each source is compiled once into an object kept under build/native-checks/obj, named by a hash of
the compiler, the flags, the source and every header under src/ and tests/native (a changed header
rebuilds every object: simple, and never stale). Missing objects are compiled in parallel, one job
per core; each program is linked once and kept under build/native-checks/bin, named by a hash of its
objects and libraries. Fresh clones pay the compilation on their first run only; VELORA_SANITIZE=1
(AddressSanitizer and UBSan) gives other flags, so other objects.

Run as a script to compile every engine object ahead of the first test run.
"""

import hashlib
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from functools import cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
NATIVE = ROOT / "tests" / "native"
CACHE = ROOT / "build" / "native-checks"
# Entries unused for this long are removed at the start of a session.
STALE_SECONDS = 14 * 24 * 3600

# The compression libraries the ZIP reader and writer link against.
ZIP_LIBS = ["-ldeflate", "-lisal", "-lzstd", "-lbz2", "-llzma"]
# The engine a TXC to GTFS conversion needs, from the XML reader to the stop loaders.
CONVERSION_SOURCES = ["core", "io/xml.cpp", "io/utf8.cpp", "io/file.cpp", "io/csv.cpp", "io/csv_tail.cpp", "io/zip_archive.cpp",
                      "io/zip_decode.cpp", "io/zip_writer.cpp", "gtfs/parse.cpp", "gtfs/types.cpp", "txc",
                      "feed", "convert", "stops"]


def sanitizing():
    return os.environ.get("VELORA_SANITIZE") == "1"


def flags():
    sanitize = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"] if sanitizing() else []
    return ["-std=c++23", "-O1", "-Wall", "-Wextra", *sanitize]


def digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        h.update(part if isinstance(part, bytes) else str(part).encode())
        h.update(b"\0")
    return h.hexdigest()[:24]


@cache
def compiler_id():
    return subprocess.run(["g++", "--version"], capture_output=True, text=True, check=True).stdout


@cache
def headers_digest():
    """One hash of every header the objects may include: the engine's and the check programs'."""
    headers = sorted(p for folder in (SRC, NATIVE) for p in folder.rglob("*.hpp"))
    return digest(*(part for p in headers for part in (p.relative_to(ROOT), p.read_bytes())))


def expand(sources):
    """Paths below src/, a folder standing for all of its .cpp files (not those of subfolders)."""
    files = []
    for source in sources:
        path = SRC / source
        files += sorted(path.glob("*.cpp")) if path.is_dir() else [path]
    return files


def object_path(source, common):
    key = digest(compiler_id(), *common, headers_digest(), source.relative_to(ROOT), source.read_bytes())
    return CACHE / "obj" / f"{source.stem}-{key}.o"


def run(command):
    """Runs a compiler command; returns its diagnostics on failure, None on success."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        return f"$ {' '.join(command)}\n{result.stdout}{result.stderr}"
    # Warnings of a successful compile still reach the developer.
    if result.stderr:
        sys.stderr.write(result.stderr)
    return None


def compile_object(source, target, common):
    target.parent.mkdir(parents=True, exist_ok=True)
    # Written under a temporary name then renamed, so an interrupted compile leaves no bad object.
    partial = target.with_suffix(f".{os.getpid()}.tmp")
    error = run(["g++", *common, "-I", str(SRC), "-c", str(source), "-o", str(partial)])
    if error is None:
        os.replace(partial, target)
    else:
        partial.unlink(missing_ok=True)
    return error


def compile_objects(pairs, common):
    """Compiles the (source, object) pairs whose object is missing, one job per core."""
    missing = [(s, o) for s, o in pairs if not o.exists()]
    jobs = max(1, min(len(missing), os.cpu_count() or 1))
    with ThreadPoolExecutor(jobs) as pool:
        errors = [e for e in pool.map(lambda p: compile_object(*p, common), missing) if e]
    if errors:
        raise RuntimeError("native check compilation failed:\n" + "\n".join(errors))


def touch(path):
    # Marks the entry as used, so that pruning keeps it.
    os.utime(path)


def prune():
    """Removes cache entries unused for a while (old headers or flags leave orphans behind)."""
    now = time.time()
    for folder in (CACHE / "obj", CACHE / "bin", CACHE / "checks"):
        if folder.is_dir():
            for entry in folder.iterdir():
                try:
                    if now - entry.stat().st_mtime > STALE_SECONDS:
                        entry.unlink()
                except OSError:
                    pass


def package_engine():
    """The engine library the package build left under build/ (pip builds there), if it was built
    after every engine source last changed; else None.

    Check programs link against it instead of compiling the engine a second time. Not with
    sanitizers, whose flags the package build does not use.
    """
    if sanitizing():
        return None
    engine = [p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp") and "python" not in p.relative_to(SRC).parts]
    newest = max(p.stat().st_mtime for p in engine)
    candidates = [lib for lib in ROOT.glob("build/*/libvelora_engine.a") if lib.stat().st_mtime > newest]
    return max(candidates, key=lambda lib: lib.stat().st_mtime, default=None)


def build(program, sources, libs=(), announce=print, extra=(), shared=False):
    """Returns the path of check program `program` (tests/native/<program>.cpp) built with `sources`.

    `announce` receives one line before anything is compiled or linked. `extra` are more compiler
    flags; `shared` builds a loadable module (position-independent, named *.so) instead. When the
    package build's engine library is current (and no extra flags change how the engine compiles),
    only the program itself is compiled and the library supplies `sources`.
    """
    common = [*flags(), *extra, *(["-fPIC"] if shared else [])]
    engine = None if extra else package_engine()
    units = [NATIVE / f"{program}.cpp", *(expand(sources) if engine is None else [])]
    pairs = [(unit, object_path(unit, common)) for unit in units]
    objects = [o for _, o in pairs]
    if engine is not None:
        stat = engine.stat()
        libs = [str(engine), *libs]
        objects_key = [*objects, engine, stat.st_mtime_ns, stat.st_size]
    else:
        objects_key = objects
    key = digest(compiler_id(), *common, *objects_key, "libs", *libs)
    exe = CACHE / "bin" / f"{program}-{key}{'.so' if shared else ''}"
    if exe.exists():
        touch(exe)
        for o in objects:
            if o.exists():
                touch(o)
        return exe
    missing = sum(not o.exists() for o in objects)
    mode = " with sanitizers" if sanitizing() else ""
    if missing:
        announce(f"compiling native check program {program}{mode} ({missing} of {len(units)} sources)...")
    else:
        announce(f"linking native check program {program}{mode} ({len(units)} cached objects)...")
    compile_objects(pairs, common)
    exe.parent.mkdir(parents=True, exist_ok=True)
    partial = exe.with_name(f"{exe.name}.{os.getpid()}.tmp")
    error = run(["g++", *common, *(["-shared"] if shared else []), *map(str, objects),
                 "-o", str(partial), *libs])
    if error is not None:
        partial.unlink(missing_ok=True)
        raise RuntimeError("native check link failed:\n" + error)
    os.replace(partial, exe)
    for o in objects:
        touch(o)
    return exe


def syntax_check(source, extra=()):
    """Compiles `source` (below tests/native) for syntax only; returns (returncode, stderr).

    The outcome depends only on the inputs hashed into its key, so it is kept like an object:
    checks that some misuse does not compile cost nothing once their answer is known.
    """
    command = ["g++", "-std=c++23", "-Wall", "-Wextra", *extra, "-I", str(SRC), "-fsyntax-only",
               str(NATIVE / source)]
    key = digest(compiler_id(), *command[:-1], headers_digest(), source, (NATIVE / source).read_bytes())
    path = CACHE / "checks" / f"{Path(source).stem}-{key}.json"
    if path.exists():
        touch(path)
        saved = json.loads(path.read_text())
        return saved["returncode"], saved["stderr"]
    result = subprocess.run(command, capture_output=True, text=True)
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(f".{os.getpid()}.tmp")
    partial.write_text(json.dumps({"returncode": result.returncode, "stderr": result.stderr}))
    os.replace(partial, path)
    return result.returncode, result.stderr


def prebuild(announce=print):
    """Compiles every engine source and check program outside the binding into the cache."""
    common = flags()
    units = sorted(p for p in SRC.rglob("*.cpp") if "python" not in p.relative_to(SRC).parts)
    units += sorted(p for p in NATIVE.glob("*.cpp") if p.name != "frame_probe.cpp")
    pairs = [(unit, object_path(unit, common)) for unit in units]
    missing = sum(not o.exists() for _, o in pairs)
    announce(f"compiling {missing} of {len(pairs)} native check sources into {CACHE.relative_to(ROOT)}...")
    compile_objects(pairs, common)


if __name__ == "__main__":
    prebuild()
