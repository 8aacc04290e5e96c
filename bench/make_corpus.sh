#!/usr/bin/env bash
# Builds the listening-test corpus for bench/quality into DIR (default
# /work/corpus): 16-bit WAVE excerpts of about 10 s, from music that Debian
# packages ship, MIDI rendered through a General MIDI sound font, synthetic
# speech, drums and test signals, at 44.1 and 48 kHz and at the MPEG-2 rates.
# Never used by `make test`. Needs root for the package installs.
#   usage: bench/make_corpus.sh [DIR]
set -euo pipefail
out=${1:-/work/corpus}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

pkgs="fb-music-high warzone2100-music ufoai-music hyperrogue-music espeak-ng fluidsynth
  fluid-soundfont-gm sox ffmpeg unzip python3"
if ! command -v fluidsynth >/dev/null || [ ! -d /usr/share/hyperrogue/music ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq $pkgs >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq $pkgs >/dev/null; }
fi

# excerpt SOURCE START SECONDS RATE CHANNELS NAME
excerpt() {
  ffmpeg -nostdin -v error -y -ss "$2" -t "$3" -i "$1" -ar "$4" -ac "$5" \
    -c:a pcm_s16le "$out/$6.wav"
}

# Music from the game packages (Vorbis, Opus, a tracker module).
hr=/usr/share/hyperrogue/music
wz=/usr/share/games/warzone2100/music/albums
excerpt $hr/hr3-jungle.ogg 20 10 44100 2 m44_jungle_electronic
excerpt $hr/hr-savino-palace.ogg 30 10 44100 2 m44_palace
excerpt $hr/hr3-hell.ogg 15 10 44100 2 m44_hell_rock
excerpt $wz/original_soundtrack/track1.opus 60 10 48000 2 m48_wz_orchestral
excerpt $wz/aftermath_soundtrack/track17.opus 40 10 48000 2 m48_wz_ambient
excerpt /usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.xm 20 10 44100 2 m44_tracker
unzip -q -o -d "$tmp" /usr/share/games/ufoai/base/0music.pk3 \
  music/Crystan-Battlescape01.ogg music/David01.ogg
excerpt "$tmp/music/Crystan-Battlescape01.ogg" 30 10 44100 2 m44_ufo_battle
excerpt "$tmp/music/David01.ogg" 30 10 48000 2 m48_ufo_strings
# The MPEG-2 rates.
excerpt $hr/hr-domina-mountain.ogg 20 10 24000 2 m24_mountain
excerpt $wz/legacy_soundtrack/track4.opus 40 10 22050 2 m22_wz_legacy
excerpt $hr/hr3-caves.ogg 10 10 16000 1 m16_caves_mono

# MIDI written here (a few bars of piano, strings and a GM drum kit), then
# rendered through the Fluid R3 General MIDI sound font.
python3 - "$tmp/song.mid" "$tmp/drums.mid" <<'EOF'
import struct, sys
def vlq(n):
    b = [n & 0x7F]
    while n > 0x7F:
        n >>= 7; b.insert(0, 0x80 | (n & 0x7F))
    return bytes(b)
def track(events):
    # events: (tick, bytes); written in tick order with delta times
    data, now = b"", 0
    for t, ev in sorted(events, key=lambda e: e[0]):
        data += vlq(t - now) + ev; now = t
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data
def smf(tracks, path):
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), 480))
        for t in tracks: f.write(track(t))
def note(ev, t, ch, key, vel, dur):
    ev.append((t, bytes([0x90 | ch, key, vel]))); ev.append((t + dur, bytes([0x80 | ch, key, 0])))
