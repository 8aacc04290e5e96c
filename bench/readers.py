#!/usr/bin/python3
"""What independent readers make of the program's files, over a matrix of
generated inputs (no corpus) and options.

For every output it checks that
  - ffmpeg (-v error) decodes it without a message, mpg123 -t and mp3val
    report nothing;
  - ffprobe, mutagen, eyeD3 and libmpg123 (mpg123's decoder) state a length
    within one frame of the file's (its whole decoded length or the gapless
    one);
  - the header frame's gapless fields (frames, delay, padding), the
    iTunSMPB comment of the tag and mpg123's gapless decoding give back the
    input's sample count (at the output rate, rounded, when resampled);
  - the header frame's frame and byte counts, seek table, music length and
    both checksums agree with the frames that follow it;
  - the header frame's low-pass field is the decoded audio's half-power
    point (-9 to +1 dB there against the input) with nothing above -20 dB
    past the end of a fade (broadband inputs);
  - ffprobe, mutagen and eyeD3 read back the tags that were given or that
    the input carried (FLAC comments, WAVE LIST/INFO);
  - a -batch output has the bytes of the single run with the same options.

Tolerated, as the readers' own limits: mp3val's "Too few MPEG frames" on a
stream of a few frames; ffmpeg's format probe, which can refuse a stream of
fewer than about seven frames (it ties with another format's guess), is
given -f mp3 there; eyeD3's length with -emp c (it refuses the standard's
emphasis value 3 for CCITT J.17); on standard output (no header frame) mp3val's note on
VBR and mutagen's and eyeD3's lengths of VBR streams (estimated from the
first frame). Streams too small for the gapless fields (docs/HEADER_FRAME.md,
"Small frames") are not held to them.

Run with the system python3 (mutagen and eyeD3 come from Debian:
python3-mutagen, eyed3):
    /usr/bin/python3 bench/readers.py [--build build] [--quick] [-j 4]
It prints one line per failing check and a summary; exit status 1 when
any check failed. Inputs and outputs go to a temporary folder (kept with
--keep).
"""
import argparse
import concurrent.futures as cf
import json
import os
import shutil
import subprocess
import sys
import tempfile

import eyed3
import numpy as np
import mutagen
import mutagen.id3

eyed3.log.setLevel("ERROR")

RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]
MPEG1 = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MPEG2 = [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]


def run(cmd, stdin=None, **kw):
    return subprocess.run(cmd, input=stdin, capture_output=True, **kw)


# ---------------------------------------------------------------- inputs


class Input:
    def __init__(self, path, rate, channels, samples, tags=None, raw=None):
        self.path, self.rate, self.channels = path, rate, channels
        self.samples, self.tags, self.raw = samples, tags or {}, raw
        self.broadband = False
        self.stationary = True  # long blocks: the half-power point shows


def sox_input(work, name, rate, channels, seconds, synth, fmt="wav"):
    path = os.path.join(work, f"{name}.{fmt}")
    if not os.path.exists(path):
        cmd = ["sox", "-q", "-n", "-r", str(rate), "-c", str(channels), "-b", "16"]
        if fmt == "raw":
            cmd += ["-e", "signed", "-t", "raw"]
        length = f"{seconds[:-1]}s" if isinstance(seconds, str) else str(seconds)
        cmd += [path, "synth", length] + synth
        subprocess.run(cmd, check=True)
    samples = int(seconds[:-1]) if isinstance(seconds, str) else round(seconds * rate)
    i = Input(path, rate, channels, samples, raw=fmt == "raw")
    i.broadband = "whitenoise" in synth or "pinknoise" in synth
    return i


SIGNALS = {
    "noise": ["whitenoise", "vol", "0.4"],
    "tone": ["sine", "997", "vol", "0.5"],
}


def music_synth(channels):
    # a decaying pluck and a tone over pink noise: something like music
    base = ["pluck", "220", "sine", "330", "pinknoise"]
    mix = ["remix", "1,2,3"] if channels == 1 else ["remix", "1,3", "2,3"]
    return base + mix + ["vol", "0.3"]


def signal(name, channels):
    return music_synth(channels) if name == "music" else SIGNALS[name]


def bursts_input(work, rate, channels, seconds):
    """White noise in bursts of 30 ms every 90 ms: short blocks at every onset."""
    import wave

    path = os.path.join(work, f"bursts_{rate}_{channels}.wav")
    n = round(seconds * rate)
    gate = (np.arange(n) // round(0.03 * rate)) % 3 == 0
    x = np.random.default_rng(rate).standard_normal((n, channels)) * 6000 * gate[:, None]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.clip(-32767, 32767).astype("<i2").tobytes())
    i = Input(path, rate, channels, n)
    i.broadband, i.stationary = True, False
    return i


