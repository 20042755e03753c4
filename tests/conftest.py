import shutil
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
sys.path.insert(0, str(Path(__file__).resolve().parent))

import native_build  # noqa: E402


def announcer(config):
    """Returns a function that prints one line on the terminal, past pytest's output capture."""
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    capture = config.pluginmanager.get_plugin("capturemanager")

    def announce(line):
        if reporter is None:
            return
        if capture is not None:
            with capture.global_and_fixture_disabled():
                reporter.write_line(line)
        else:
            reporter.write_line(line)

    return announce


@pytest.fixture(scope="session")
def build_native(pytestconfig):
    """Compiles a check program of tests/native against engine sources and returns its path.

    `sources` are paths below src/, a folder standing for all of its .cpp files. With
    VELORA_SANITIZE=1 the program is built with AddressSanitizer and UBSan. Objects and programs
    are cached under build/native-checks, so only what changed since the last run is compiled.
    Options `extra` (more compiler flags) and `shared` (a loadable module) as in native_build.build.
    """
    if shutil.which("g++") is None:
        pytest.skip("needs g++")
    native_build.prune()
    announce = announcer(pytestconfig)

    def build(program, sources, libs=(), **options):
        return native_build.build(program, sources, libs, announce=announce, **options)

    return build
