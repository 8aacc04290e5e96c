"""Vantrel, a fast MPEG audio Layer III encoder, for Python.

    import numpy as np, vantrel

    t = np.arange(44100 * 3) / 44100
    pcm = (0.3 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
    mp3 = vantrel.encode(pcm, 44100, bitrate=128, title="A")   # bytes of a whole file
    vantrel.encode_file("in.flac", "out.mp3", vbr=2, hq=True)

    with vantrel.Encoder(48000, 2, bitrate=192) as enc:         # a stream in pieces
        for block in blocks:
            sink.write(enc.push(block))
        sink.write(enc.flush())

Every call gives the bytes the ``vantrel`` program writes for the same audio
and options. Settings are keyword arguments (see ``SETTINGS``); a bad one is a
ValueError (a wrong type a TypeError) before anything is encoded, and a failure
of the encoder is a VantrelError with the library's text. The interpreter lock
is released while the library works, so threads encode in parallel.
"""

from __future__ import annotations

import enum
import errno
import os
import tempfile
import threading
import warnings
from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _settings
from . import _vantrel as _lib

__all__ = [
    "Encoder",
    "SETTINGS",
    "Status",
    "VantrelError",
    "VantrelWarning",
    "encode",
    "encode_file",
    "__version__",
]

try:
    from importlib.metadata import version as _version

    __version__ = _version("vantrel")
except Exception:  # not installed, e.g. imported from a build tree
    __version__ = "unknown"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The names of the keyword settings, each with what it takes.
SETTINGS = {name: rule for name, (_, rule) in _settings.SETTINGS.items()}

# Channels the library reads from a file; more than two are mixed down.
_MAX_CHANNELS = 8


class Status(enum.IntEnum):
    """The library's status codes."""

    OK = 0
    END = 1
    INTERRUPTED = 2
    INTERNAL = 10
    BAD_PARAM = 11
    NO_FPU = 12
    OPEN_INPUT = 13
    OPEN_OUTPUT = 14
    BAD_RATE = 15
    BAD_BITRATE = 16
    BAD_WAVE = 17
    SEEK = 18
    SAME_FILE = 19
    RIFF_NOT_SEEKABLE = 20
    NO_MEMORY = 21
    WRITE = 24
    READ = 25


class VantrelError(Exception):
    """The encoder failed: ``status`` is its code, ``str()`` its text."""

    def __init__(self, status: int, text: str) -> None:
        super().__init__(text)
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:
            self.status = status


class VantrelWarning(UserWarning):
    """A warning of the encoder; the encoding went on."""


def _failure(handle: _lib.Handle, status: int) -> VantrelError:
    errors, notes = handle.take_messages()
    text = handle.status_text(status)
    lines = [ln.strip() for ln in (errors + notes).splitlines() if ln.strip()]
    if text and text not in lines:
        lines.append(text)
    return VantrelError(status, "; ".join(lines) if lines else f"status {status}")


def _warn(handle: _lib.Handle) -> None:
    _, notes = handle.take_messages()
    for line in notes.splitlines():
        if line.strip():
            warnings.warn(line.strip(), VantrelWarning, stacklevel=3)


def encode_file(src: PathLike, dst: PathLike, **settings: Any) -> None:
    """Encodes the audio file ``src`` into the MP3 file ``dst``.

    ``src`` is anything the program reads: WAVE, AIFF, FLAC, Ogg and the other
    formats libsndfile reads, or raw PCM (``raw_offset=`` and the other raw
    settings). The output is written to a hidden temporary file beside ``dst``
    and renamed into place only when complete; a failure leaves an existing
    ``dst`` as it was. An existing ``dst`` is replaced unless
    ``overwrite=False``. Raises VantrelError when the encoder fails.
    """
    calls = _settings.calls_for(settings, files=True)
    source = _settings.file_name("src", src)
    target = _settings.file_name("dst", dst)
    handle = _lib.Handle()
    _settings.apply(handle, calls)
    handle.set(_lib.CFG_INPUT, 0, source)
    handle.set(_lib.CFG_OUTPUT, 0, target)
    status = handle.start()
    if status == _lib.ST_INTERRUPTED and settings.get("overwrite") is False:
        raise FileExistsError(errno.EEXIST, "the output exists (overwrite=False)", os.fsdecode(dst))
    if status != _lib.ST_OK:
        raise _failure(handle, status)
    status = handle.encode_all()
    if status != _lib.ST_END:
        error = _failure(handle, status)
        handle.end()
        raise error
    handle.end()
    _warn(handle)


SampleArray = Union[npt.NDArray[np.int16], npt.NDArray[np.float32], npt.NDArray[np.float64]]


