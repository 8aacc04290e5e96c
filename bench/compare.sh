#!/usr/bin/env bash
# Times vantrel against other programs, run as black boxes, on the same
# 60-second stereo 44.1 kHz input and prints CPU times (user + system) and
# their ratio, vantrel's over the other's (below 1 means vantrel takes less).
# The two commands of a row run alternately, RUNS times each, and each time
# is the median of its runs, so a change in the machine's load weighs on
# both alike. Programs that are not installed are skipped.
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
in=$work/in.wav
vt=$build/vantrel

# CPU seconds of one run of a command: perf's task clock (to the
# microsecond) where perf runs, else user + system time (to 10 ms).
if perf stat -x, -e task-clock -o /dev/null true 2>/dev/null; then
    cpu_once() {
        perf stat -x, -e task-clock -o "$work/t" "$@" >/dev/null 2>&1
        awk -F, '/task-clock/ {printf "%.4f\n", $1 / 1000}' "$work/t"
    }
else
    cpu_once() {
        /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>&1
        awk '{printf "%.3f\n", $1 + $2}' "$work/t"
    }
fi

median() {
    sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

# row NAME OTHER-NAME -- VANTREL-COMMAND -- OTHER-COMMAND
row() {
    local name=$1 other=$2 i
    shift 3
    local -a ours=() theirs=()
    while [ "$1" != "--" ]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    : >"$work/a"
    : >"$work/b"
    for ((i = 0; i < runs; ++i)); do
        cpu_once "${ours[@]}" >>"$work/a"
        cpu_once "${theirs[@]}" >>"$work/b"
    done
    local a b
    a=$(median <"$work/a")
    b=$(median <"$work/b")
    printf '%-18s %7s   %-22s %7s   %6s\n' "$name" "$a" "$other" "$b" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2f", a / b}')"
}

printf '%-18s %7s   %-22s %7s   %6s\n' vantrel cpu_s other cpu_s ratio
if command -v lame >/dev/null; then
    row "-b 128" "lame -b 128" -- "$vt" "$in" "$work/v.mp3" -b 128 -silent \
        -- lame --quiet -b 128 "$in" "$work/l.mp3"
    row "-b 128" "lame -f -b 128" -- "$vt" "$in" "$work/v.mp3" -b 128 -silent \
        -- lame --quiet -f -b 128 "$in" "$work/lf.mp3"
    row "-hq -b 128" "lame -b 128" -- "$vt" "$in" "$work/vh.mp3" -hq -b 128 -silent \
        -- lame --quiet -b 128 "$in" "$work/l.mp3"
    row "-v 4" "lame -V 4" -- "$vt" "$in" "$work/vv.mp3" -v 4 -silent \
        -- lame --quiet -V 4 "$in" "$work/lv.mp3"
    row "-hq -v 4" "lame -V 4" -- "$vt" "$in" "$work/vhv.mp3" -hq -v 4 -silent \
        -- lame --quiet -V 4 "$in" "$work/lv.mp3"
    row "-b 64" "lame -b 64" -- "$vt" "$in" "$work/v64.mp3" -b 64 -silent \
        -- lame --quiet -b 64 "$in" "$work/l64.mp3"
fi
if command -v shineenc >/dev/null; then
    row "-b 128" "shineenc -b 128" -- "$vt" "$in" "$work/v.mp3" -b 128 -silent \
        -- shineenc -q -b 128 "$in" "$work/s.mp3"
fi
if command -v mpg123 >/dev/null; then
    "$vt" "$in" "$work/v.mp3" -b 128 -silent >/dev/null 2>&1
    row "-b 128" "mpg123 decode of it" -- "$vt" "$in" "$work/v.mp3" -b 128 -silent \
        -- mpg123 -q -w /dev/null "$work/v.mp3"
    # A time counts only for a stream that decodes without a complaint.
    for f in "$work"/v*.mp3; do
        if [ -n "$(mpg123 -q -t "$f" 2>&1)" ]; then echo "decode warnings: $f" >&2; exit 1; fi
    done
fi
echo "(median of $runs alternating runs each; ratio = vantrel's CPU time / the other's)"
