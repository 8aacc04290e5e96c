#!/usr/bin/env bash
# Independent readers over a matrix of encodes from generated inputs (no
# corpus): every rate from 8 to 48 kHz, mono and stereo, WAVE, raw, FLAC and
# standard input, noise, tones, music-like and bursts (short blocks),
# CBR, VBR -v 0..9, -abr, each with and without -hq; every
# -m mode, resampling, -lpf, -emp, -nopsy, -th, the kernel switches, tags
# given and carried from the input,
# --replaygain, -riff, -batch. For each output: ffmpeg and mpg123 decode it
# without a message, mp3val finds nothing; ffprobe, mutagen, eyeD3 and
# libmpg123 agree on the length within a frame; the header frame's gapless
# fields, the tag's iTunSMPB and mpg123's gapless decoding give back the
# input's sample count; the header frame's low-pass field is the decoded
# audio's half-power point with nothing coded above it; the readers show the
# tags; the header frame's frame and byte counts, seek table, music length
# and checksums match the frames; a -batch output has the single run's bytes.
# See bench/readers.py.
#
#   bash bench/readers.sh              # about 840 outputs, a minute on 4 cores
#   bash bench/readers.sh --quick      # about 320
#   bash bench/readers.sh --only hq_v  # the cases whose name has "hq_v"
#
# Needs sox, ffmpeg, mpg123, mp3val, and Debian's python3 with mutagen,
# eyeD3 and NumPy (python3-mutagen, eyed3, python3-numpy).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
for tool in sox ffmpeg ffprobe mpg123 mp3val; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import mutagen, eyed3, numpy' 2>/dev/null || missing+=(python3-mutagen eyed3 python3-numpy)
if ((${#missing[@]})); then
    echo "missing: ${missing[*]} (apt-get install sox ffmpeg mpg123 mp3val python3-mutagen eyed3 python3-numpy)" >&2
    exit 2
fi
exec /usr/bin/python3 "$here/readers.py" --build "${BUILD:-$here/../build}" -j "${JOBS:-4}" "$@"
