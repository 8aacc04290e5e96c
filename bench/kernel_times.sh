#!/usr/bin/env bash
# Self time of each function of one encode, in milliseconds, from perf's
# samples (FREQ per second of CPU time), largest first. With RUNS above 1 the
# encode is recorded that many times and each function's median is printed;
# MATCH keeps only the functions whose names match an extended regex.
#
#   bash bench/kernel_times.sh [VANTREL] [OPTIONS...]   # default: build/vantrel -b 128
#   FREQ=20000 TOP=30 SECONDS_OF_AUDIO=60 bash bench/kernel_times.sh build/vantrel -hq -v 2
#   INPUT=music.wav bash bench/kernel_times.sh   # a recording instead of the generated input
#   RUNS=3 MATCH='choose_table|runlen_count1' bash bench/kernel_times.sh   # the bit counter's kernels
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
vt=${1:-$build/vantrel}
shift || true
[ $# -gt 0 ] || set -- -b 128
freq=${FREQ:-10000}
runs=${RUNS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${INPUT:-}" ]; then
    cp "$INPUT" "$work/in.wav"
else
    "$build/make_demo_wav" "$work/in.wav" "${SECONDS_OF_AUDIO:-60}"
fi
for ((r = 0; r < runs; ++r)); do
    perf record -q -F "$freq" -o "$work/perf.data" "$vt" "$work/in.wav" "$work/out.mp3" "$@" \
        -silent >/dev/null 2>&1
    perf report -i "$work/perf.data" --stdio --no-children --sort symbol -F sample,symbol \
        2>/dev/null |
        awk -v f="$freq" '/^ *[0-9]+ / {n = $1; $1 = ""; sub(/^ *\[[^]]*\] */, "");
                                       sub(/( +-)+ *$/, ""); printf "%.1f\t%s\n", n * 1000 / f, $0}' \
            >>"$work/times"
done
# Median per function; a function missing from some runs counts 0 there.
sort -t$'\t' -k2,2 -k1,1n "$work/times" |
    awk -F'\t' -v runs="$runs" -v match_re="${MATCH:-.}" '
        function flush() {
            if (name == "" || name !~ match_re) return
            m = int((runs + 1) / 2) - (runs - n)  # the missing runs are the smallest
            printf "%9.1f  %s\n", (m >= 1 ? v[m] : 0), name
        }
        $2 != name { flush(); name = $2; n = 0 }
        { v[++n] = $1 }
        END { flush() }' |
    sort -rn | head -n "${TOP:-25}"
