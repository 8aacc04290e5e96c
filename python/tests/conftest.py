"""Shared fixtures: the program to compare with, test signals, WAVE writers, a decoder."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import subprocess
import wave
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def program() -> Path:
    """The vantrel program of this tree (make build), or VANTREL_PROGRAM."""
    path = Path(os.environ.get("VANTREL_PROGRAM", REPO / "build" / "vantrel"))
    if not os.access(path, os.X_OK):
        pytest.fail(f"no program at {path}: run `make build` first or set VANTREL_PROGRAM")
    return path


def run_program(program: Path, src: Path, dst: Path, *options: str) -> bytes:
    """The bytes the program writes for src with these options."""
    run = subprocess.run([str(program), str(src), str(dst), "-silent", *options],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stderr
    return dst.read_bytes()


def music(seconds: float, rate: int = 44100, channels: int = 2, seed: int = 1) -> np.ndarray:
    """A chord with a little noise and a slow fade, as float64 in (-1, 1): (frames, channels)."""
    n = int(seconds * rate)
    t = np.arange(n) / rate
    rng = np.random.default_rng(seed)
    out = np.empty((n, channels))
    for c in range(channels):
        f0 = 220.0 * (1 + 0.25 * c) * (1 + 0.01 * seed)
        tone = sum(np.sin(2 * np.pi * f0 * k * t + c) / k for k in (1, 1.5, 2, 3))
        out[:, c] = 0.2 * tone * (0.6 + 0.4 * np.cos(2 * np.pi * 0.3 * t))
    out += 0.03 * rng.standard_normal((n, channels))
    return np.clip(out, -0.99, 0.99)


def as_int16(x: np.ndarray) -> np.ndarray:
    return np.round(x * 32767).astype(np.int16)


def write_wave16(path: Path, pcm: np.ndarray, rate: int) -> Path:
    """A plain 16-bit PCM WAVE file written by the standard library."""
    pcm = pcm.reshape(len(pcm), -1)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.astype("<i2").tobytes())
    return path


def write_wave_float(path: Path, x: np.ndarray, rate: int) -> Path:
    """An IEEE float WAVE file of 32-bit samples (format tag 3)."""
    x = x.reshape(len(x), -1)
    data = x.astype("<f4").tobytes()
    ch = x.shape[1]
    fmt = struct.pack("<HHIIHH", 3, ch, rate, rate * ch * 4, ch * 4, 32)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
                     + b"fmt " + struct.pack("<I", len(fmt)) + fmt
                     + b"data" + struct.pack("<I", len(data)) + data)
    return path


class Mpg123:
    """Decodes a file with libmpg123 (gapless on, its default) into int16 samples."""

    def __init__(self) -> None:
        name = ctypes.util.find_library("mpg123") or "libmpg123.so.0"
        self.lib = ctypes.CDLL(name)
        self.lib.mpg123_init()
        self.lib.mpg123_new.restype = ctypes.c_void_p
        self.lib.mpg123_new.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        for f in ("mpg123_open", "mpg123_getformat", "mpg123_read", "mpg123_close"):
            getattr(self.lib, f).restype = ctypes.c_int
        self.lib.mpg123_open.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.lib.mpg123_getformat.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_long),
                                              ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int)]
        self.lib.mpg123_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                         ctypes.POINTER(ctypes.c_size_t)]
        self.lib.mpg123_close.argtypes = [ctypes.c_void_p]
        self.lib.mpg123_delete.argtypes = [ctypes.c_void_p]

    def decode(self, path: Path):
        """(rate, samples as (frames, channels) int16)."""
        err = ctypes.c_int(0)
        h = self.lib.mpg123_new(None, ctypes.byref(err))
        assert h, err.value
        try:
            assert self.lib.mpg123_open(h, os.fsencode(path)) == 0
            rate, channels, enc = ctypes.c_long(), ctypes.c_int(), ctypes.c_int()
            assert self.lib.mpg123_getformat(h, ctypes.byref(rate), ctypes.byref(channels),
                                             ctypes.byref(enc)) == 0
            assert enc.value == 0xD0, "not signed 16-bit output"  # MPG123_ENC_SIGNED_16
            buf = ctypes.create_string_buffer(1 << 16)
            done = ctypes.c_size_t()
            chunks = []
            while True:
                st = self.lib.mpg123_read(h, buf, len(buf), ctypes.byref(done))
                chunks.append(buf.raw[:done.value])
                if st == -12:  # MPG123_DONE
                    break
                assert st == 0, f"mpg123_read: {st}"
            self.lib.mpg123_close(h)
        finally:
            self.lib.mpg123_delete(h)
        pcm = np.frombuffer(b"".join(chunks), "<i2").reshape(-1, channels.value)
        return rate.value, pcm


@pytest.fixture(scope="session")
def mpg123() -> Mpg123:
    return Mpg123()