def tagged_copy(work, src, fmt, tags):
    """src re-written by ffmpeg as FLAC or WAVE with the tags as Vorbis
    comments or a LIST/INFO chunk."""
    path = os.path.join(work, f"tagged_{os.path.basename(src.path)}.{fmt}")
    meta = []
    for k, v in tags.items():
        meta += ["-metadata", f"{k}={v}"]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src.path] + meta + [path], check=True)
    i = Input(path, src.rate, src.channels, src.samples, dict(tags))
    i.broadband = src.broadband
    return i


# ---------------------------------------------------------------- readers


def header_frame(data):
    """(frames, bytes, delay, padding, lowpass_hz, spf, rate, channels) of the
    Xing/Info frame after any ID3v2 tag; None without one."""
    pos = 0
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = size << 7 | b
        pos = 10 + size + (10 if data[5] & 0x10 else 0)
    if pos + 4 > len(data) or data[pos] != 0xFF or data[pos + 1] & 0xE0 != 0xE0:
        return None
    h = data[pos + 1 : pos + 4]
    version = (h[0] >> 3) & 3  # 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    mono = (h[2] >> 6) == 3
    rate_index = (h[1] >> 2) & 3
    rate = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}[version][rate_index]
    side = (17 if mono else 32) if version == 3 else (9 if mono else 17)
    at = pos + 4 + side
    tag = data[at : at + 4]
    if tag not in (b"Xing", b"Info"):
        return None
    flags = int.from_bytes(data[at + 4 : at + 8], "big")
    q = at + 8
    frames = nbytes = None
    if flags & 1:
        frames = int.from_bytes(data[q : q + 4], "big")
        q += 4
    if flags & 2:
        nbytes = int.from_bytes(data[q : q + 4], "big")
        q += 4
    toc = None
    if flags & 4:
        toc = list(data[q : q + 100])
        q += 100
    if flags & 8:
        q += 4
    # a low constant bitrate's frame holds only the fields that fit
    br_index = h[1] >> 4
    kbps = (MPEG1 if version == 3 else MPEG2)[br_index - 1]
    size = (144 if version == 3 else 72) * kbps * 1000 // rate + ((h[1] >> 1) & 1)
    ext = data[q : q + 36]
    has_ext = q + 36 <= pos + size
    dp = int.from_bytes(ext[21:24], "big")
    return dict(
        kind=tag.decode(),
        extension=has_ext,
        start=pos,
        size=size,
        ext_at=q,
        toc=toc,
        music_length=int.from_bytes(ext[28:32], "big"),
        music_crc=int.from_bytes(ext[32:34], "big"),
        tag_crc=int.from_bytes(ext[34:36], "big"),
        frames=frames,
        bytes=nbytes,
        encoder=ext[:9].decode("latin-1"),
        lowpass=ext[10] * 100,
        delay=dp >> 12,
        padding=dp & 0xFFF,
        spf=1152 if version == 3 else 576,
        rate=rate,
        channels=1 if mono else 2,
    )


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def walk_frames(data, start):
    """Offsets of the frames from `start` on, to an ID3v1 tag or the end."""
    offsets = []
    p = start
    while p + 4 <= len(data):
        if data[p : p + 3] == b"TAG" and len(data) - p == 128:
            break
        h = data[p : p + 4]
        if h[0] != 0xFF or h[1] & 0xE0 != 0xE0:
            return offsets, p
        version = (h[1] >> 3) & 3
        rate = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}[version][(h[2] >> 2) & 3]
        kbps = (MPEG1 if version == 3 else MPEG2)[(h[2] >> 4) - 1]
        offsets.append(p)
        p += (144 if version == 3 else 72) * kbps * 1000 // rate + ((h[2] >> 1) & 1)
    return offsets, p


