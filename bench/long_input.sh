#!/usr/bin/env bash
# More than 4 GiB of PCM through the encoder, four ways: standard input and a
# caller source, each in CBR and VBR. Every output is walked frame by frame
# (all frames present, lengths chained), its VBR header checked against the
# real frame positions (byte count and seek table past 512 MiB of output),
# and the peak resident memory of each run reported.
#
#   bash bench/long_input.sh               # build dir "build", 4.25 GiB of PCM
#   BUILD=build-x PCM_BYTES=... bash bench/long_input.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PCM_BYTES=${PCM_BYTES:-$((4 * 1024 * 1024 * 1024 + 256 * 1024 * 1024))}
WORK=${WORK:-$BUILD/long_input}
mkdir -p "$WORK"
[ -x "$BUILD/vantrel" ] || { echo "build first: make build" >&2; exit 1; }

cat > "$WORK/long_tools.cpp" <<'EOF'
// gen N: a streamed WAVE (size field never filled in) with N bytes of noise
//        under a slow envelope, so that VBR frames vary in size.
// run N OUT cbr|vbr: encodes the same PCM from a caller source into OUT
//        through a type-3 sink, putting the VBR header frame in place.
// verify FILE FRAMES: walks FILE and checks frames and the VBR header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantrel/encoder.h"

static uint32_t g_state = 2463534242u;
static uint64_t g_left = 0;

static void fill(uint8_t* p, size_t n, uint64_t& made) {
    for (size_t i = 0; i + 1 < n; i += 2, made += 2) {
        g_state ^= g_state << 13;
        g_state ^= g_state >> 17;
        g_state ^= g_state << 5;
        const int env = int((made >> 22) % 64) + 8;  // changes every 4 MiB
        const int16_t s = int16_t(int32_t(g_state >> 16) - 32768) / 64 * env / 2;
        p[i] = uint8_t(s);
        p[i + 1] = uint8_t(uint16_t(s) >> 8);
    }
}

static int gen(uint64_t n) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                     'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
    std::fwrite(h, 1, sizeof h, stdout);
    static uint8_t buf[1 << 16];
    uint64_t made = 0;
    while (made < n) {
        const size_t k = n - made < sizeof buf ? size_t(n - made) : sizeof buf;
        uint64_t m = made;
        fill(buf, k, m);
        if (std::fwrite(buf, 1, k, stdout) != k) return 1;
        made += k;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

static std::FILE* g_out = nullptr;
static uint64_t g_sent = 0, g_made = 0;
static int g_ends = 0;

static int source(void* buf, int bytes) {
    if (!buf) return 0;
    if (g_left == 0) return 1;
    const size_t n = g_left < uint64_t(bytes) ? size_t(g_left) : size_t(bytes);
    std::memset(buf, 0, size_t(bytes));
    fill(static_cast<uint8_t*>(buf), n, g_made);
    g_left -= n;
    return 0;
}

static int sink(const void* bytes, int count) {
    if (!bytes) return ++g_ends == 2 ? int(g_sent) : 0;
    if (g_ends == 2) {  // the VBR header frame replaces the placeholder
        if (std::fseek(g_out, 0, SEEK_SET) != 0) return 1;
        return std::fwrite(bytes, 1, size_t(count), g_out) == size_t(count) ? 0 : 1;
    }
    g_sent += uint64_t(count);
    return std::fwrite(bytes, 1, size_t(count), g_out) == size_t(count) ? 0 : 1;
}

static int run(uint64_t n, const char* out, bool vbr) {
    g_left = n;
    g_out = std::fopen(out, "wb");
    if (!g_out) return 1;
    encoder_init();
    PcmSourceDesc d{source, -1, 16, 44100, 2};  // a length beyond 32 bits is unknown
    encoder_set(CFG_INPUT, 2, &d);
    encoder_set(CFG_OUTPUT, 3, reinterpret_cast<const void*>(&sink));
    if (vbr) encoder_set(CFG_VBR, 0, nullptr); else encoder_set(CFG_BITRATE, 320, nullptr);
    if (encoder_start() != ST_OK) return 1;
    int frames = 0;
    const int st = encoder_encode_all(&frames);
    encoder_end();
    std::fclose(g_out);
    std::fprintf(stderr, "frames %d, stream bytes %llu\n", frames, (unsigned long long)g_sent);
    return st == ST_END ? 0 : 1;
}

static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};

