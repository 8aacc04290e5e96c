# Shared by bench/make_corpus2.sh and make_corpus3.sh (sourced, not run): the
# output folder OUT (the first argument or the script's default), a
# temporary folder, and the two ways an item is made.
out=${1:-$default_out}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# excerpt SOURCE START SECONDS RATE CHANNELS NAME [FILTER]
excerpt() {
  ffmpeg -nostdin -v error -y -ss "$2" -t "$3" -i "$1" ${7:+-af "$7"} -ar "$4" -ac "$5" \
    -c:a pcm_s16le "$out/$6.wav"
}

# with_hiss IN RATE DB OUT: IN mixed with pink noise DB under full scale in
# both channels (PEAQ's grade is undefined for steady pure tones).
with_hiss() {
  sox -n -r "$2" -b 16 -c 1 "$tmp/hiss.wav" synth 10 pinknoise gain "$3"
  sox -m "$1" -c 2 "$tmp/hiss.wav" "$4" 2>/dev/null || sox -m "$1" "$tmp/hiss.wav" "$4"
}
