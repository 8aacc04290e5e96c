#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_encoder to fuzz/corpus/encoder.

Each seed is 16 settings bytes (the layout LLVMFuzzerTestOneInput decodes)
followed by three output granules of PCM: a chord with a click in it, so
that both block types occur. Run it again after a change of the layout.
"""
import math
import os
import struct
import sys

OUTPUT_RATES = [44100, 48000, 32000, 22050, 24000, 16000]
ODD_RATES = [8000, 11025, 12000, 96000, 9000, 0, -5, 30000]

# name: settings bytes by position (the others are 0)
SEEDS = {
    "cbr_joint_128": {3: 11, 2: 2},
    "mono8_lsf": {0: 3, 1: 3, 3: 7},
    "ms_forced_tag": {0: 1, 2: 3, 3: 11, 14: 0x05},
    "nopsy_resample_48k_to_32k": {0: 0x02 | 0x08 | (1 << 4), 5: 0x01, 3: 9},
    "vbr_q4_header": {1: 0x04, 4: 0x80 | 6},
    "vbr_range_budget": {4: 0xC0 | 2, 13: 0xA2, 11: 40},
    "dual_48k_emphasis": {0: 1, 2: 4, 3: 14, 5: 0x10 | (1 << 5)},
    "lsf_vbr_16k": {0: 5, 4: 0x80 | 9},
    "kernels_portable": {6: 0x3F, 7: 0x00, 3: 11},
    "kernels_3dnow": {6: 0x3F, 7: 0x0B, 3: 11},
    "kernels_sse_fused": {6: 0x3F, 7: 0x24, 3: 11},
    "auto_rate_32k": {0: 6, 3: 3},
    "upsample_odd_rate_to_32k": {0: 0x02 | 0x08 | (6 << 4), 3: 7},
    "lowpass_ratio_ms_threshold": {8: 0x80 | 50, 9: 80, 10: 0x80 | 30, 3: 11},
    "unknown_length_flushed": {12: 1, 5: 0x08, 3: 11},
    "riff_info_ignored_by_sink": {5: 0x80, 15: 1, 14: 0x60},
    "mono_320_illegal_lsf": {0: 4, 2: 0, 3: 17},
}


def rates(s):
    low = s[0] & 7
    out = None if low == 6 else (ODD_RATES[s[0] >> 4 & 7] if low == 7 else OUTPUT_RATES[low % 6])
    inp = 44100 if out is None else out
    if s[0] & 8:
        k = s[0] >> 4
        inp = OUTPUT_RATES[k] if k < 6 else ODD_RATES[(k - 6) % len(ODD_RATES)]
        base = out or 44100
        if inp > 0 and base > 0 and inp * 3 < base * 2:  # rises are kept to 1.5
            inp = base * 2 // 3 + (inp & 7)
    return inp, out or 44100


def pcm(s):
    inp, out = rates(s)
    channels = 1 if s[1] & 2 else 2
    bits = 8 if s[1] & 1 else 16
    n = 3 * 576 * max(inp, 1) // max(out, 1)
    data = bytearray()
    for i in range(n):
        t = i / max(inp, 1)
        v = 0.3 * math.sin(2 * math.pi * 440 * t) + 0.2 * math.sin(2 * math.pi * 3100 * t)
        if n // 2 <= i < n // 2 + 24:
            v += 0.6 * (1 if i % 2 else -1)  # a click
        for c in range(channels):
            x = max(-1.0, min(1.0, v * (0.8 if c else 1.0)))
            if bits == 16:
                data += struct.pack("<h", int(x * 32767))
            else:
                data.append(int(x * 127) + 128)
    return bytes(data)


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "corpus", "encoder")
    os.makedirs(out_dir, exist_ok=True)
    for name, fields in SEEDS.items():
        s = bytearray(16)
        for k, v in fields.items():
            s[k] = v
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(bytes(s) + pcm(s))


if __name__ == "__main__":
    main()
