"""Keyword settings of the package, checked and turned into the library's keys."""

from __future__ import annotations

import os
from typing import Any, Callable, Dict, Iterable, List, Mapping, NamedTuple, Optional, Tuple, Union

from . import _vantrel as lib

# Longest file name the library takes, NUL excluded.
NAME_MAX = 255

Data = Union[None, int, str, bytes]


class Call(NamedTuple):
    """One vantrel_set call: the setting it comes from, its key, value and data."""

    setting: str
    key: int
    value: int
    data: Data = None


MODES = {"mono": 0, "stereo": 1, "joint": 2, "mid-side": 3, "dual": 4}
EMPHASES = {"none": 0, "50/15": 1, "ccitt": 3}
LANGUAGES = {"sjis": 1, "eucjp": 2, "eng": 3, "ger": 4, "esp": 5}
RIFF_TYPES = {"wave": 1, "rmp": 2}
EXTENSIONS = {"mmx": lib.CFG_USE_MMX, "3dnow": lib.CFG_USE_3DNOW, "sse": lib.CFG_USE_SSE,
              "e3dnow": lib.CFG_USE_E3DNOW}

# Settings that describe an input file; pushed PCM has its rate and layout.
FILE_ONLY = frozenset({"input_rate", "raw_offset", "raw_8bit", "raw_mono", "byte_swap",
                       "raw_towns", "input_tags", "overwrite"})


def _int(name: str, value: Any, low: Optional[int] = None, high: Optional[int] = None) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if (low is not None and value < low) or (high is not None and value > high):
        if high is None:
            raise ValueError(f"{name} must be at least {low}, not {value}")
        raise ValueError(f"{name} must be from {low} to {high}, not {value}")
    return value


def _flag(name: str, value: Any) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return value


def _choice(name: str, value: Any, table: Mapping[str, int]) -> int:
    if not isinstance(value, str) or value not in table:
        names = ", ".join(repr(k) for k in table)
        raise ValueError(f"{name} must be one of {names}, not {value!r}")
    return table[value]


def _pair(name: str, value: Any, low: int, high: int) -> Tuple[int, int]:
    if not isinstance(value, (tuple, list)) or len(value) != 2:
        raise TypeError(f"{name} must be a pair of ints, not {value!r}")
    return (_int(name, value[0], low, high), _int(name, value[1], low, high))


def _text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not hold a NUL character")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError as e:
        raise ValueError(f"{name} cannot be written as UTF-8: {e.reason}") from None
    return value


