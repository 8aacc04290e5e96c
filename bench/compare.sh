#!/usr/bin/env bash
# Times vantrel against other encoders, run as black boxes, on the same
# 60-second stereo 44.1 kHz input in one run and prints CPU-time ratios
# (median of RUNS runs each). Encoders that are not installed are skipped.
#
#   bash bench/compare.sh            # RUNS=5, 60 s of audio
#   RUNS=9 SECONDS_OF_AUDIO=120 bash bench/compare.sh
#   INPUT=music.wav bash bench/compare.sh   # a recording instead of the generated input
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${INPUT:-}" ]; then
    cp "$INPUT" "$work/in.wav"
else
    "$build/make_demo_wav" "$work/in.wav" "${SECONDS_OF_AUDIO:-60}"
fi

# Median user+system CPU seconds of a command over $runs runs.
cpu_time() {
    local i
    for ((i = 0; i < runs; ++i)); do
        /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>&1
        awk '{printf "%.3f\n", $1 + $2}' "$work/t"
    done | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

row() {  # name, reference name, then the command
    local name=$1 ref=$2
    shift 2
    local t
    t=$(cpu_time "$@")
    times[$name]=$t
    if [ "$name" = "$ref" ]; then
        printf '%-22s %8s\n' "$name" "$t"
    else
        printf '%-22s %8s %10s\n' "$name" "$t" \
            "$(awk -v a="$t" -v b="${times[$ref]}" 'BEGIN{printf "%.2fx", a / b}')"
    fi
}

declare -A times
in=$work/in.wav
printf '%-22s %8s %10s\n' encoder cpu_s "vs vantrel"
row "vantrel -b 128" "vantrel -b 128" "$build/vantrel" "$in" "$work/v.mp3" -b 128 -silent
if command -v lame >/dev/null; then
    row "lame -b 128" "vantrel -b 128" lame --quiet -b 128 "$in" "$work/l.mp3"
    row "lame -f -b 128" "vantrel -b 128" lame --quiet -f -b 128 "$in" "$work/lf.mp3"
fi
if command -v shineenc >/dev/null; then
    row "shineenc -b 128" "vantrel -b 128" shineenc -q -b 128 "$in" "$work/s.mp3"
fi
row "vantrel -v 4" "vantrel -v 4" "$build/vantrel" "$in" "$work/vv.mp3" -v 4 -silent
if command -v lame >/dev/null; then
    row "lame -V 4" "vantrel -v 4" lame --quiet -V 4 "$in" "$work/lv.mp3"
fi
# A time counts only for a stream that decodes without a complaint.
if command -v mpg123 >/dev/null; then
    for f in "$work/v.mp3" "$work/vv.mp3"; do
        if [ -n "$(mpg123 -q -t "$f" 2>&1)" ]; then echo "decode warnings: $f" >&2; exit 1; fi
    done
fi
echo "(median of $runs runs; ratio = that encoder's CPU time / vantrel's, above 1 means vantrel is faster)"