q = 480
tempo = [(0, b"\xFF\x51\x03" + (500000).to_bytes(3, "big"))]
piano, strings, bass = [(0, bytes([0xC0, 0]))], [(0, bytes([0xC1, 48]))], [(0, bytes([0xC2, 33]))]
chords = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)] * 2
for bar, ch in enumerate(chords):
    t0 = bar * 4 * q
    for k in ch: note(strings, t0, 1, k - 12, 70, 4 * q - 10)
    note(bass, t0, 2, ch[0] - 24, 90, q * 2 - 20); note(bass, t0 + 2 * q, 2, ch[0] - 17, 85, q * 2 - 20)
    for i in range(8):
        note(piano, t0 + i * q // 2, 0, ch[i % 3] + 12 * (i // 4), 80 + (i % 2) * 20, q // 2 - 20)
smf([tempo, piano, strings, bass], sys.argv[1])
drums = []
for bar in range(8):
    for i in range(16):
        t = bar * 4 * q + i * q // 4
        note(drums, t, 9, 42, 70 + 30 * (i % 2 == 0), q // 8)          # closed hi-hat
        if i % 8 == 0: note(drums, t, 9, 36, 120, q // 4)              # kick
        if i % 8 == 4: note(drums, t, 9, 38, 115, q // 4)              # snare
        if i == 14 and bar % 2: note(drums, t, 9, 49, 110, q)          # crash
        if i in (6, 11): note(drums, t, 9, 45, 90, q // 4)             # tom
smf([tempo, drums], sys.argv[2])
EOF
sf=/usr/share/sounds/sf2/FluidR3_GM.sf2
fluidsynth -q -n -i -F "$tmp/song.raw.wav" -T wav -r 44100 "$sf" "$tmp/song.mid" >/dev/null
fluidsynth -q -n -i -F "$tmp/drums.raw.wav" -T wav -r 48000 "$sf" "$tmp/drums.mid" >/dev/null
sox "$tmp/song.raw.wav" -b 16 "$out/midi44_piano_strings.wav" trim 0 10 norm -1
sox "$tmp/drums.raw.wav" -b 16 "$out/midi48_drums.wav" trim 0 10 norm -1

# Speech: a male and a female synthetic voice, at 44.1 kHz and at 22.05 kHz mono.
text="The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, \
and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers."
espeak-ng -v en-us -s 150 -w "$tmp/speech_m.wav" "$text"
espeak-ng -v en-gb+f3 -s 160 -w "$tmp/speech_f.wav" "$text"
sox "$tmp/speech_m.wav" -r 44100 -c 2 -b 16 "$out/sp44_speech_male.wav" trim 0 10 norm -3
sox "$tmp/speech_f.wav" -r 22050 -c 1 -b 16 "$out/sp22_speech_female_mono.wav" trim 0 10 norm -3

# Synthetic signals: a log sweep, a held chord, clicks and castanet-like bursts.
sox -n -r 44100 -c 2 -b 16 "$out/syn44_sweep.wav" synth 10 sine 20-20000 gain -6
# (Steady pure tones make PEAQ's grade undefined: plucked notes over faint hiss.)
sox -n -r 48000 -c 1 -b 16 "$tmp/pluck.wav" synth 2.5 pluck C3 pluck E3 pluck G3 pluck C4 \
  remix - gain -6
sox "$tmp/pluck.wav" "$tmp/pluck.wav" "$tmp/pluck.wav" "$tmp/pluck.wav" -c 2 "$tmp/chord.wav"
sox -n -r 48000 -c 2 -b 16 "$tmp/hiss.wav" synth 10 pinknoise gain -50
sox -m "$tmp/chord.wav" "$tmp/hiss.wav" -b 16 "$out/syn48_chord.wav"
sox -n -r 44100 -c 1 -b 16 "$tmp/burst.wav" synth 0.03 pinknoise fade 0 0.03 0.028 gain -2
sox -n -r 44100 -c 1 -b 16 "$tmp/gap.wav" trim 0 0.22
sox "$tmp/burst.wav" "$tmp/gap.wav" "$tmp/beat.wav"
sox "$tmp/beat.wav" -c 2 "$out/syn44_transients.wav" repeat 39 trim 0 10

ls -1 "$out"/*.wav | wc -l | xargs echo "items:"
