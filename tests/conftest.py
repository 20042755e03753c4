import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"


@pytest.fixture(scope="session")
def build_native(tmp_path_factory):
    """Compiles a check program of tests/native against engine sources and returns its path.

    `sources` are paths below src/, a folder standing for all of its .cpp files. With
    VELORA_SANITIZE=1 the program is built with AddressSanitizer and UBSan.
    """
    if shutil.which("g++") is None:
        pytest.skip("needs g++")
    out = tmp_path_factory.mktemp("native")
    sanitize = ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]

    def build(program, sources, libs=()):
        files = []
        for source in sources:
            path = SRC / source
            files += sorted(path.glob("*.cpp")) if path.is_dir() else [path]
        exe = out / program
        subprocess.run(
            ["g++", "-std=c++23", "-O1", "-Wall", "-Wextra",
             *(sanitize if os.environ.get("VELORA_SANITIZE") == "1" else []),
             "-I", str(SRC), str(ROOT / "tests" / "native" / f"{program}.cpp"), *map(str, files),
             "-o", str(exe), *libs],
            check=True,
        )
        return exe

    return build
