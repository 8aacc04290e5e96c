"""Many files over a Dask cluster: python3 -m vantrel.batch SRC DST [options].

The files are found and named as ``vantrel -batch -o DST SRC`` finds and names
them; each is encoded by one task calling encode_file, so every output is the
program's bytes. SRC and DST must be reachable under the same paths from
every worker (a shared file system on a real cluster).
"""

from __future__ import annotations

import os
import sys
import time
import warnings
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import VantrelError, _settings, _vantrel, encode_file
from ._options import OptionError, parse

# What a walked folder offers as input: the formats the reader takes.
AUDIO_EXTENSIONS = frozenset({".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
                              ".oga", ".au", ".snd", ".caf", ".w64", ".rf64"})

USAGE = """\
usage: python3 -m vantrel.batch SRC DST [--scheduler ADDRESS] [-j N] [-silent] [options]

Encodes every audio file under the folder SRC (or the file SRC) into DST, the
tree mirrored, one task per file on a Dask cluster: the scheduler at ADDRESS,
or a local cluster of N worker processes (default: one per core). The options
are the program's encoding options (-b 128, -v 2, -hq, -m j, --tt Title, ...).
"""


class Job(NamedTuple):
    input: str   # as walked from SRC, for the reports
    output: str


# Extensions longer than three characters of the audio files the program
# reads: replaced like the short ones.
LONG_AUDIO_EXTENSIONS = frozenset({"flac", "aiff", "aifc", "opus", "wave", "rf64"})


def mp3_name_for(name: str) -> str:
    """The output name a single run of the program derives: a short extension
    or that of an audio file replaced, ".mp3" appended to any other name."""
    length = len(name)
    for i in range(min(length, 4)):
        c = name[length - 1 - i]
        if c in "/\\":
            break
        if c == ".":
            return name[:length - 1 - i] + ".mp3"
    dot = max(name.rfind("."), name.rfind("/"), name.rfind("\\"))
    if (dot > 0 and name[dot] == "." and name[dot - 1] not in "/\\"
            and name[dot + 1:].lower() in LONG_AUDIO_EXTENSIONS):
        return name[:dot] + ".mp3"
    return name + ".mp3"


def _hidden(name: str) -> bool:
    return name.startswith(".")


def walk(root: str) -> List[str]:
    """Audio files of a folder tree in name order; hidden entries and what they hold left out."""
    found = []
    for folder, dirs, files in os.walk(root, followlinks=False):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        for f in files:
            path = os.path.join(folder, f)
            if (not _hidden(f) and os.path.splitext(f)[1].lower() in AUDIO_EXTENSIONS
                    and os.path.isfile(path)):
                found.append(path)
    found.sort(key=lambda p: tuple(os.fsencode(part) for part in p.split(os.sep)))
    return found


def collect(src: str, dst: str) -> List[Job]:
    """The jobs, or OptionError when there is nothing to do or two would share an output."""
    if os.path.isdir(src):
        files = walk(src)
        if not files:
            raise OptionError(f"{src}: no audio files in this folder")
        jobs = [Job(f, mp3_name_for(os.path.join(dst, os.path.relpath(f, src)))) for f in files]
    else:
        # A file that cannot be read fails on its own when its turn comes.
        jobs = [Job(src, mp3_name_for(os.path.join(dst, os.path.basename(src))))]
    seen: Dict[str, Job] = {}
    for j in jobs:
        key = os.path.realpath(os.path.abspath(j.output))
        if key in seen:
            raise OptionError(f"{seen[key].input} and {j.input} would both be encoded to "
                              f"{j.output}: nothing was encoded")
        seen[key] = j
    return jobs


