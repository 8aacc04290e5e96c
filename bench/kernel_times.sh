#!/usr/bin/env bash
# Self time of each function of one encode, in milliseconds, from perf's
# samples (FREQ per second of CPU time), largest first.
#
#   bash bench/kernel_times.sh [VANTREL] [OPTIONS...]   # default: build/vantrel -b 128
#   FREQ=20000 TOP=30 SECONDS_OF_AUDIO=60 bash bench/kernel_times.sh build/vantrel -hq -v 2
#   INPUT=music.wav bash bench/kernel_times.sh   # a recording instead of the generated input
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
vt=${1:-$build/vantrel}
shift || true
[ $# -gt 0 ] || set -- -b 128
freq=${FREQ:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${INPUT:-}" ]; then
    cp "$INPUT" "$work/in.wav"
else
    "$build/make_demo_wav" "$work/in.wav" "${SECONDS_OF_AUDIO:-60}"
fi
perf record -q -F "$freq" -o "$work/perf.data" "$vt" "$work/in.wav" "$work/out.mp3" "$@" -silent \
    >/dev/null 2>&1
perf report -i "$work/perf.data" --stdio --no-children --sort symbol -F sample,symbol 2>/dev/null |
    awk -v f="$freq" '/^ *[0-9]+ / {n = $1; $1 = ""; sub(/^ *\[[^]]*\] */, ""); sub(/( +-)+ *$/, "");
                                   printf "%9.1f  %s\n", n * 1000 / f, $0}' |
    sort -rn | head -n "${TOP:-25}"