def _frames(samples: Any, channels: Optional[int]) -> npt.NDArray[Any]:
    """C-ordered (frames, channels) int16 or float32 samples."""
    a = np.asarray(samples)
    if a.dtype == np.int16:
        pass
    elif a.dtype in (np.float32, np.float64):
        a = a.astype(np.float32, copy=False)
    else:
        raise TypeError(f"samples must be int16, float32 or float64, not {a.dtype}")
    if a.ndim == 1:
        a = a.reshape(-1, 1)
    elif a.ndim != 2:
        raise ValueError(f"samples must have the shape (frames,) or (frames, channels), not {a.shape}")
    if channels is not None and a.shape[1] != channels:
        raise ValueError(f"the encoder takes {channels} channels, the samples have {a.shape[1]}")
    contiguous: npt.NDArray[Any] = np.ascontiguousarray(a)
    return contiguous


def _float_to_s16(a: npt.NDArray[np.float32]) -> npt.NDArray[np.int16]:
    """Float32 samples as the library converts them (its file reader and its
    float push alike): x * 32768 rounded to nearest with halves up, in single
    precision, saturated; NaN as 0."""
    with np.errstate(invalid="ignore"):
        s = np.floor(a * np.float32(32768.0) + np.float32(0.5))
        s = np.clip(s, np.float32(-32768.0), np.float32(32767.0))
    s[np.isnan(s)] = 0
    out: npt.NDArray[np.int16] = s.astype(np.int16)
    return out


def _write_wave(path: str, a: npt.NDArray[Any], rate: int) -> None:
    """A plain PCM (int16) or IEEE float (float32) WAVE file of the samples."""
    is_float = a.dtype == np.float32
    channels = a.shape[1]
    width = 4 if is_float else 2
    data = a.astype("<f4" if is_float else "<i2", copy=False).tobytes()
    head = b"".join([
        b"RIFF", (36 + len(data)).to_bytes(4, "little"), b"WAVEfmt ",
        (16).to_bytes(4, "little"), (3 if is_float else 1).to_bytes(2, "little"),
        channels.to_bytes(2, "little"), rate.to_bytes(4, "little"),
        (rate * channels * width).to_bytes(4, "little"), (channels * width).to_bytes(2, "little"),
        (8 * width).to_bytes(2, "little"), b"data", len(data).to_bytes(4, "little"),
    ])
    with open(path, "wb") as f:
        f.write(head)
        f.write(data)


def encode(samples: SampleArray, rate: int, **settings: Any) -> bytes:
    """Encodes PCM samples into the bytes of a whole MP3 file.

    ``samples`` is a NumPy array of int16, or of float32/float64 with full
    scale at +-1.0 (louder samples are clipped), shaped (frames,) for mono or
    (frames, channels). Three to eight channels are mixed down to stereo (or
    to mono with ``mode="mono"``) as the program does with such a file. The
    result is what the program writes to a file for a WAVE file of the same
    samples and options: any ID3v2 tag, the header frame, the audio.
    """
    rate = _settings._int("rate", rate, 1)
    a = _frames(samples, None)
    channels = a.shape[1]
    if not 1 <= channels <= _MAX_CHANNELS:
        raise ValueError(f"samples must have 1 to {_MAX_CHANNELS} channels, not {channels}")
    _settings.calls_for(settings, files=False)  # every refusal before any work
    if channels <= 2 and not _settings.needs_file(settings):
        with Encoder(rate, channels, **settings) as enc:
            stream = bytearray(enc.push(a))
            stream += enc.flush()
            head = enc.head
        stream[:len(head)] = head
        return bytes(stream)
    # The push interface takes one or two channels, and RIFF wrapping and
    # ReplayGain are made for files: these go through a WAVE file, read (and
    # mixed down) by the library's own reader.
    if rate > 0xFFFFFFFF // (channels * 4):
        raise ValueError(f"rate {rate} is too high for a WAVE file")
    with tempfile.TemporaryDirectory(prefix="vantrel-") as tmp:
        wave = os.path.join(tmp, "in.wav")
        out = os.path.join(tmp, "out.mp3")
        _write_wave(wave, a, rate)
        encode_file(wave, out, **settings)
        with open(out, "rb") as f:
            return f.read()


