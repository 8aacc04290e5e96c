"""The installed package is typed: mypy --strict accepts it and catches misuse through it."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

CONFIG = Path(__file__).resolve().parents[1] / "pyproject.toml"

USE = """
import numpy as np
import vantrel

pcm = np.zeros((1152, 2), np.int16)
data: bytes = vantrel.encode(pcm, 44100, bitrate=128)
with vantrel.Encoder(44100, 2, vbr=2) as enc:
    out: bytes = enc.push(pcm) + enc.flush()
    n: int = enc.samples
"""

MISUSE = """
import numpy as np
import vantrel

text: str = vantrel.encode(np.zeros(10, np.int16), 44100)
vantrel.Encoder("44100", 2)
"""


@pytest.fixture(scope="module")
def cache(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(tmp_path: Path, cache: Path, *words: str) -> subprocess.CompletedProcess:
    # Run outside the source tree, so that the installed package is checked.
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(CONFIG),
                           "--cache-dir", str(cache), *words], cwd=tmp_path,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


def test_package_and_its_use_type_check(tmp_path, cache):
    run = mypy(tmp_path, cache, "-p", "vantrel")
    assert run.returncode == 0, run.stdout + run.stderr
    (tmp_path / "use.py").write_text(USE)
    run = mypy(tmp_path, cache, "use.py")
    assert run.returncode == 0, run.stdout + run.stderr


def test_misuse_is_caught(tmp_path, cache):
    (tmp_path / "use.py").write_text(MISUSE)
    run = mypy(tmp_path, cache, "use.py")
    assert run.returncode == 1
    assert 'Incompatible types in assignment (expression has type "bytes"' in run.stdout
    assert 'Argument 1 to "Encoder" has incompatible type "str"' in run.stdout
