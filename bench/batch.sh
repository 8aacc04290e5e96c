#!/usr/bin/env bash
# Wall time of -batch against the same inputs encoded one after another by
# single runs, in one run of this script; every batch output is compared
# with its single-run twin.
#
#   bash bench/batch.sh                  # 32 inputs of 30 s, -j 15
#   FILES=16 SECONDS_OF_AUDIO=10 JOBS=4 OPTIONS="-v 4" bash bench/batch.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
files=${FILES:-32}
seconds=${SECONDS_OF_AUDIO:-30}
jobs=${JOBS:-15}
read -r -a options <<<"${OPTIONS:--b 128}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/single" "$work/batch"

# Distinct inputs: the demo chord, each file shifted by a different lead-in.
"$build/make_demo_wav" "$work/demo.wav" "$seconds" >/dev/null
for ((i = 0; i < files; ++i)); do
    name=$(printf 'in%02d' "$i")
    if command -v sox >/dev/null; then
        sox -q "$work/demo.wav" "$work/in/$name.wav" pad "0.0$i" trim 0 "$seconds"
    else
        cp "$work/demo.wav" "$work/in/$name.wav"
    fi
done

now() { date +%s.%N; }

t0=$(now)
for f in "$work"/in/*.wav; do
    "$build/vantrel" "${options[@]}" -silent "$f" "$work/single/$(basename "${f%.wav}").mp3" >/dev/null 2>&1
done
t1=$(now)
"$build/vantrel" -batch -j "$jobs" "${options[@]}" -silent -o "$work/batch" "$work/in" >/dev/null 2>&1
t2=$(now)

for f in "$work"/single/*.mp3; do
    cmp -s "$f" "$work/batch/$(basename "$f")" || { echo "batch.sh: $(basename "$f") differs" >&2; exit 1; }
done

cores=$(nproc)
awk -v s="$t0" -v m="$t1" -v e="$t2" -v n="$files" -v sec="$seconds" -v j="$jobs" -v c="$cores" \
    -v opts="${options[*]}" 'BEGIN {
    single = m - s; batch = e - m; ideal = (j < c ? j : c);
    printf "%d inputs of %d s, options %s; %d cores, -j %d\n", n, sec, opts, c, j;
    printf "single runs one after another: %.2f s wall\n", single;
    printf "-batch -j %d:                  %.2f s wall\n", j, batch;
    printf "speed-up %.2fx (ideal %d, three quarters of it %.2f); all outputs identical\n",
           single / batch, ideal, ideal * 0.75;
}'