def encode_one(src: str, dst: str, settings: Dict[str, Any]) -> Tuple[bool, str]:
    """One file, run on a worker: (encoded, texts). Never raises for the file's own faults."""
    if len(os.fsencode(dst)) > _settings.NAME_MAX:
        return False, "the output name is too long"
    if len(os.fsencode(src)) > _settings.NAME_MAX:
        return False, "the input name is too long"
    parent = os.path.dirname(dst)
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError as e:
        return False, f"cannot create the folder {parent}: {e.strerror}"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            encode_file(src, dst, **settings)
        except FileExistsError:
            return False, f"{dst} exists and is kept (-i)"
        except (VantrelError, OSError, ValueError) as e:
            return False, str(e)
    return True, "\n".join(str(w.message) for w in caught)


def _say(name: str, text: str) -> None:
    lines = [f"{name}: {line}" for line in text.splitlines() if line.strip()]
    if lines:
        print("\n".join(lines), file=sys.stderr, flush=True)


def _arguments(argv: Sequence[str]) -> Tuple[Optional[str], List[str]]:
    """--scheduler ADDRESS taken out of the words; the rest."""
    scheduler = None
    rest: List[str] = []
    words = list(argv)
    i = 0
    while i < len(words):
        w = words[i]
        if w == "--":
            rest.extend(words[i:])
            break
        if w == "--scheduler" or w.startswith("--scheduler="):
            if "=" in w:
                scheduler = w.split("=", 1)[1]
            elif i + 1 < len(words):
                i += 1
                scheduler = words[i]
            if not scheduler:
                raise OptionError("--scheduler needs an address, e.g. tcp://host:8786")
        else:
            rest.append(w)
        i += 1
    return scheduler, rest


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE, end="", file=sys.stdout if argv else sys.stderr)
        return 0 if argv else 1
    try:
        scheduler, words = _arguments(argv)
        parsed, names = parse(words)
        if len(names) != 2:
            raise OptionError("give a source (folder or file) and a destination folder")
        if scheduler is not None and parsed.workers is not None:
            raise OptionError("-j sets the workers of the local cluster: not with --scheduler")
        src, dst = names
        if not os.path.exists(src):
            raise OptionError(f"{src}: no such file or folder")
        # Every setting is checked here once, before anything starts.
        _settings.apply(_vantrel.Handle(), _settings.calls_for(parsed.settings, files=True))
        jobs = collect(src, dst)
    except (OptionError, TypeError, ValueError) as e:
        print(f"vantrel.batch: {e}", file=sys.stderr)
        return 1
    return _run(jobs, parsed.settings, scheduler, parsed.workers, parsed.silent)


def _run(jobs: List[Job], settings: Dict[str, Any], scheduler: Optional[str],
         workers: Optional[int], silent: bool) -> int:
    from distributed import Client, LocalCluster, as_completed

    t0 = time.monotonic()
    cluster = None
    if scheduler is None:
        n = min(len(jobs), workers or os.cpu_count() or 1)
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                               dashboard_address=None)
    client = Client(scheduler if cluster is None else cluster)
    failed = 0
    done = 0
    progress = not silent and sys.stderr.isatty()
    try:
        futures = {
            client.submit(encode_one, os.path.abspath(j.input), os.path.abspath(j.output),
                          settings, pure=False): j
            for j in jobs
        }
        for f in as_completed(futures):
            j = futures[f]
            try:
                ok, text = f.result()
            except Exception as e:  # the task was lost with its worker, or similar
                ok, text = False, f"the task failed on the cluster: {type(e).__name__}: {e}"
            done += 1
            if progress:
                print("\r\033[K", end="", file=sys.stderr)
            if not ok:
                failed += 1
            _say(j.input, text)
            if progress:
                print(f"[{done}/{len(jobs)} files]", end="", file=sys.stderr, flush=True)
        if progress:
            print(file=sys.stderr)
        n_workers = len(client.scheduler_info().get("workers", {}))
    except KeyboardInterrupt:
        print("\nInterrupted", file=sys.stderr)
        return 130
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(jobs) - failed} of {len(jobs)} files encoded, {failed} failed, "
          f"{time.monotonic() - t0:.3f} s with {n_workers} workers", file=sys.stderr)
    return 1 if failed else 0

