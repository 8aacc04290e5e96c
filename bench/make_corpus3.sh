#!/usr/bin/env bash
# Builds a third listening-test corpus into DIR (default /work/corpus3): the
# same kinds as bench/make_corpus.sh and make_corpus2.sh, from tracks and
# signals neither of them uses. It is kept for checking what was chosen on the
# first two: nothing is tuned on it. 16-bit WAVE excerpts of 10 s. Never used
# by `make test`. Needs the packages make_corpus.sh installs (run that first,
# as root).
#   usage: bench/make_corpus3.sh [DIR]
set -euo pipefail
default_out=/work/corpus3
. "$(dirname "$0")/corpus_common.sh"

hr=/usr/share/hyperrogue/music
wz=/usr/share/games/warzone2100/music/albums
unzip -q -o -d "$tmp" /usr/share/games/ufoai/base/0music.pk3 'music/*'
ufo=$tmp/music

# Music not excerpted by the other two corpora.
excerpt $hr/hr3-mirror.ogg 35 10 44100 2 c44_mirror
excerpt $ufo/MarineFireFight.ogg 20 10 44100 2 c44_ufo_firefight
excerpt $ufo/PsymongN1.ogg 30 10 44100 2 c44_ufo_psymong
excerpt $ufo/Crystan-Geosphere03.ogg 25 10 48000 2 c48_ufo_geosphere
excerpt $wz/aftermath_soundtrack/track22.opus 45 10 48000 2 c48_wz_orchestra
excerpt $wz/legacy_soundtrack/track7.opus 30 10 44100 2 c44_wz_legacy
# Wide stereo: the side signal raised until it outweighs the mid.
excerpt $ufo/MarineIndustrial.ogg 20 10 44100 2 c44_wide_industrial "extrastereo=m=2.5,volume=-4dB"
excerpt $wz/aftermath_soundtrack/track25.opus 30 10 48000 2 c48_wide_wz "extrastereo=m=2.0,volume=-3dB"
# The MPEG-2 rates and below, from sources at full rate.
excerpt $ufo/David03.ogg 20 10 24000 2 c24_david
excerpt $wz/legacy_soundtrack/track14.opus 25 10 22050 2 c22_wz_legacy
excerpt $ufo/AlexFightmare.ogg 15 10 32000 2 c32_fightmare
excerpt $ufo/Marine02.ogg 30 10 16000 1 c16_marine_mono

# Speech: a dialogue of two voices, one on each side, and a mono voice.
espeak-ng -v en-us -s 160 -w "$tmp/a.wav" \
  "Did the last build pass on the other machine? I could not tell from the log."
espeak-ng -v en-gb+f2 -s 155 -w "$tmp/b.wav" \
  "It passed, but only after the second run. The first one timed out early."
sox "$tmp/a.wav" -r 44100 -c 1 "$tmp/a44.wav"
sox "$tmp/b.wav" -r 44100 -c 1 "$tmp/b44.wav" pad 4.5
sox -M "$tmp/a44.wav" "$tmp/b44.wav" -b 16 "$out/c44_speech_dialogue.wav" \
  remix 1v0.9,2v0.3 1v0.3,2v0.9 pad 0.3 trim 0 10 gain -n -3
espeak-ng -v en-us+m3 -s 140 -w "$tmp/c.wav" \
  "Seventeen tons of grain, shipped on the ninth, arrived on the twelfth of June."
sox "$tmp/c.wav" -r 22050 -c 1 -b 16 "$out/c22_speech_mono.wav" pad 0.4 trim 0 10 gain -n -3

# A sustained organ-like chord (square and triangle partials, a different pair
# of notes in each channel) and a plucked arpeggio, both over faint noise
# (PEAQ's grade is undefined for steady pure tones).
sox -n -r 48000 -c 2 -b 16 "$tmp/organ.wav" synth 10 square 196.00 triangle 293.66 \
  square 246.94 triangle 369.99 remix 1,2 3,4 gain -12 lowpass 7000 gain -n -8
with_hiss "$tmp/organ.wav" 48000 -58 "$out/c48_organ_chord.wav"
notes=(220 277.18 329.63 440 554.37 659.25 880 659.25 554.37 440 329.63 277.18)
parts=()
for i in "${!notes[@]}"; do
  sox -n -r 44100 -c 2 -b 16 "$tmp/n$i.wav" synth 0.8333 pluck "${notes[$i]}" gain -6
  parts+=("$tmp/n$i.wav")
done
sox "${parts[@]}" "$tmp/arp.wav"
with_hiss "$tmp/arp.wav" 44100 -55 "$tmp/arp2.wav"
sox "$tmp/arp2.wav" -b 16 "$out/c44_pluck_arpeggio.wav" trim 0 10 gain -n -3

ls "$out"
