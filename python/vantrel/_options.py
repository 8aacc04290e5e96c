"""The program's encoding options (-b 128, -v 2, --tt Title, ...) as keyword settings.

Values are read as the program reads them, so that the same words give the
same settings and the same bytes: numbers by their leading digits, rates in
kHz rounded to Hz, option words compared without regard to case (the tag
options and --notags exactly).
"""

from __future__ import annotations

import math
import re
from typing import Any, Dict, List, Optional, Tuple


class OptionError(ValueError):
    """An option the batch cannot use, or a bad or missing value."""


def option_int(word: str) -> int:
    """Leading decimal digits with an optional sign, saturated to 32 bits; 0 without digits."""
    m = re.match(r"\s*([+-]?)(\d*)", word)
    assert m is not None
    v = min(int(m.group(2) or "0"), 2**31)
    v = -v if m.group(1) == "-" else v
    return min(v, 2**31 - 1)


def option_double(word: str) -> float:
    """The longest plain decimal prefix (no hexadecimal, infinity or NaN forms)."""
    m = re.match(r"\s*([+-]?(\d*)(?:\.(\d*))?)", word)
    assert m is not None
    if not (m.group(2) or m.group(3)):
        return 0.0
    text = m.group(1)
    rest = word[m.end():]
    e = re.match(r"[eE][+-]?\d+", rest)
    if e:
        text += e.group(0)
    try:
        v = float(text)
    except OverflowError:
        v = math.inf
    return v if math.isfinite(v) else math.copysign(1e300, v)


def khz_to_hz(word: str) -> int:
    hz = option_double(word) * 1000.0 + 0.5
    if not hz > -2147483648.0:
        return -(2**31)
    if hz >= 2147483647.0:
        return 2**31 - 1
    return int(hz)  # toward zero


def looks_like_option(w: str) -> bool:
    """A word that starts like an option is never taken as a value ("-5", "-.5", "-" are values)."""
    return len(w) > 1 and w[0] == "-" and not w[1].isdigit() and w[1] != "."


_TEXT_TAGS = {"--tt": "title", "--ta": "artist", "--tl": "album", "--ty": "year",
              "--tn": "track", "--tg": "genre", "--tc": "comment"}
_FLAGS = {"-hq": ("hq", True), "-nopsy": ("psycho", False), "-spc1": ("spc1", True),
          "-spc2": ("spc2", True), "-8bit": ("raw_8bit", True), "-mono": ("raw_mono", True),
          "-tos": ("raw_towns", True), "-bswap": ("byte_swap", True), "-i": ("overwrite", False)}
_MODES = {"s": "stereo", "m": "mono", "j": "joint", "f": "mid-side", "d": "dual"}
_EMPHASES = {"n": "none", "5": "50/15", "c": "ccitt"}
_OFF = {"mmx": "mmx", "3dn": "3dnow", "sse": "sse", "kni": "sse", "e3dn": "e3dnow"}
_LANGUAGES = ("sjis", "eucjp", "eng", "ger", "esp")
# Options of the program that this tool has no use for, with the reason.
_REFUSED = {"-batch": "it is what this tool does", "-o": "the destination is the second argument",
            "-delete": "inputs are never removed here", "-debug": "not offered here",
            "stdin": "inputs are files", "-": "inputs are files"}


class Parsed:
    """Settings in the order their last word gave them, and the tool's own choices."""

    def __init__(self) -> None:
        self.settings: Dict[str, Any] = {}
        self.silent = False
        self.workers: Optional[int] = None

    def put(self, name: str, value: Any) -> None:
        # The last word wins and takes its place in the order, as in the program.
        self.settings.pop(name, None)
        self.settings[name] = value


