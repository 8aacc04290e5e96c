#!/usr/bin/env bash
# Builds a second listening-test corpus into DIR (default /work/corpus2), of
# the same kinds as bench/make_corpus.sh but from other tracks and other
# signals, so that settings chosen on one can be checked on material they
# were not chosen on. 16-bit WAVE excerpts of 10 s. Never used by `make test`.
# Needs the packages make_corpus.sh installs (run that first, as root).
#   usage: bench/make_corpus2.sh [DIR]
set -euo pipefail
default_out=/work/corpus2
. "$(dirname "$0")/corpus_common.sh"

hr=/usr/share/hyperrogue/music
wz=/usr/share/games/warzone2100/music/albums
# Music of other styles and tracks than the first corpus.
excerpt $hr/hr3-crossroads.ogg 25 10 44100 2 b44_crossroads
excerpt $hr/hr3-graveyard.ogg 40 10 44100 2 b44_graveyard
excerpt $hr/hr3-laboratory.ogg 30 10 48000 2 b48_laboratory
excerpt $wz/aftermath_soundtrack/track20.opus 50 10 48000 2 b48_wz_orchestra
excerpt $wz/legacy_soundtrack/track9.opus 30 10 44100 2 b44_wz_drums
# Wide stereo: the side signal raised until it outweighs the mid.
excerpt $hr/hr3-motion.ogg 20 10 44100 2 b44_wide_electronic "extrastereo=m=2.5,volume=-4dB"
excerpt $hr/hr3-rlyeh.ogg 30 10 44100 2 b44_wide_rlyeh "extrastereo=m=2.0,volume=-3dB"
# The MPEG-2 rates and below, from sources at full rate.
excerpt $hr/hr3-desert.ogg 15 10 24000 2 b24_desert
excerpt $wz/legacy_soundtrack/track12.opus 20 10 22050 2 b22_wz_legacy
excerpt $hr/hr3-icyland.ogg 10 10 32000 2 b32_icyland
excerpt $hr/hr-domina-hunting.ogg 10 10 16000 1 b16_hunting_mono

# Speech: recorded-like (a second voice with room noise) and synthetic.
espeak-ng -v en-gb-x-rp -s 150 -w "$tmp/s1.wav" \
  "A second reading, slower and in another voice, of a few plain sentences. \
   The encoder must keep the consonants clear and the pauses quiet."
espeak-ng -v en-us+f3 -s 170 -w "$tmp/s2.wav" \
  "Numbers and names: forty-two, Wednesday, the seventh of March. Is that clear?"
sox "$tmp/s1.wav" -r 44100 -c 2 -b 16 "$out/b44_speech_room.wav" pad 0.5 trim 0 10 \
  reverb 30 50 60 gain -n -3
sox "$tmp/s2.wav" -r 24000 -c 1 -b 16 "$out/b24_speech_mono.wav" pad 0.3 trim 0 10 gain -n -3

# Sustained synthetic chords (with faint noise: PEAQ's grade is undefined for
# steady pure tones) and a sawtooth pad, a square-wave bass line, a sweep.
sox -n -r 44100 -c 2 -b 16 "$out/b44_sine_chord.wav" synth 10 sine 261.63 sine 329.63 \
  sine 392.00 sine 523.25 remix 1,2 3,4 gain -n -6
with_hiss "$out/b44_sine_chord.wav" 44100 -55 "$tmp/chord.wav"
mv "$tmp/chord.wav" "$out/b44_sine_chord.wav"
sox -n -r 48000 -c 2 -b 16 "$out/b48_saw_pad.wav" synth 10 sawtooth 110 sawtooth 164.81 \
  sawtooth 220.5 sawtooth 277.18 remix 1,3 2,4 gain -12 lowpass 6000 tremolo 0.3 20 gain -n -6
sox -n -r 44100 -c 2 -b 16 "$out/b44_sweep_down.wav" synth 10 sine 18000-30 gain -6