class Encoder:
    """An encoder of one stream handed over in pieces.

    ``Encoder(rate, channels, **settings)`` starts a stream of ``channels``
    (1 or 2) channels at ``rate`` Hz. ``push(samples)`` takes any number of
    sample frames (an array as for ``encode``) and returns the bytes made so
    far; ``flush()`` ends the stream and returns the rest. Together they are
    the bytes ``encode`` gives once ``head``, known after the flush, is
    written over the start of the stream by a caller that can seek: the
    ID3v2 tag again with its true gapless counts (when there is a tag), then
    the header frame in the room left for it. (``header_frame`` alone goes at
    offset ``tag_bytes``.) With ``frame_aligned=True`` every call gives whole
    frames only, with no room for a header frame, as muxers want: the stream
    the program writes to a pipe.

    One thread at a time per encoder (calls from several are taken in turn);
    any number of encoders may run on threads at once. Use it as a context
    manager, or call ``close()``: an unfinished stream is then abandoned.
    """

    def __init__(self, rate: int, channels: int, *, frame_aligned: bool = False,
                 **settings: Any) -> None:
        self._lock = threading.Lock()
        self._ended = False
        self._closed = False
        rate = _settings._int("rate", rate, 1)
        self._channels = _settings._int("channels", channels, 1, 2)
        calls = _settings.calls_for(settings, files=False)
        for name in _settings.FILE_OUTPUT:
            if settings.get(name) not in (None, False):
                raise ValueError(f"{name} applies to files: use encode() or encode_file()")
        h = _lib.Handle()
        _settings.apply(h, calls)
        h.set(_lib.CFG_INPUT, 5)
        h.set(_lib.CFG_INPUT_RATE, rate)
        h.set(_lib.CFG_PUSH_CHANNELS, self._channels)
        h.set(_lib.CFG_FRAME_ALIGNED, int(_settings._flag("frame_aligned", frame_aligned)))
        status = h.start()
        if status != _lib.ST_OK:
            raise _failure(h, status)
        self._handle = h
        # Known from the start; the handle answers them only while it runs.
        self._output_rate = self._info(_lib.INFO_OUTPUT_RATE)
        self._delay = self._info(_lib.INFO_ENCODER_DELAY)
        self._tag_bytes = self._info(_lib.INFO_TAG_BYTES)
        _warn(h)

    @property
    def channels(self) -> int:
        """Channels of the samples pushed."""
        return self._channels

    def _info(self, key: int) -> int:
        status, value = self._handle.info(key)
        if status != _lib.ST_OK:
            raise VantrelError(status, f"the encoder does not answer key {key} now")
        return int(value)

    @property
    def output_rate(self) -> int:
        """Sampling rate of the stream in Hz (after any resampling)."""
        return self._output_rate

    @property
    def delay(self) -> int:
        """Samples a decoder gives before the first input sample."""
        return self._delay

    @property
    def tag_bytes(self) -> int:
        """Bytes of the ID3v2 tag at the start (0 when none): the header frame's offset."""
        return self._tag_bytes

    @property
    def padding(self) -> int:
        """Samples a decoder gives after the last input sample (after the flush)."""
        self._need_end()
        return self._info(_lib.INFO_END_PADDING)

    @property
    def samples(self) -> int:
        """Samples per channel encoded, at the output rate (after the flush)."""
        self._need_end()
        return self._info(_lib.INFO_SAMPLES_ENCODED)

    @property
    def head(self) -> bytes:
        """The bytes to write over the start of the stream (after the flush):
        the tag with its true counts, then the header frame; b"" with
        frame-aligned output."""
        self._need_end()
        status, head = self._handle.head()
        if status != _lib.ST_OK:
            raise _failure(self._handle, status)
        return head

    @property
    def header_frame(self) -> bytes:
        """The header frame to write at offset ``tag_bytes`` (after the flush)."""
        self._need_end()
        status, header = self._handle.header_frame()
        if status != _lib.ST_OK:
            raise _failure(self._handle, status)
        return header

    def _need_end(self) -> None:
        if not self._ended:
            raise ValueError("the stream has not ended: call flush() first")

    def _need_open(self) -> None:
        if self._closed:
            raise ValueError("the encoder is closed")
        if self._ended:
            raise ValueError("the stream has ended")

    def push(self, samples: SampleArray) -> bytes:
        """Encodes every whole frame of input waiting; the bytes made so far."""
        a = _frames(samples, self._channels)
        with self._lock:
            self._need_open()
            if a.dtype != np.int16:
                a = _float_to_s16(a)
            status, out = self._handle.push(a, self._channels)
            if status != _lib.ST_OK:
                self._ended = True
                raise _failure(self._handle, status)
        _warn(self._handle)
        return out

    def flush(self) -> bytes:
        """Ends the stream: the rest of its bytes."""
        with self._lock:
            self._need_open()
            self._ended = True
            status, out = self._handle.flush()
            if status != _lib.ST_END:
                raise _failure(self._handle, status)
        _warn(self._handle)
        return out

    def close(self) -> None:
        """Releases the encoder; an unfinished stream is abandoned."""
        with self._lock:
            if not self._closed:
                self._closed = True
                self._handle.end()

    def __enter__(self) -> "Encoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