def check_header_frame(data, hf, bad):
    """The header frame's counts, seek table, music length and checksums
    against the frames that follow it."""
    offsets, end = walk_frames(data, hf["start"])
    if end != len(data) and not (data[end : end + 3] == b"TAG" and len(data) - end == 128):
        bad(f"frame walk stops at byte {end} of {len(data)}")
        return
    audio = len(offsets) - 1
    nbytes = end - hf["start"]
    if hf["frames"] is not None and hf["frames"] != audio:
        bad(f"header frame counts {hf['frames']} frames, the file has {audio} after it")
    if hf["bytes"] is not None and hf["bytes"] != nbytes:
        bad(f"header frame counts {hf['bytes']} bytes, the frames take {nbytes}")
    if hf["toc"] is not None and audio > 0:
        prev = 0
        for i, entry in enumerate(hf["toc"]):
            frame = offsets[1 + min(audio - 1, int(i / 100 * audio))] - hf["start"]
            want = 256 * frame / nbytes
            step = 256 * max(b - a for a, b in zip(offsets, offsets[1:] + [end])) / nbytes
            if entry < prev or abs(entry - want) > step + 1:
                bad(f"seek table entry {i} = {entry}, the frame at {i}% starts at {want:.1f}/256")
                break
            prev = entry
    if hf["extension"]:
        if hf["music_length"] != nbytes:
            bad(f"music length {hf['music_length']}, the frames take {nbytes}")
        if hf["music_crc"] != crc16(data[offsets[1] if audio else end : end]):
            bad("music CRC differs from the audio frames'")
        if hf["tag_crc"] != crc16(data[hf["start"] : hf["ext_at"] + 34]):
            bad("tag CRC differs from the header frame's")


def ffprobe(path, forced=False):
    r = run(["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams"] + (["-f", "mp3"] if forced else []) + [path])
    info = json.loads(r.stdout or b"{}")
    fmt = info.get("format", {})
    audio = [s for s in info.get("streams", []) if s.get("codec_type") == "audio"]
    return dict(
        diag=r.stderr.decode(errors="replace").strip(),
        duration=float(fmt.get("duration", -1)),
        rate=int(audio[0]["sample_rate"]) if audio else None,
        channels=int(audio[0]["channels"]) if audio else None,
        tags={k.lower(): v for k, v in fmt.get("tags", {}).items()},
    )


def ffmpeg_decode(path, forced=False):
    r = run(["ffmpeg", "-nostdin", "-v", "error"] + (["-f", "mp3"] if forced else []) + ["-i", path, "-f", "s16le", "-"])
    return r.returncode, r.stderr.decode(errors="replace").strip(), len(r.stdout)


def mpg123_decode(path, gapless=True, keep=False):
    cmd = ["mpg123", "-q", "-s"] + ([] if gapless else ["--no-gapless"]) + [path]
    r = run(cmd)
    return r.returncode, r.stderr.decode(errors="replace").strip(), r.stdout if keep else len(r.stdout)


def mpg123_test(path):
    r = run(["mpg123", "-q", "-t", path])
    return r.returncode, r.stderr.decode(errors="replace").strip()


def mp3val(path):
    r = run(["mp3val", path])
    out = r.stdout.decode(errors="replace").splitlines()
    return [l for l in out if (l.startswith("WARNING") or l.startswith("ERROR")) and "No supported tags" not in l]


def mutagen_read(path):
    f = mutagen.File(path)
    if f is None:
        return None
    tags = {}
    smpb = None
    if f.tags is not None:
        for key, frame in f.tags.items():
            if key == "COMM:iTunSMPB:eng" or key.startswith("COMM:iTunSMPB"):
                smpb = str(frame.text[0])
            tags[key] = str(frame)
    return dict(length=f.info.length, tags=tags, smpb=smpb)


def eyed3_read(path):
    f = eyed3.load(path)
    if f is None:
        return None
    t = f.tag
    tags = {}
    if t is not None:
        tags = dict(
            title=t.title,
            artist=t.artist,
            album=t.album,
            year=str(t.getBestDate()) if t.getBestDate() else None,
            genre=t.genre.name if t.genre else None,
            comment=next((c.text for c in t.comments if c.description != "iTunSMPB"), None),
        )
    return dict(length=f.info.time_secs if f.info else -1, tags=tags)