def file_name(name: str, value: Any) -> bytes:
    """A path as the bytes the library opens."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    raw = os.fsencode(value)
    if not raw:
        raise ValueError(f"{name} is empty")
    if b"\0" in raw:
        raise ValueError(f"{name} must not hold a NUL byte")
    if len(raw) > NAME_MAX:
        raise ValueError(f"{name} is too long ({len(raw)} bytes; at most {NAME_MAX})")
    return raw


def _tag(key: int, check: Callable[[str, Any], str] = _text) -> Callable[[str, Any], List[Call]]:
    def make(name: str, value: Any) -> List[Call]:
        return [Call(name, key, 0, check(name, value))]

    return make


def _year(name: str, value: Any) -> str:
    if isinstance(value, int) and not isinstance(value, bool):
        value = str(value)
    text = _text(name, value)
    if len(text) != 4 or not text.isascii() or not text.isdigit():
        raise ValueError(f"{name} must be a year of four digits, not {value!r}")
    return text


def _track(name: str, value: Any) -> str:
    if isinstance(value, tuple) and len(value) == 2:
        value = f"{_int(name, value[0], 1)}/{_int(name, value[1], 1)}"
    elif isinstance(value, int) and not isinstance(value, bool):
        value = str(_int(name, value, 1))
    return _text(name, value)


def _cover(name: str, value: Any) -> List[Call]:
    if isinstance(value, (bytes, bytearray, memoryview)):
        image = bytes(value)
    elif isinstance(value, (str, os.PathLike)):
        with open(value, "rb") as f:
            image = f.read()
    else:
        raise TypeError(f"{name} must be the image's bytes or its path, not {type(value).__name__}")
    if not image:
        raise ValueError(f"{name} is empty")
    return [Call(name, lib.CFG_TAG_COVER, len(image), image)]


def _text_frames(name: str, value: Any) -> List[Call]:
    if not isinstance(value, Mapping):
        raise TypeError(f"{name} must be a mapping of frame IDs to texts, e.g. {{'TCOM': 'X'}}")
    calls = []
    for frame, text in value.items():
        frame = _text(name, frame)
        calls.append(Call(name, lib.CFG_TAG_TEXT, 0, f"{frame}={_text(name, text)}"))
    return calls


def _disable(name: str, value: Any) -> List[Call]:
    if isinstance(value, str) or not isinstance(value, Iterable):
        raise TypeError(f"{name} must be a list of processor extensions, e.g. ['sse']")
    return [Call(name, _choice(name, v, EXTENSIONS), 0) for v in value]


def _lowpass(name: str, value: Any) -> List[Call]:
    return [Call(name, lib.CFG_LOWPASS, int(_flag(name, value)))]


def _band(key: int) -> Callable[[str, Any], List[Call]]:
    def make(name: str, value: Any) -> List[Call]:
        a, b = _pair(name, value, 0, 100)
        return [Call(name, key, a, b)]

    return make


def _vbr_range(name: str, value: Any) -> List[Call]:
    lo, hi = _pair(name, value, 0, 320)
    return [Call(name, lib.CFG_VBR_RANGE, lo, hi)]


def _on(key: int, on: int = 1, off: Optional[int] = None) -> Callable[[str, Any], List[Call]]:
    """A flag whose True sets `key` to `on`; False sets `off` (None: nothing)."""

    def make(name: str, value: Any) -> List[Call]:
        if _flag(name, value):
            return [Call(name, key, on)]
        return [] if off is None else [Call(name, key, off)]

    return make


def _int_key(key: int, low: int, high: Optional[int] = None) -> Callable[[str, Any], List[Call]]:
    def make(name: str, value: Any) -> List[Call]:
        return [Call(name, key, _int(name, value, low, high))]

    return make


def _choice_key(key: int, table: Mapping[str, int]) -> Callable[[str, Any], List[Call]]:
    def make(name: str, value: Any) -> List[Call]:
        return [Call(name, key, _choice(name, value, table))]

    return make


def _refuse_existing(name: str, value: Any) -> List[Call]:
    # The key only ever turns the check on; without an ask callback an
    # existing output is then kept and the encoding refused.
    return [] if _flag(name, value) else [Call(name, lib.CFG_VERIFY_OVERWRITE, 1)]


def _id3v2_version(name: str, value: Any) -> List[Call]:
    v = _int(name, value, 3, 4)
    return [Call(name, lib.CFG_TAG_ID3V2_VERSION, v)]


# Setting name: its conversion to calls, and what a refusal at the library's set means.
SETTINGS: Dict[str, Tuple[Callable[[str, Any], List[Call]], str]] = {
    "bitrate": (_int_key(lib.CFG_BITRATE, 1), "a bitrate in kbit/s"),
    "vbr": (_int_key(lib.CFG_VBR, 0, 9), "a quality from 0 (best) to 9"),
    "abr": (_int_key(lib.CFG_ABR, 8, 320), "a mean bitrate in kbit/s, 8 to 320"),
    "vbr_range": (_vbr_range, "a (lowest, highest) pair of Layer III bitrates in kbit/s"),
    "hq": (_on(lib.CFG_QUALITY_MODE, 1, 0), "True or False"),
    "mode": (_choice_key(lib.CFG_MODE, MODES), "a channel mode"),
    "resample": (_int_key(lib.CFG_OUTPUT_RATE, 1), "an output sampling rate in Hz"),
    "lowpass": (_lowpass, "True or False"),
    "lowpass_band": (_band(lib.CFG_LOWPASS_RATIO), "a (start, stop) pair in % of the spectrum"),
    "ms_threshold": (_band(lib.CFG_MS_THRESHOLD), "a (threshold, default ratio) pair in %"),
    "emphasis": (_choice_key(lib.CFG_EMPHASIS, EMPHASES), "an emphasis"),
    "psycho": (_on(lib.CFG_PSYCHO, 1, 0), "True or False"),
    "riff": (_choice_key(lib.CFG_RIFF, RIFF_TYPES), "a RIFF type"),
    "replaygain": (_on(lib.CFG_REPLAYGAIN, 1, 0), "True or False"),
    "title": (_tag(lib.CFG_TAG_TITLE), "UTF-8 text"),
    "artist": (_tag(lib.CFG_TAG_ARTIST), "UTF-8 text"),
    "album": (_tag(lib.CFG_TAG_ALBUM), "UTF-8 text"),
    "year": (_tag(lib.CFG_TAG_YEAR, _year), "a year of four digits"),
    "track": (_tag(lib.CFG_TAG_TRACK, _track), "a track number N or N/M"),
    "genre": (_tag(lib.CFG_TAG_GENRE), "UTF-8 text"),
    "comment": (_tag(lib.CFG_TAG_COMMENT), "UTF-8 text"),
    "cover": (_cover, "a PNG or JPEG image of at most 16 MiB"),
    "text_frames": (_text_frames,
                    "text frame IDs (T and three of A-Z 0-9, not TXXX) to UTF-8 texts, each once"),
    "id3v1": (_on(lib.CFG_TAG_ID3V1, 1, 0), "True or False"),
    "id3v2_version": (_id3v2_version, "3 or 4, with only frames that version has"),
    "language": (_choice_key(lib.CFG_LANGUAGE, LANGUAGES), "a message language"),
    "disable": (_disable, "processor extensions"),
    "spc1": (_on(lib.CFG_SPC1, 1, 0), "True or False"),
    "spc2": (_on(lib.CFG_SPC2, 1, 0), "True or False"),
    # Files only.
    "input_rate": (_int_key(lib.CFG_INPUT_RATE, 1), "the raw input's sampling rate in Hz"),
    "raw_offset": (_int_key(lib.CFG_RAW_OFFSET, 0), "header bytes to skip"),
    "raw_8bit": (_on(lib.CFG_RAW_8BIT), "True or False"),
    "raw_mono": (_on(lib.CFG_RAW_MONO), "True or False"),
    "byte_swap": (_on(lib.CFG_BYTE_SWAP), "True or False"),
    "raw_towns": (_on(lib.CFG_RAW_TOWNS), "True or False"),
    "input_tags": (_on(lib.CFG_NO_INPUT_TAGS, 0, 1), "True or False"),
    "overwrite": (_refuse_existing, "True or False"),
}


# Made for file outputs only: RIFF wrapping, and ReplayGain's fields, written
# into the tag and the header frame once the whole stream is measured.
FILE_OUTPUT = ("riff", "replaygain")


def needs_file(settings: Mapping[str, Any]) -> bool:
    """True when a one-shot encoding must go through a file."""
    return any(settings.get(k) not in (None, False) for k in FILE_OUTPUT)


def calls_for(settings: Mapping[str, Any], files: bool) -> List[Call]:
    """The calls of keyword settings, in the order given; TypeError or ValueError."""
    calls: List[Call] = []
    for name, value in settings.items():
        entry = SETTINGS.get(name)
        if entry is None:
            raise TypeError(f"unknown setting {name!r}")
        if not files and name in FILE_ONLY:
            raise ValueError(f"{name} applies to encoding files only")
        if value is None:
            continue
        calls.extend(entry[0](name, value))
    return calls


def apply(handle: "lib.Handle", calls: Iterable[Call]) -> None:
    """Sets every call on the handle; a refusal is a ValueError naming the setting."""
    for c in calls:
        if handle.set(c.key, c.value, c.data) != lib.ST_OK:
            errors, _ = handle.take_messages()
            raise ValueError(f"{c.setting}: the encoder refused {_shown(c)}: it must be "
                             f"{SETTINGS[c.setting][1]}" + (f" ({errors.strip()})" if errors.strip() else ""))


def _shown(c: Call) -> str:
    if isinstance(c.data, bytes):
        return f"{len(c.data)} bytes"
    if isinstance(c.data, str):
        return repr(c.data)
    if isinstance(c.data, int):
        return repr((c.value, c.data))
    return repr(c.value)
