#!/usr/bin/env bash
# Times vantrel against other encoders (run as black boxes) on the same
# 60-second stereo 44.1 kHz input in one run and prints CPU-time ratios.
# Other encoders are optional: missing ones are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_demo_wav" "$work/in.wav" "${SECONDS_OF_AUDIO:-60}"

cpu_time() {  # prints user+system seconds of the command
    /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>&1
    awk '{printf "%.3f", $1 + $2}' "$work/t"
}

declare -A times
times[vantrel]=$(cpu_time "$build/vantrel" "$work/in.wav" "$work/v.mp3" -b 128 -silent)
if command -v lame >/dev/null; then
    times["lame -b 128"]=$(cpu_time lame --quiet -b 128 "$work/in.wav" "$work/l.mp3")
    times["lame -f -b 128"]=$(cpu_time lame --quiet -f -b 128 "$work/in.wav" "$work/lf.mp3")
fi
if command -v shineenc >/dev/null; then
    times["shineenc -b 128"]=$(cpu_time shineenc -q -b 128 "$work/in.wav" "$work/s.mp3")
fi

v=${times[vantrel]}
printf '%-18s %8s %10s\n' encoder cpu_s "ratio"
for k in vantrel "lame -b 128" "lame -f -b 128" "shineenc -b 128"; do
    [ -n "${times[$k]:-}" ] || continue
    printf '%-18s %8s %10s\n' "$k" "${times[$k]}" "$(awk -v a="${times[$k]}" -v b="$v" 'BEGIN{printf "%.2fx", a / b}')"
done
echo "(ratio = that encoder's CPU time / vantrel's; above 1 means vantrel is faster)"