def spectrum(pcm, channels, rate, n=2048):
    """Mean power per FFT bin of the first channel, Hann windows of n with half overlap."""
    x = np.frombuffer(pcm, dtype="<i2").reshape(-1, channels)[:, 0].astype(np.float64)
    if len(x) < 4 * n:
        return None
    w = np.hanning(n)
    frames = [x[i : i + n] * w for i in range(0, len(x) - n, n // 2)]
    p = np.mean(np.abs(np.fft.rfft(frames, axis=1)) ** 2, axis=0)
    return np.fft.rfftfreq(n, 1 / rate), p


def audio_above_lowpass(inp, out_pcm, channels, rate, field_hz):
    """dB of the decoded audio against the input's in the band from a little
    above the header frame's low-pass to the lower Nyquist frequency, the
    loudest 200 Hz step; None when it cannot be told (short or narrow input)."""
    r = run(["sox", inp.path] + (["-t", "raw", "-r", str(inp.rate), "-c", str(inp.channels), "-e", "signed", "-b", "16"] if inp.raw else []) + ["-t", "raw", "-e", "signed", "-b", "16", "-r", str(rate), "-"])
    if r.returncode:
        return None
    si = spectrum(r.stdout, inp.channels, rate)
    so = spectrum(out_pcm, channels, rate)
    if si is None or so is None:
        return None
    f, pi = si
    po = so[1]
    top = min(rate, inp.rate) / 2 * 0.95
    # a fade ends at most a fifth above its half-power point
    lo = field_hz * 1.2 + 200
    sel = (f >= field_hz * 0.97) & (f < field_hz * 1.03)
    at = 10 * np.log10(po[sel].sum() / pi[sel].sum() + 1e-30) if field_hz < top and pi[sel].sum() > 0 else None
    worst = None
    for a in np.arange(lo, top - 200, 200):
        sel = (f >= a) & (f < a + 200)
        if not sel.any() or pi[sel].sum() <= 0:
            continue
        db = 10 * np.log10(po[sel].sum() / pi[sel].sum() + 1e-30)
        worst = db if worst is None else max(worst, db)
    return worst, at


# ---------------------------------------------------------------- checks


class Case:
    def __init__(self, name, inp, args, how="file", tags=None, expect_fail=False):
        self.name, self.inp, self.args, self.how = name, inp, args, how
        self.tags = tags or {}
        self.expect_fail = expect_fail


TAG_OPTS = {"title": "--tt", "artist": "--ta", "album": "--tl", "date": "--ty", "comment": "--tc", "genre": "--tg"}


def encode(vantrel, case, out):
    args = list(case.args)
    for k, v in case.tags.items():
        if k in TAG_OPTS:
            args += [TAG_OPTS[k], v]
    if case.how == "file":
        return run([vantrel, case.inp.path, out, "-silent"] + args)
    if case.how == "stdin":
        with open(case.inp.path, "rb") as f:
            return run([vantrel, "-", out, "-silent"] + args, stdin=f.read())
    if case.how == "stdout":
        r = run([vantrel, case.inp.path, "-", "-silent"] + args)
        with open(out, "wb") as f:
            f.write(r.stdout)
        return r
    raise ValueError(case.how)


def check_file(case, out, problems, riff=False, header_expected=True):
    def bad(what):
        problems.append(f"{case.name}: {what}")

    with open(out, "rb") as f:
        data = f.read()
    if riff:
        # the readers of MP3 files do not open RIFF; ffmpeg reads the container
        rc, diag, n = ffmpeg_decode(out)
        if rc or diag:
            bad(f"ffmpeg: rc={rc} {diag!r}")
        rc, diag = mpg123_test(out)
        if rc or diag:
            bad(f"mpg123 -t: rc={rc} {diag!r}")
        return
    probe = ffprobe(out)
    # ffmpeg's format probe needs about seven frames in a row to be sure of
    # MP3; a stream of a few frames can tie with another format's guess
    # (h263 on a chance start code in the audio) and is refused. Name the
    # format then, as a player that knows the extension does.
    forced = probe["diag"] and len(data) < 8 * 1045 and "Invalid data" in probe["diag"]
    if forced:
        probe = ffprobe(out, forced=True)
    if probe["diag"]:
        bad(f"ffprobe: {probe['diag']!r}")
    rc, diag, nbytes = ffmpeg_decode(out, forced)
    if rc or diag:
        bad(f"ffmpeg decode: rc={rc} {diag!r}")
    rc, diag = mpg123_test(out)
    if rc or diag:
        bad(f"mpg123 -t: rc={rc} {diag!r}")
    v = mp3val(out)
    # inherent: a stream of a few frames, and VBR on a pipe (no header frame)
    v = [l for l in v if "Too few MPEG frames" not in l and not (not header_expected and "no VBR header" in l)]
    if v:
        bad(f"mp3val: {v}")
    rate, channels = probe["rate"], probe["channels"]
    if not rate:
        bad("ffprobe: no audio stream")
        return
    hf = header_frame(data)
    inp = case.inp
    expected = round(inp.samples * rate / inp.rate)
    exact = rate == inp.rate
    ffmpeg_samples = nbytes // (2 * channels)
    spf = 1152 if rate >= 32000 else 576
    rc, diag, pcm = mpg123_decode(out, keep=True)
    gbytes = len(pcm)
    if rc or diag:
        bad(f"mpg123 decode: rc={rc} {diag!r}")
    if hf is not None and hf["extension"] and hf["lowpass"] and inp.broadband:
        above, at = audio_above_lowpass(inp, pcm, channels, rate, hf["lowpass"]) or (None, None)
        if above is not None and above > -20:
            bad(f"audio {above:.1f} dB above the header frame's low-pass {hf['lowpass']} Hz")
        # the field is the half-power point: about -3 dB there, unless the
        # bitrate is too low to code the top of the band at all
        bits_per_sample = len(data) * 8 / max(1, hf["frames"] * hf["spf"] * channels)
        # (long blocks: short windows cut at their own, lower band edge)
        if at is not None and inp.stationary and bits_per_sample >= 1.0 and not -9 < at < 1:
            bad(f"audio {at:.1f} dB at the header frame's low-pass {hf['lowpass']} Hz (half power expected)")
    mpg_samples = gbytes // (2 * channels)
    if header_expected:
        if hf is None:
            bad("no Xing/Info header frame")
            return
        check_header_frame(data, hf, bad)
        if hf["rate"] != rate or hf["channels"] != channels:
            bad(f"header frame rate/channels {hf['rate']}/{hf['channels']} vs ffprobe {rate}/{channels}")
        full = hf["frames"] * hf["spf"]
        gapless = full - hf["delay"] - hf["padding"]
        if not hf["extension"]:
            gapless = expected  # documented: no room for the gapless fields
        elif (gapless != expected) if exact else abs(gapless - expected) > 1:
            bad(f"header frame gapless count {gapless} (frames {hf['frames']} delay {hf['delay']} padding {hf['padding']}) vs input {expected}")
        if not hf["extension"]:
            pass
        elif (mpg_samples != expected) if exact else abs(mpg_samples - expected) > 1:
            bad(f"mpg123 --gapless decodes {mpg_samples} vs input {expected}")
        # ffmpeg keeps delay and padding under this encoder's string
        if abs(ffmpeg_samples - full) > spf and abs(ffmpeg_samples - gapless) > spf:
            bad(f"ffmpeg decodes {ffmpeg_samples}, header frame says {full} (gapless {gapless})")
        lengths = {"ffprobe": probe["duration"]}
    else:
        if hf is not None:
            bad("header frame on a stream written to standard output")
        full = ffmpeg_samples
        gapless = expected
        if mpg_samples < expected:
            bad(f"mpg123 decodes {mpg_samples} < input {expected}")
        lengths = {}
    m = mutagen_read(out)
    e = eyed3_read(out)
    if m is None:
        bad("mutagen cannot read it")
    else:
        lengths["mutagen"] = m["length"]
    if e is None:
        bad("eyeD3 cannot read it")
    else:
        lengths["eyeD3"] = e["length"]
    lengths["libmpg123 (no gapless)"] = mpg123_decode(out, gapless=False)[2] / (2 * channels) / rate
    if any(a == "-emp" and b == "c" for a, b in zip(case.args, case.args[1:])):
        # eyeD3 0.9.7 takes emphasis 2 (reserved) for CCITT J.17 and refuses
        # the standard's 3 in every frame header, then syncs on stray bytes
        lengths.pop("eyeD3", None)
    if not header_expected and ("-v" in case.args or "-abr" in case.args):
        lengths.pop("mutagen", None)  # VBR without a header frame: estimated from the first frame
        lengths.pop("eyeD3", None)
    for reader, secs in lengths.items():
        tol = spf / rate + 1e-3
        if reader == "eyeD3":
            tol += 1  # whole seconds
        if min(abs(secs - full / rate), abs(secs - gapless / rate)) > tol:
            bad(f"{reader} length {secs:.4f} s, file {full / rate:.4f} s (gapless {gapless / rate:.4f} s)")
    # tags
    want = dict(inp.tags)
    if "--notags" in case.args:
        want = {}
    want.update(case.tags)
    if want and m is not None:
        if case.how != "stdout" and header_expected:
            if m["smpb"] is None:
                bad("no iTunSMPB comment in the tag")
            else:
                fields = m["smpb"].split()
                count = int(fields[3], 16)
                if (count != expected) if exact else abs(count - expected) > 1:
                    bad(f"iTunSMPB count {count} vs input {expected} ({m['smpb']!r})")
        mut_map = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "date": "TDRC", "genre": "TCON"}
        for k, v in want.items():
            if k == "date":
                v = v[:4]
            got_ff = probe["tags"].get(k)
            if got_ff != v:
                bad(f"ffprobe tag {k}={got_ff!r}, want {v!r}")
            if k == "comment":
                got_m = next((t for key, t in m["tags"].items() if key.startswith("COMM") and "iTunSMPB" not in key), None)
            else:
                got_m = m["tags"].get(mut_map[k])
            if got_m != v:
                bad(f"mutagen tag {k}={got_m!r}, want {v!r}")
            got_e = e["tags"].get("year" if k == "date" else k) if e else None
            if got_e != v:
                bad(f"eyeD3 tag {k}={got_e!r}, want {v!r}")


def run_case(vantrel, work, case):
    problems = []
    out = os.path.join(work, "out", case.name + (".wav" if "-riff" in case.args else ".mp3"))
    r = encode(vantrel, case, out)
    err = r.stderr.decode(errors="replace").strip()
    if r.returncode != 0:
        return [f"{case.name}: exit {r.returncode}: {err[-300:]!r}"]
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        return [f"{case.name}: no output"]
    try:
        check_file(case, out, problems, riff="-riff" in case.args, header_expected=case.how != "stdout")
    except Exception as ex:  # a reader that falls over is a finding too
        problems.append(f"{case.name}: checker raised {type(ex).__name__}: {ex}")
    return problems


# ---------------------------------------------------------------- matrix


def build_matrix(work, quick):
    cases = []
    rates = [8000, 16000, 22050, 44100, 48000] if quick else RATES
    tags = {"title": "Tïtle", "artist": "Ärtist", "album": "Album", "date": "1999", "comment": "cömment", "genre": "Rock"}
    for rate in rates:
        for ch in (1, 2):
            sig = ["noise", "tone", "music"][(rates.index(rate) + ch) % 3]
            inp = sox_input(work, f"{sig}_{rate}_{ch}", rate, ch, 1.3, signal(sig, ch))
            table = MPEG1 if rate >= 32000 else MPEG2
            low = rate < 16000
            bitrates = [table[0], table[len(table) // 2], table[-1]]
            if low:
                bitrates = [8, 32, 64]  # MPEG-2.5 keeps its rate up to 64
            for b in bitrates:
                cases.append(Case(f"cbr{b}_{rate}_{ch}", inp, ["-b", str(b)]))
                cases.append(Case(f"hq_cbr{b}_{rate}_{ch}", inp, ["-hq", "-b", str(b)]))
            for q in range(0, 10, 1 if not quick else 3):
                cases.append(Case(f"v{q}_{rate}_{ch}", inp, ["-v", str(q)]))
                cases.append(Case(f"hq_v{q}_{rate}_{ch}", inp, ["-hq", "-v", str(q)]))
            abr = 96 if rate >= 32000 else 40
            cases.append(Case(f"abr{abr}_{rate}_{ch}", inp, ["-abr", str(abr)]))
            cases.append(Case(f"hq_abr{abr}_{rate}_{ch}", inp, ["-hq", "-abr", str(abr)]))
            if ch == 2:
                for m in "sjfmd":
                    b = "128" if rate >= 32000 else "48"
                    cases.append(Case(f"m{m}_{rate}", inp, ["-m", m, "-b", b]))
                    cases.append(Case(f"hq_m{m}_{rate}", inp, ["-hq", "-m", m, "-b", b]))
                    cases.append(Case(f"vm{m}_{rate}", inp, ["-m", m, "-v", "4"]))
    s44 = sox_input(work, "music_44100_2", 44100, 2, 1.3, signal("music", 2))
    m48 = sox_input(work, "tone_48000_1", 48000, 1, 1.3, signal("tone", 1))
    # short and long inputs
    for rate, ch in ((44100, 2), (16000, 1), (8000, 2), (48000, 1)):
        short = sox_input(work, f"short_{rate}_{ch}", rate, ch, 0.05, signal("noise", ch))
        for args in (["-b", "128" if rate >= 32000 else "32"], ["-v", "2"], ["-hq", "-v", "5"], ["-abr", "64" if rate >= 32000 else "24"]):
            cases.append(Case(f"short_{rate}_{ch}_{'_'.join(a.strip('-') for a in args)}", short, args))
    one = sox_input(work, "one_sample", 44100, 2, "1s", signal("noise", 2))
    cases.append(Case("one_sample_cbr", one, ["-b", "128"]))
    cases.append(Case("one_sample_vbr", one, ["-v", "0"]))
    if not quick:
        long = sox_input(work, "long_44100_2", 44100, 2, 60, signal("music", 2))
        for args in (["-b", "128"], ["-v", "4"], ["-hq", "-v", "2"], ["-abr", "128"], ["-hq", "-b", "192"]):
            cases.append(Case(f"long_{'_'.join(a.strip('-') for a in args)}", long, args))
    # other switches and kernel variants, at each version
    for rate, b in ((44100, "128"), (22050, "48"), (11025, "32")):
        src = sox_input(work, f"music_{rate}_2", rate, 2, 1.3, signal("music", 2))
        for args in (["-nopsy"], ["-emp", "5"], ["-emp", "c"], ["-th", "30", "50"], ["-off", "sse"], ["-off", "mmx"], ["-spc1"], ["-spc2"], ["-off", "3dn"]):
            for extra in (["-b", b], ["-hq", "-v", "4"], ["-m", "d", "-abr", b]):
                cases.append(Case(f"sw_{rate}_{'_'.join(a.strip('-') for a in args + extra)}", src, args + extra))
    # transients: short blocks, whose band may end above the long blocks'
    for rate in (8000, 22050, 32000, 44100, 48000):
        b = bursts_input(work, rate, 2, 1.5)
        for args in (["-b", "128" if rate >= 32000 else "48"], ["-hq", "-b", "96" if rate >= 32000 else "32"], ["-v", "6"], ["-hq", "-v", "1"], ["-abr", "80" if rate >= 32000 else "24"], ["-m", "f", "-b", "96" if rate >= 32000 else "40"], ["-lpf", "40", "45"]):
            cases.append(Case(f"bursts_{rate}_{'_'.join(a.strip('-') for a in args)}", b, args))
    # resampling
    for d in ("8", "11.025", "16", "22.05", "24", "32", "48"):
        cases.append(Case(f"resample_{d}", s44, ["-d", d]))
        cases.append(Case(f"resample_{d}_v3", s44, ["-d", d, "-v", "3"]))
    for b in ("8", "16", "24"):
        cases.append(Case(f"low_b{b}_44100", s44, ["-b", b]))
        cases.append(Case(f"hq_low_b{b}_44100", s44, ["-hq", "-b", b]))
    cases.append(Case("hq_cbr64_stereo_22050_r", s44, ["-hq", "-b", "64", "-d", "22.05"]))
    # low-pass
    for args in (["-lpf", "on"], ["-lpf", "off"], ["-lpf", "50", "60"], ["-lpf", "on", "-b", "256"], ["-lpf", "off", "-b", "64"], ["-lpf", "70", "80", "-v", "2"]):
        cases.append(Case("lpf_" + "_".join(args[1:]), s44, args))
        cases.append(Case("hq_lpf_" + "_".join(args[1:]), s44, ["-hq"] + args))
    # raw input
    raw = sox_input(work, "raw_32000_1", 32000, 1, 1.3, signal("tone", 1), fmt="raw")
    cases.append(Case("raw_mono_32k", raw, ["-offset", "0", "-s", "32", "-mono", "-b", "96"]))
    raw2 = sox_input(work, "raw_44100_2", 44100, 2, 1.3, signal("noise", 2), fmt="raw")
    cases.append(Case("raw_stereo_44k_v2", raw2, ["-offset", "0", "-v", "2"]))
    cases.append(Case("raw_stdin", raw2, ["-offset", "0", "-b", "192"], how="stdin"))
    # FLAC through libsndfile, with and without its own tags; WAVE LIST/INFO tags
    ftags = {"title": "Flac Title", "artist": "Flac Artist", "album": "Flac Album", "date": "1987-05-02", "genre": "Jazz", "comment": "from flac"}
    flac = tagged_copy(work, s44, "flac", ftags)
    cases.append(Case("flac_tags", flac, ["-b", "160"]))
    cases.append(Case("flac_tags_vbr", flac, ["-v", "3"]))
    cases.append(Case("flac_notags", flac, ["-b", "160", "--notags"]))
    cases.append(Case("flac_override", flac, ["-b", "160"], tags={"title": "Given Title"}))
    cases.append(Case("flac_stdin", flac, ["-v", "5"], how="stdin"))
    wtags = {"title": "Wave Title", "artist": "Wave Artist", "album": "Wave Album", "date": "2001", "genre": "Pop", "comment": "from wave"}
    wav_tagged = tagged_copy(work, m48, "wav", wtags)
    cases.append(Case("wave_info_tags", wav_tagged, ["-b", "96"]))
    cases.append(Case("wave_info_tags_stdin", wav_tagged, ["-b", "96"], how="stdin"))
    # stdin, stdout
    cases.append(Case("stdin_cbr", s44, ["-b", "128"], how="stdin"))
    cases.append(Case("stdin_vbr_hq", s44, ["-hq", "-v", "1"], how="stdin"))
    cases.append(Case("stdout_cbr", s44, ["-b", "128"], how="stdout"))
    cases.append(Case("stdout_tags", s44, ["-v", "4"], how="stdout", tags=tags))
    # tags
    cases.append(Case("tags_cbr", s44, ["-b", "128"], tags=tags))
    cases.append(Case("tags_vbr", m48, ["-v", "0"], tags=tags))
    cases.append(Case("tags_v23", s44, ["-b", "128", "--id3v2.3"], tags=tags))
    cases.append(Case("tags_id3v1", s44, ["-b", "128", "--id3v1"], tags=tags))
    cases.append(Case("tags_hq_abr", s44, ["-hq", "-abr", "160"], tags=tags))
    cases.append(Case("replaygain", s44, ["-b", "128", "--replaygain"]))
    cases.append(Case("replaygain_tags_vbr", m48, ["-v", "2", "--replaygain"], tags=tags))
    cases.append(Case("replaygain_flac", flac, ["-hq", "-v", "2", "--replaygain"]))
    # RIFF
    cases.append(Case("riff_wave_cbr", s44, ["-b", "128", "-riff", "wave"]))
    cases.append(Case("riff_wave_vbr", s44, ["-v", "3", "-riff", "wave"]))
    cases.append(Case("riff_rmp", s44, ["-b", "64", "-riff", "rmp"]))
    return cases


def batch_check(vantrel, work, options):
    """-batch of several inputs (a folder and files) against single runs."""
    problems = []
    src = os.path.join(work, "batch_in")
    dst = os.path.join(work, "batch_out")
    os.makedirs(os.path.join(src, "sub"), exist_ok=True)
    inputs = []
    for i, (rate, ch, sig) in enumerate([(44100, 2, "music"), (22050, 1, "tone"), (48000, 2, "noise"), (8000, 1, "music")]):
        sub = "sub" if i % 2 else ""
        path = os.path.join(src, sub, f"b{i}.wav")
        if not os.path.exists(path):
            subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", str(ch), "-b", "16", path, "synth", "1.1"] + signal(sig, ch), check=True)
        inputs.append((os.path.join(sub, f"b{i}"), Input(path, rate, ch, round(1.1 * rate))))
    shutil.rmtree(dst, ignore_errors=True)
    r = run([vantrel, "-batch", "-j", "3", "-silent", "-o", dst] + options + [src])
    if r.returncode:
        return [f"batch {options}: exit {r.returncode} {r.stderr[-300:]!r}"]
    for rel, inp in inputs:
        out = os.path.join(dst, rel + ".mp3")
        name = f"batch{'_'.join(options)}_{rel.replace('/', '_')}"
        if not os.path.exists(out):
            problems.append(f"{name}: no output {out}")
            continue
        single = os.path.join(work, "out", name + "_single.mp3")
        run([vantrel, inp.path, single, "-silent"] + options)
        if open(single, "rb").read() != open(out, "rb").read():
            problems.append(f"{name}: bytes differ from the single run")
        check_file(Case(name, inp, options), out, problems)
    return problems, len(inputs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--only", help="run the cases whose name contains this")
    ap.add_argument("-j", type=int, default=4)
    a = ap.parse_args()
    vantrel = os.path.abspath(os.path.join(a.build, "vantrel"))
    work = tempfile.mkdtemp(prefix="vantrel-readers.")
    os.makedirs(os.path.join(work, "out"))
    try:
        cases = build_matrix(work, a.quick)
        if a.only:
            cases = [c for c in cases if a.only in c.name]
        problems = []
        with cf.ThreadPoolExecutor(a.j) as pool:
            for p in pool.map(lambda c: run_case(vantrel, work, c), cases):
                for line in p:
                    print(line, flush=True)
                problems += p
        nbatch = 0
        if not a.only:
            for opts in (["-b", "128"], ["-hq", "-v", "3", "--tt", "T", "--ta", "A"]):
                p, n = batch_check(vantrel, work, opts)
                nbatch += n
                for line in p:
                    print(line, flush=True)
                problems += p
        total = len(cases) + nbatch
        failed = len({p.split(":")[0] for p in problems})
        print(f"{total} outputs, {failed} with problems, {len(problems)} problems")
        return 1 if problems else 0
    finally:
        if a.keep:
            print("kept", work)
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
