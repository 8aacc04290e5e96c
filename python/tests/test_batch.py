"""python3 -m vantrel.batch on a Dask cluster gives the tree `vantrel -batch` gives."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import as_int16, music, run_program, write_wave16

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def scheduler():
    """A local cluster of two worker processes, one thread each."""
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
    yield cluster.scheduler_address
    cluster.close()


def batch(*words: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "vantrel.batch", *words], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=600)


def tree(root: Path):
    """Relative name -> bytes of every file under root, hidden ones included."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*"))
            if p.is_file()}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """A tree of inputs with what the walk must leave out and one file that fails."""
    src = tmp_path_factory.mktemp("batch") / "src"
    (src / "sub" / "deeper").mkdir(parents=True)
    (src / ".cache").mkdir()
    write_wave16(src / "one.wav", as_int16(music(1.5, 44100, 2, seed=1)), 44100)
    write_wave16(src / "Two.WAV", as_int16(music(1.0, 48000, 1, seed=2)), 48000)
    write_wave16(src / "sub" / "three.wav", as_int16(music(2.0, 32000, 2, seed=3)), 32000)
    write_wave16(src / ".hidden.wav", as_int16(music(0.5, 44100, 2, seed=4)), 44100)
    write_wave16(src / ".cache" / "six.wav", as_int16(music(0.5, 44100, 2, seed=5)), 44100)
    (src / "notes.txt").write_text("not audio\n")
    (src / "sub" / "broken.wav").write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunk" * 4)
    if shutil.which("ffmpeg"):
        # A FLAC file with a title of its own; its extension is replaced (x.mp3).
        subprocess.run(["ffmpeg", "-v", "error", "-i", str(src / "sub" / "three.wav"),
                        "-metadata", "title=From FLAC", str(src / "sub" / "deeper" / "four.flac")],
                       check=True, stdin=subprocess.DEVNULL)
    return src


OPTION_SETS = [
    ["-b", "64", "-abr", "112"],
    ["-v", "2", "-hq", "-m", "j", "--tt", "Title", "--tv", "TCOM=Someone", "--id3v1"],
    ["-br", "96000", "-d", "22.05", "-lpf", "off", "--notags", "-vb", "32", "160",
     "--replaygain"],
]


@pytest.mark.parametrize("options", OPTION_SETS, ids=["abr", "vbr-tags", "resample-notags-replaygain"])
def test_cluster_batch_equals_the_program(tmp_path, program, scheduler, source, options):
    # The names and the tree are those of the program's own batch...
    ref = tmp_path / "ref"
    run = subprocess.run([str(program), "-batch", "-silent", *options, "-o", str(ref),
                          str(source)], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    assert run.returncode == 1 and "broken.wav" in run.stderr
    names = {"one.mp3": "one.wav", "Two.mp3": "Two.WAV", "sub/three.mp3": "sub/three.wav"}
    if shutil.which("ffmpeg"):
        names["sub/deeper/four.mp3"] = "sub/deeper/four.flac"
    assert set(tree(ref)) == set(names)
    # ...and the bytes those of a single run of the program on each input.
    single = tmp_path / "single"
    single.mkdir()
    expected = {out: run_program(program, source / src, single / "x.mp3", *options)
                for out, src in names.items()}

    out = tmp_path / "out"
    run = batch(str(source), str(out), "--scheduler", scheduler, *options)
    # The broken file is reported with its name and the reason; the others go on.
    assert run.returncode == 1, run.stderr
    broken = [ln for ln in run.stderr.splitlines() if "broken.wav: " in ln]
    assert broken and "Can't read" in broken[0] and "No 'data' chunk" in broken[0]
    assert f"{len(names)} of {len(names) + 1} files encoded, 1 failed" in run.stderr
    # Every output byte for byte the program's, nothing else (no temporary files).
    assert tree(out) == expected


def test_a_local_cluster_without_a_scheduler(tmp_path, program):
    src = tmp_path / "src"
    (src / "a").mkdir(parents=True)
    write_wave16(src / "x.wav", as_int16(music(1.0, 44100, 2, seed=7)), 44100)
    write_wave16(src / "a" / "y.wav", as_int16(music(1.0, 22050, 1, seed=8)), 22050)
    ref = tmp_path / "ref"
    subprocess.run([str(program), "-batch", "-silent", "-v", "4", "-o", str(ref), str(src)],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    run = batch(str(src), str(tmp_path / "out"), "-j", "2", "-v", "4")
    assert run.returncode == 0, run.stderr
    assert "2 of 2 files encoded, 0 failed" in run.stderr and "with 2 workers" in run.stderr
    assert tree(tmp_path / "out") == tree(ref) and len(tree(ref)) == 2


def test_a_collision_is_refused_before_anything_starts(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    write_wave16(src / "a.wav", as_int16(music(0.5)), 44100)
    (src / "a.au").write_bytes((src / "a.wav").read_bytes())
    run = batch(str(src), str(tmp_path / "out"), "-b", "128")
    assert run.returncode == 1
    assert "would both be encoded to" in run.stderr and "nothing was encoded" in run.stderr
    assert "a.au" in run.stderr and "a.wav" in run.stderr
    assert not (tmp_path / "out").exists()


# (words after SRC DST, text of the refusal)
REFUSALS = [
    (["-delete"], "-delete cannot be used here"),
    (["-o", "x"], "-o cannot be used here"),
    (["-b"], "-b needs a bitrate"),
    (["--bogus"], "unknown option [--bogus]"),
    (["-v", "12"], "-v takes a quality from 0 to 9"),
    (["--ty", "19x4"], "year must be a year of four digits"),
    (["--tv", "TXXX=a"], "text_frames: the encoder refused"),
    (["-vb", "33", "256"], "vbr_range: the encoder refused"),
    (["--replaygain-album"], "--replaygain-album cannot be used here"),
    (["-abr", "7"], "-abr needs a mean bitrate in kbit/s, 8 to 320"),
    (["-j", "2", "--scheduler", "tcp://127.0.0.1:1"], "-j sets the workers of the local cluster"),
    (["extra"], "give a source (folder or file) and a destination folder"),
]


@pytest.mark.parametrize("words,text", REFUSALS)
def test_option_errors_start_nothing(tmp_path, words, text):
    src = tmp_path / "src"
    src.mkdir()
    write_wave16(src / "a.wav", as_int16(music(0.2)), 44100)
    run = batch(str(src), str(tmp_path / "out"), *words)
    assert run.returncode == 1 and text in run.stderr, run.stderr
    assert not (tmp_path / "out").exists()


def test_an_empty_folder_is_an_error(tmp_path):
    (tmp_path / "src" / ".hidden").mkdir(parents=True)
    (tmp_path / "src" / ".hidden" / "a.wav").write_bytes(b"")
    run = batch(str(tmp_path / "src"), str(tmp_path / "out"))
    assert run.returncode == 1 and "no audio files in this folder" in run.stderr