def parse(words: List[str]) -> Tuple[Parsed, List[str]]:
    """Program options into settings; the other words (file names) are returned in order."""
    p = Parsed()
    rest: List[str] = []
    frames: Dict[str, str] = {}
    disabled: List[str] = []
    i = 0
    ended = False

    def value(k: int = 1, any_word: bool = False) -> Optional[str]:
        j = i + k
        if j >= len(words) or (not any_word and looks_like_option(words[j])):
            return None
        return words[j]

    while i < len(words):
        w = words[i]
        lw = w.lower()
        if ended or not w.startswith("-") or w == "-":
            if not ended and (lw == "stdin" or w == "-"):
                raise OptionError(f"{w} cannot be used here: {_REFUSED[lw]}")
            rest.append(w)
            i += 1
            continue
        if w == "--":
            ended = True
        elif lw in _REFUSED:
            raise OptionError(f"{w} cannot be used here: {_REFUSED[lw]}")
        elif lw == "-m":
            v = value(any_word=True)
            if v is None or len(v) != 1 or v.lower() not in _MODES:
                raise OptionError(f"-m takes s, m, j, f or d [{v or ''}]")
            p.put("mode", _MODES[v.lower()])
            i += 1
        elif w in ("-b", "-br"):
            v = value()
            if v is None:
                raise OptionError(f"{w} needs a bitrate")
            n = option_int(v)
            p.put("bitrate", n if w == "-b" else (abs(n) // 1000) * (1 if n >= 0 else -1))
            i += 1
        elif lw in ("-s", "-d"):
            v = value()
            if v is None:
                raise OptionError(f"{w} needs a sampling rate in kHz")
            hz = khz_to_hz(v)
            if lw == "-s" and hz == 0:
                raise OptionError("-s: the sampling rate must not be 0")
            p.put("input_rate" if lw == "-s" else "resample", hz)
            i += 1
        elif lw == "-emp":
            v = value(any_word=True)
            if v is None or v.lower() not in _EMPHASES:
                raise OptionError(f"-emp takes n, 5 or c [{v or ''}]")
            p.put("emphasis", _EMPHASES[v.lower()])
            i += 1
        elif lw == "-off":
            v = value(any_word=True)
            if v is None or v.lower() not in _OFF:
                raise OptionError(f"-off takes mmx, 3dn, sse, kni or e3dn [{v or ''}]")
            disabled.append(_OFF[v.lower()])
            p.put("disable", list(disabled))
            i += 1
        elif lw == "-lpf":
            v = value(any_word=True)
            if v is not None and v.lower() in ("on", "off"):
                p.put("lowpass", v.lower() == "on")
                i += 1
            else:
                a, b = value(1), value(2)
                if a is None or b is None:
                    raise OptionError("-lpf takes on, off or two percentages")
                p.put("lowpass_band", (option_int(a), option_int(b)))
                i += 2
        elif lw == "-th":
            a, b = value(1), value(2)
            if a is None or b is None:
                raise OptionError("-th takes two percentages")
            p.put("ms_threshold", (option_int(a), option_int(b)))
            i += 2
        elif lw == "-v":
            v = value(any_word=True)
            if v is None or len(v) != 1 or not "0" <= v <= "9":
                raise OptionError(f"-v takes a quality from 0 to 9 [{v or ''}]")
            p.put("vbr", int(v))
            i += 1
        elif lw == "-abr":
            v = value()
            n = option_int(v) if v is not None else 0
            if not 8 <= n <= 320:
                raise OptionError("-abr needs a mean bitrate in kbit/s, 8 to 320")
            p.put("abr", n)
            i += 1
        elif lw == "-vb":
            lo = value()
            if lo is not None and i + 2 < len(words):
                if looks_like_option(words[i + 2]):
                    raise OptionError("-vb takes two bitrates, or none")
                p.put("vbr_range", (option_int(lo), option_int(words[i + 2])))
                i += 2
            else:
                p.put("vbr_range", (0, 0))
        elif lw == "-offset":
            v = value()
            if v is None:
                raise OptionError("-offset needs a byte count")
            p.put("raw_offset", option_int(v))
            i += 1
        elif lw == "-riff":
            v = value(any_word=True)
            if v is None or v.lower() not in ("wave", "rmp"):
                raise OptionError(f"-riff takes wave or rmp [{v or ''}]")
            p.put("riff", v.lower())
            i += 1
        elif lw == "-lang":
            v = value(any_word=True)
            if v is None or v.lower() not in _LANGUAGES:
                raise OptionError(f"-lang takes {', '.join(_LANGUAGES)} [{v or ''}]")
            p.put("language", v.lower())
            i += 1
        elif lw == "-j":
            v = value()
            n = option_int(v) if v is not None else 0
            if n <= 0:
                raise OptionError("-j needs a number of workers, 1 or more")
            p.workers = n
            i += 1
        elif lw == "-silent":
            p.silent = True
        elif lw in _FLAGS:
            p.put(*_FLAGS[lw])
        elif w == "--notags":
            p.put("input_tags", False)
        elif w in _TEXT_TAGS or w in ("--tv", "--ti"):
            if i + 1 >= len(words):
                raise OptionError(f"{w} needs a value")
            v = words[i + 1]
            if w == "--tv":
                frame, eq, text = v.partition("=")
                if not eq:
                    raise OptionError(f"--tv takes ID=value [{v}]")
                if frame in frames:
                    raise OptionError(f"--tv: the frame {frame} is given twice")
                frames[frame] = text
                p.put("text_frames", dict(frames))
            elif w == "--ti":
                try:
                    with open(v, "rb") as f:
                        p.put("cover", f.read())
                except OSError as e:
                    raise OptionError(f"--ti: cannot read the file [{v}]: {e.strerror}") from None
            else:
                p.put(_TEXT_TAGS[w], v)
            i += 1
        elif w == "--replaygain":
            p.put("replaygain", True)
        elif w == "--replaygain-album":
            raise OptionError("--replaygain-album cannot be used here: the files of a folder "
                              "are not measured together on a cluster")
        elif w == "--id3v1":
            p.put("id3v1", True)
        elif w == "--id3v2.3":
            p.put("id3v2_version", 3)
        elif lw.startswith("-test"):
            raise OptionError(f"{w} cannot be used here: the benchmark is not offered here")
        else:
            raise OptionError(f"unknown option [{w}]")
        i += 1
    return p, rest