static int verify(const char* path, uint64_t want_frames) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    std::vector<uint64_t> ends;  // byte offset after each audio frame
    uint8_t first[288] = {};
    bool xing = false;
    uint64_t pos = 0;
    uint8_t h[4];
    while (std::fseek(f, long(pos), SEEK_SET) == 0 && std::fread(h, 1, 4, f) == 4) {
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) {
            std::fprintf(stderr, "no frame at byte %llu\n", (unsigned long long)pos);
            return 1;
        }
        const int kbps = kKbps[h[2] >> 4];
        const int rate = (const int[]){44100, 48000, 32000, 0}[(h[2] >> 2) & 3];
        if (!kbps || !rate) return 1;
        const uint64_t len = 144000ull * kbps / rate + ((h[2] >> 1) & 1);
        if (pos == 0) {
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(first, 1, sizeof first, f) != sizeof first) return 1;
            xing = std::memcmp(first + 36, "Xing", 4) == 0;
        }
        if (!(pos == 0 && xing)) ends.push_back(pos + len);
        pos += len;
    }
    std::fseek(f, 0, SEEK_END);
    const uint64_t size = uint64_t(ftello(f));
    std::fclose(f);
    std::fprintf(stderr, "%s: %zu frames, %llu bytes\n", path, ends.size(), (unsigned long long)size);
    if (ends.size() != want_frames || pos != size) {
        std::fprintf(stderr, "expected %llu frames ending at the end of the file\n",
                     (unsigned long long)want_frames);
        return 1;
    }
    if (!xing) return 0;
    auto be32 = [&](int at) {
        return uint32_t(first[at]) << 24 | uint32_t(first[at + 1]) << 16 | uint32_t(first[at + 2]) << 8 |
               first[at + 3];
    };
    if (be32(44) != ends.size() || be32(48) != uint32_t(size)) {
        std::fprintf(stderr, "VBR header: %u frames, %u bytes\n", be32(44), be32(48));
        return 1;
    }
    // Seek entry i points at the frame i percent into the stream, as a
    // fraction of the total in 1/256 steps; a reservoir's worth of lag is
    // far below one step here.
    int bad = 0;
    for (int i = 0; i < 100; ++i) {
        // The last frame whose share of the stream falls on entry i.
        const uint64_t n = ends.size();
        const uint64_t last = (uint64_t(i + 1) * n + 98) / 99 - 1;
        const uint64_t idx = last < n ? last : n - 1;
        const double want = double(ends[idx]) * 255.0 / double(size);
        const int got = first[52 + i];
        if (got + 2 < want || got > want + 2) {
            std::fprintf(stderr, "seek entry %d: %d, frame positions give %.1f\n", i, got, want);
            ++bad;
        }
    }
    if (bad) return 1;
    std::fprintf(stderr, "VBR header: frames, bytes and seek table match\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "gen")) return gen(std::strtoull(argv[2], nullptr, 10));
    if (argc >= 5 && !std::strcmp(argv[1], "run"))
        return run(std::strtoull(argv[2], nullptr, 10), argv[3], !std::strcmp(argv[4], "vbr"));
    if (argc >= 4 && !std::strcmp(argv[1], "verify"))
        return verify(argv[2], std::strtoull(argv[3], nullptr, 10));
    return 2;
}
EOF
c++ -O2 -std=c++20 -Iinclude "$WORK/long_tools.cpp" "$BUILD/lib/libvantrel.a" -lm -o "$WORK/long_tools"

frames=$(( (PCM_BYTES + 4607) / 4608 ))
echo "PCM: $PCM_BYTES bytes (44.1 kHz stereo), $frames frames"
status=0
measure() {  # name, then the command; peak RSS covers every process of the run
    local name=$1; shift
    local rc=0
    /usr/bin/time -v -o "$WORK/$name.time" "$@" 2> "$WORK/$name.log" || rc=$?
    echo "$name: exit $rc, peak RSS $(awk -F': ' '/Maximum resident/ {print $2}' "$WORK/$name.time") kB," \
         "$(awk -F': ' '/Elapsed/ {print $2}' "$WORK/$name.time") elapsed"
    [ $rc = 0 ] || tail -n 5 "$WORK/$name.log"
    return $rc
}
runs=(stdin_cbr stdin_vbr source_cbr source_vbr)
pids=()
measure stdin_cbr bash -c "set -o pipefail; '$WORK/long_tools' gen $PCM_BYTES | '$BUILD/vantrel' stdin '$WORK/stdin_cbr.mp3' -b 320 -silent" & pids+=($!)
measure stdin_vbr bash -c "set -o pipefail; '$WORK/long_tools' gen $PCM_BYTES | '$BUILD/vantrel' stdin '$WORK/stdin_vbr.mp3' -v 0 -silent" & pids+=($!)
measure source_cbr "$WORK/long_tools" run "$PCM_BYTES" "$WORK/source_cbr.mp3" cbr & pids+=($!)
measure source_vbr "$WORK/long_tools" run "$PCM_BYTES" "$WORK/source_vbr.mp3" vbr & pids+=($!)
for p in "${pids[@]}"; do wait "$p" || status=1; done
for f in "${runs[@]}"; do
    "$WORK/long_tools" verify "$WORK/$f.mp3" "$frames" || status=1
done
[ "${KEEP:-0}" = 1 ] || rm -f "$WORK"/*.mp3
exit $status
