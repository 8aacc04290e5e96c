"""encode, encode_file and Encoder give the program's bytes; settings and failures."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import vantrel
from conftest import as_int16, music, run_program, write_wave16, write_wave_float

# (name, channels, sample type, rate, program options, settings)
CASES = [
    ("cbr-default", 2, "int16", 44100, [], {}),
    ("cbr-mono-input", 1, "int16", 44100, ["-b", "96"], {"bitrate": 96}),
    ("vbr-hq", 2, "int16", 44100, ["-v", "2", "-hq"], {"vbr": 2, "hq": True}),
    ("abr", 2, "int16", 44100, ["-abr", "160"], {"abr": 160}),
    ("vbr-range", 2, "int16", 48000, ["-v", "5", "-vb", "64", "192"],
     {"vbr": 5, "vbr_range": (64, 192)}),
    ("mode-mono", 2, "int16", 44100, ["-m", "m", "-b", "64"], {"mode": "mono", "bitrate": 64}),
    ("mode-mid-side", 2, "int16", 32000, ["-m", "f", "-th", "40", "60"],
     {"mode": "mid-side", "ms_threshold": (40, 60)}),
    ("resample-mpeg2", 2, "int16", 44100, ["-d", "22.05", "-b", "64"],
     {"resample": 22050, "bitrate": 64}),
    ("low-bitrate-mpeg2", 1, "int16", 44100, ["-b", "16"], {"bitrate": 16}),
    ("lowpass-psycho", 2, "int16", 44100, ["-lpf", "10", "80", "-nopsy", "-emp", "5"],
     {"lowpass_band": (10, 80), "psycho": False, "emphasis": "50/15"}),
    ("lowpass-off", 2, "int16", 24000, ["-lpf", "off", "-off", "sse"],
     {"lowpass": False, "disable": ["sse"]}),
    ("float32", 2, "float32", 44100, ["-b", "192"], {"bitrate": 192}),
    ("float64-mono", 1, "float64", 16000, ["-v", "4"], {"vbr": 4}),
    ("tags", 2, "int16", 44100,
     ["--tt", "Title é", "--ta", "Artist", "--tl", "Album", "--ty", "1999", "--tn", "3/12",
      "--tg", "Jazz", "--tc", "a comment", "--tv", "TCOM=Someone", "--id3v1"],
     {"title": "Title é", "artist": "Artist", "album": "Album", "year": 1999, "track": (3, 12),
      "genre": "Jazz", "comment": "a comment", "text_frames": {"TCOM": "Someone"},
      "id3v1": True}),
    ("tags-v2.3-vbr", 1, "int16", 22050, ["-v", "3", "--tt", "T", "--id3v2.3"],
     {"vbr": 3, "title": "T", "id3v2_version": 3}),
    ("replaygain-tags", 2, "int16", 44100, ["--replaygain", "--tt", "T"],
     {"replaygain": True, "title": "T"}),
    ("riff", 2, "int16", 44100, ["-riff", "wave", "-b", "128"], {"riff": "wave", "bitrate": 128}),
    ("5.1-downmix", 6, "int16", 48000, ["-b", "160"], {"bitrate": 160}),
    ("quad-float-to-mono", 4, "float32", 44100, ["-m", "m"], {"mode": "mono"}),
]


def _input(tmp_path: Path, channels: int, kind: str, rate: int, seconds: float = 1.5):
    x = music(seconds, rate, channels)
    if kind == "int16":
        samples = as_int16(x)
        wav = write_wave16(tmp_path / "in.wav", samples, rate)
    else:
        samples = x.astype(kind)
        wav = write_wave_float(tmp_path / "in.wav", x.astype(np.float32), rate)
    if channels == 1:
        samples = samples[:, 0]  # a mono array is one-dimensional
    return samples, wav


@pytest.mark.parametrize("name,channels,kind,rate,options,settings", CASES,
                         ids=[c[0] for c in CASES])
def test_same_bytes_as_the_program(tmp_path, program, name, channels, kind, rate, options,
                                   settings):
    samples, wav = _input(tmp_path, channels, kind, rate)
    expected = run_program(program, wav, tmp_path / "program.mp3", *options)
    assert vantrel.encode(samples, rate, **settings) == expected
    vantrel.encode_file(wav, tmp_path / "package.mp3", **settings)
    assert (tmp_path / "package.mp3").read_bytes() == expected


def test_encoded_audio_decodes_to_the_input(tmp_path, mpg123):
    x = music(2.0, 44100, 2)
    mp3 = vantrel.encode(x, 44100, bitrate=256)
    (tmp_path / "a.mp3").write_bytes(mp3)
    rate, pcm = mpg123.decode(tmp_path / "a.mp3")
    # The header frame's delay and padding give back exactly the input's samples.
    assert rate == 44100 and pcm.shape == x.shape
    ref = as_int16(x).astype(float)
    error = np.sqrt(np.mean((pcm - ref) ** 2)) / np.sqrt(np.mean(ref ** 2))
    assert error < 0.1


def _pieces(samples: np.ndarray, sizes):
    at = 0
    i = 0
    while at < len(samples):
        n = sizes[i % len(sizes)]
        yield samples[at:at + n]
        at += n
        i += 1


@pytest.mark.parametrize("kind", ["int16", "float32"])
def test_a_long_stream_pushed_in_pieces(tmp_path, program, mpg123, kind):
    x = music(20.0, 44100, 2, seed=3)
    samples = as_int16(x) if kind == "int16" else x.astype(np.float32)
    wav = (write_wave16(tmp_path / "in.wav", samples, 44100) if kind == "int16"
           else write_wave_float(tmp_path / "in.wav", samples, 44100))
    expected = run_program(program, wav, tmp_path / "program.mp3", "-v", "3", "--tt", "Long")
    stream = bytearray()
    with vantrel.Encoder(44100, 2, vbr=3, title="Long") as enc:
        for piece in _pieces(samples, [0, 1, 577, 1152, 4607, 100003, 3]):
            stream += enc.push(piece)
        stream += enc.flush()
        assert enc.samples == len(samples)
        assert (enc.delay + enc.samples + enc.padding) % 1152 == 0
        head, at, header = enc.head, enc.tag_bytes, enc.header_frame
    # The head is the tag again (with its counts), then the header frame,
    # whose room holds zeros until it is written.
    assert at > 0 and head[:3] == b"ID3" and head[at:] == header
    assert not any(stream[at:at + len(header)])
    stream[:len(head)] = head
    assert bytes(stream) == expected
    (tmp_path / "pushed.mp3").write_bytes(stream)
    rate, pcm = mpg123.decode(tmp_path / "pushed.mp3")
    assert rate == 44100 and pcm.shape == samples.shape


def test_a_tagged_pushed_stream_with_its_head_is_the_program_s_file(tmp_path, program):
    pcm = as_int16(music(2.0, 44100, 2, seed=5))
    wav = write_wave16(tmp_path / "in.wav", pcm, 44100)
    expected = run_program(program, wav, tmp_path / "program.mp3", "-b", "160", "--tt", "Pushed",
                           "--tv", "TXXX=MOOD=calm")
    with vantrel.Encoder(44100, 2, bitrate=160, title="Pushed",
                         text_frames={"TXXX": "MOOD=calm"}) as enc:
        stream = bytearray(enc.push(pcm))
        stream += enc.flush()
        head, header, at = enc.head, enc.header_frame, enc.tag_bytes
    assert at > 0 and len(head) == at + len(header) and head[at:] == header
    assert stream[:at] != head[:at]  # the counts of the gapless comment were zeros
    stream[:len(head)] = head
    assert bytes(stream) == expected


def test_frame_aligned_pieces_are_the_program_s_stream_to_a_pipe(tmp_path, program):
    pcm = as_int16(music(3.0, 48000, 2))
    wav = write_wave16(tmp_path / "in.wav", pcm, 48000)
    run = subprocess.run([str(program), str(wav), "-", "-silent", "-b", "224"],
                         capture_output=True, stdin=subprocess.DEVNULL)
    assert run.returncode == 0
    chunks = []
    with vantrel.Encoder(48000, 2, bitrate=224, frame_aligned=True) as enc:
        for piece in _pieces(pcm, [1000, 5000, 1]):
            chunks.append(enc.push(piece))
        chunks.append(enc.flush())
        assert enc.header_frame == b""
    frame_bytes = 144 * 224000 // 48000  # a 224 kbit/s frame at 48 kHz has no padding slot
    assert all(len(c) % frame_bytes == 0 for c in chunks)
    assert b"".join(chunks) == run.stdout


# (settings, exception, text in its message)
BAD_SETTINGS = [
    ({"bitrat": 128}, TypeError, "unknown setting 'bitrat'"),
    ({"bitrate": "128"}, TypeError, "bitrate must be an int"),
    ({"bitrate": 0}, ValueError, "bitrate must be at least 1"),
    ({"vbr": 10}, ValueError, "vbr must be from 0 to 9"),
    ({"hq": 1}, TypeError, "hq must be True or False"),
    ({"mode": "quad"}, ValueError, "mode must be one of"),
    ({"emphasis": "50"}, ValueError, "emphasis must be one of"),
    ({"year": "19x4"}, ValueError, "four digits"),
    ({"title": "a\0b"}, ValueError, "NUL"),
    ({"title": "\udcff"}, ValueError, "UTF-8"),
    ({"text_frames": {"TXXX": "x"}}, ValueError, "text_frames: the encoder refused 'TXXX=x'"),
    ({"text_frames": {"TIT2": "x"}, "title": "y"}, ValueError, "title: the encoder refused"),
    ({"cover": b"not an image"}, ValueError, "PNG or JPEG"),
    ({"vbr_range": (33, 256)}, ValueError, "33 (layer 3) is not a legal bitrate"),
    ({"abr": 400}, ValueError, "abr must be from 8 to 320"),
    ({"lowpass_band": (10, 101)}, ValueError, "lowpass_band must be from 0 to 100"),
    ({"id3v2_version": 5}, ValueError, "id3v2_version must be from 3 to 4"),
    ({"input_rate": 22050}, ValueError, "input_rate applies to encoding files only"),
    ({"disable": "sse"}, TypeError, "list of processor extensions"),
]


@pytest.mark.parametrize("settings,error,text", BAD_SETTINGS)
def test_bad_settings_are_refused_before_encoding(settings, error, text):
    pcm = np.zeros((1152, 2), np.int16)
    with pytest.raises(error, match=None) as e:
        vantrel.encode(pcm, 44100, **settings)
    assert text in str(e.value)


# (samples, rate, settings, exception, status, text)
FAILURES = [
    (np.zeros((4608, 2), np.int16), 44100, {"bitrate": 7}, vantrel.VantrelError,
     vantrel.Status.BAD_BITRATE, "7 (layer 3) is not a legal bitrate"),
    (np.zeros((4608, 2), np.int16), 7000, {}, vantrel.VantrelError, vantrel.Status.BAD_RATE,
     "Illegal input sampling frequency"),
    (np.zeros((4608, 2), np.int32), 44100, {}, TypeError, None, "int16, float32 or float64"),
    (np.zeros((4, 2, 2), np.int16), 44100, {}, ValueError, None, "shape"),
    (np.zeros((4608, 9), np.int16), 44100, {}, ValueError, None, "1 to 8 channels"),
    (np.zeros((4608, 0), np.int16), 44100, {}, ValueError, None, "1 to 8 channels"),
]


@pytest.mark.parametrize("samples,rate,settings,error,status,text", FAILURES)
def test_failures_are_exceptions_with_the_library_s_text(samples, rate, settings, error,
                                                         status, text):
    with pytest.raises(error) as e:
        vantrel.encode(samples, rate, **settings)
    assert text in str(e.value)
    if status is not None:
        assert e.value.status == status


def test_file_failures_keep_an_existing_output(tmp_path):
    out = tmp_path / "out.mp3"
    out.write_bytes(b"older")
    with pytest.raises(vantrel.VantrelError) as e:
        vantrel.encode_file(tmp_path / "missing.wav", out)
    assert e.value.status == vantrel.Status.OPEN_INPUT and "Can't open input file" in str(e.value)
    (tmp_path / "junk.wav").write_bytes(b"RIFF and then nothing of a wave file" * 10)
    with pytest.raises(vantrel.VantrelError) as e:
        vantrel.encode_file(tmp_path / "junk.wav", out)
    assert "unknown format" in str(e.value)
    pcm = as_int16(music(0.5))
    write_wave16(tmp_path / "in.wav", pcm, 44100)
    with pytest.raises(FileExistsError):
        vantrel.encode_file(tmp_path / "in.wav", out, overwrite=False)
    with pytest.raises(ValueError, match="too long"):
        vantrel.encode_file(tmp_path / "in.wav", tmp_path / ("x" * 300))
    assert out.read_bytes() == b"older"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.wav", "junk.wav", "out.mp3"]
    vantrel.encode_file(tmp_path / "in.wav", out)
    assert out.read_bytes() == vantrel.encode(pcm, 44100)


def test_encoder_misuse():
    with pytest.raises(ValueError, match="channels must be from 1 to 2"):
        vantrel.Encoder(44100, 3)
    with pytest.raises(ValueError, match="riff applies to files"):
        vantrel.Encoder(44100, 2, riff="wave")
    with pytest.raises(ValueError, match="replaygain applies to files"):
        vantrel.Encoder(44100, 2, replaygain=True)
    enc = vantrel.Encoder(44100, 2)
    with pytest.raises(ValueError, match="takes 2 channels, the samples have 1"):
        enc.push(np.zeros((10, 1), np.int16))
    with pytest.raises(ValueError, match="call flush"):
        enc.header_frame
    enc.push(np.zeros((3000, 2), np.int16))
    assert len(enc.flush()) > 0
    with pytest.raises(ValueError, match="the stream has ended"):
        enc.push(np.zeros((10, 2), np.int16))
    enc.close()
    with pytest.raises(ValueError, match="closed"):
        enc.flush()


def test_threads_encode_at_once(tmp_path, program):
    jobs = []
    for i in range(8):
        pcm = as_int16(music(2.0, 44100, 2, seed=10 + i))
        wav = write_wave16(tmp_path / f"in{i}.wav", pcm, 44100)
        options, settings = (["-v", str(i)], {"vbr": i}) if i % 2 else (["-b", "128"], {})
        jobs.append((pcm, wav, settings, run_program(program, wav, tmp_path / f"p{i}.mp3",
                                                     *options)))
    results = {}
    barrier = threading.Barrier(len(jobs))

    def work(i):
        pcm, wav, settings, _ = jobs[i]
        barrier.wait()
        results[i] = vantrel.encode(pcm, 44100, **settings)
        vantrel.encode_file(wav, tmp_path / f"t{i}.mp3", **settings)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, (_, _, _, expected) in enumerate(jobs):
        assert results[i] == expected
        assert (tmp_path / f"t{i}.mp3").read_bytes() == expected


GIL_CHECK = r"""
import os, sys, threading, vantrel
fifo, wav, out = sys.argv[1:4]
done = []
t = threading.Thread(target=lambda: done.append(vantrel.encode_file(fifo, out, bitrate=128)))
t.start()
# The encoder thread waits inside the library for the FIFO's writer: this
# thread runs only when the library does not hold the interpreter lock.
with open(fifo, "wb") as w, open(wav, "rb") as r:
    w.write(r.read())
t.join()
print("ok" if done == [None] else "failed")
"""


def test_the_interpreter_lock_is_released_while_encoding(tmp_path, program):
    wav = write_wave16(tmp_path / "in.wav", as_int16(music(1.0)), 44100)
    expected = run_program(program, wav, tmp_path / "p.mp3", "-b", "128")
    fifo = tmp_path / "fifo.wav"
    os.mkfifo(fifo)
    run = subprocess.run([sys.executable, "-c", GIL_CHECK, str(fifo), str(wav),
                          str(tmp_path / "out.mp3")], capture_output=True, text=True,
                         timeout=120)
    assert run.stdout.strip() == "ok", run.stderr
    assert (tmp_path / "out.mp3").read_bytes() == expected
