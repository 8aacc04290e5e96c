#!/usr/bin/env python3
"""Generates src/psy/psy_data.cpp: the partition and band-map table of the
psychoacoustic model for 48, 44.1, 32, 24, 22.05, 16, 12, 11.025 and 8 kHz
(the last three for MPEG-2.5), and the
spreading ranges of the 44.1 kHz long matrix used by the spreading kernels.

    python3 tools/gen_psy_data.py -o src/psy/psy_data.cpp

Without -o the file is written to standard output.

How the rows are made (all values rounded to three decimals, like the
published rows):

* Lines are given a Bark value by linear interpolation between the critical
  band edges (band_edges_hz); the line frequency is i * rate / N in single
  precision, exactly as the encoder's perceptual-entropy grouping does.
* Long partitions: greedy grouping of the 513 long lines into groups of at
  most 0.33 Bark, clipped at the table's coverage; a surplus of partitions at
  the top is merged into the last one. At 32, 44.1 and 48 kHz this is the
  partitioning of the standard's model 2 calculation-partition tables.
* Short partitions: the same over the 129 short lines; the group width is the
  smallest of 0.33, 0.335, ... 0.35 Bark that yields the row count, else 0.33
  with the surplus merged. At 44.1 kHz the widths are the ones implied by the
  published short band map (its weights are exact for these widths).
* Bark value of a partition: Bark of line first + width // 2.
* Long minimum SNR: a step function of Bark (24.5 dB in the lowest two Bark,
  falling to 0 dB from 9.5 Bark on).
* Absolute threshold: width times a per-line threshold in quiet (steps at the
  low end, flat in the middle, rising above 20 Bark to 9.0428 per line).
* Normalization: 1 / (sum of the partition's spreading row), the rule that
  reproduces the published normalizations of the low partitions.
* Short SNR: linear in Bark through the published values.
* Band maps: a scalefactor band edge e (in MDCT lines) sits at FFT line
  e * N / 1152 (long) or e * N / 384 (short); partition p covers
  [first - 0.5, last + 0.5) in lines, and the partition holding an edge is
  split between the two bands by the fraction below and above the edge. The
  last band ends at the partition the table's structure prescribes. At
  44.1 kHz the published band maps are used as they are.
* The published ("telling") rows at 44.1 kHz replace the generated ones.
"""
import argparse
import io
import math
import struct
import sys

RATES = [48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
EDGES = [0, 100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
         2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000]

# rate: (long partitions, long coverage, short partitions, short coverage,
#        last long band's last partition, last short band's last partition)
STRUCT = {
    48000: (62, 481, 38, 107, 60, 37),
    44100: (63, 465, 39, 109, 61, 38),
    32000: (59, 488, 42, 110, 58, 41),
    24000: (60, 491, 45, 127, 60, 45),
    22050: (60, 489, 45, 121, 60, 45),
    16000: (56, 509, 46, 121, 55, 46),
    # MPEG-2.5: every line of both transforms, as many partitions as the
    # grouping gives, the last band ending at the last partition.
    12000: (56, 513, 48, 129, 55, 47),
    11025: (53, 513, 47, 129, 52, 46),
    8000: (49, 513, 40, 129, 48, 39),
}

# Scalefactor band edges (ISO/IEC 11172-3, 13818-3), in MDCT lines.
SFB_LONG = {
    44100: [0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576],
    48000: [0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576],
    32000: [0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576],
    22050: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576],
    24000: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576],
    16000: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576],
    12000: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576],
    11025: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576],
    8000: [0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576],
}
SFB_SHORT = {
    44100: [0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192],
    48000: [0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192],
    32000: [0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192],
    22050: [0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192],
    24000: [0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192],
    16000: [0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192],
    12000: [0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192],
    11025: [0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192],
    8000: [0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192],
}

# Published rows at 44.1 kHz.
TELLING_LONG = {0: (1, 24.5, 4.532, 0.951, 0.0), 1: (1, 24.5, 4.532, 0.7, 0.431),
                14: (1, 18, 0.009, 0.575, 5.774), 15: (2, 12, 0.018, 0.856, 6.422),
                22: (2, 0, 0.018, 0.674, 10.099), 61: (73, 0, 660.124, 0.475, 24.229),
                62: (18, 0, 162.77, 0.515, 24.442)}
TELLING_SHORT = {0: (1, 4.532, 1, -8.24, 0.0), 10: (1, 0.009, 0.914, -7.447, 12.009),
                 38: (19, 171.813, 0.447, -4.559, 24.173)}
BANDS_LONG_44K = [(0, 4, 1, 0.056), (4, 7, 0.944, 0.611), (7, 11, 0.389, 0.167),
                  (11, 14, 0.833, 0.722), (14, 17, 0.278, 0.139), (17, 18, 0.861, 0.917),
                  (18, 21, 0.083, 0.583), (21, 24, 0.417, 0.25), (24, 27, 0.75, 0.805),
                  (27, 30, 0.194, 0.574), (30, 33, 0.426, 0.537), (33, 36, 0.463, 0.819),
                  (36, 40, 0.18, 0.1), (40, 43, 0.9, 0.468), (43, 46, 0.532, 0.623),
                  (46, 49, 0.376, 0.45), (49, 52, 0.55, 0.552), (52, 55, 0.448, 0.403),
                  (55, 57, 0.597, 0.643), (57, 59, 0.357, 0.722), (59, 61, 0.278, 0.96)]
BANDS_SHORT_44K = [(0, 2, 1, 0.167), (3, 5, 0.833, 0.833), (5, 8, 0.167, 0.5),
                   (8, 11, 0.5, 0.167), (11, 15, 0.833, 0.167), (15, 20, 0.833, 0.25),
                   (20, 23, 0.75, 0.583), (23, 27, 0.417, 0.055), (27, 30, 0.944, 0.375),
                   (30, 33, 0.625, 0.3), (33, 36, 0.7, 0.167), (36, 38, 0.833, 1)]
# Short widths at 44.1 kHz implied by BANDS_SHORT_44K.
SHORT_WIDTHS_44K = [1] * 20 + [2, 2, 2, 2, 2, 2, 3, 3, 2, 3, 4, 4, 4, 5, 5, 5, 7, 13, 19]


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def bark(i, rate, n):
    f = f32(f32(float(i * rate)) / n)
    k = 1
    while EDGES[k] < f:
        k += 1
    return (k - 1) + (f - EDGES[k - 1]) / (EDGES[k] - EDGES[k - 1])


def greedy(rate, n, lines, delta):
    groups, cur, start = [], [0], bark(0, rate, n)
    for i in range(1, lines):
        b = bark(i, rate, n)
        if b - start <= delta:
            cur.append(i)
        else:
            groups.append(cur)
            cur, start = [i], b
    groups.append(cur)
    return groups


def clip(groups, coverage, count):
    widths = [len([l for l in g if l < coverage]) for g in groups]
    widths = [w for w in widths if w > 0]
    while len(widths) > count:
        widths[-2] += widths[-1]
        widths.pop()
    return widths


def long_widths(rate):
    count, coverage = STRUCT[rate][0], STRUCT[rate][1]
    w = clip(greedy(rate, 1024, 513, 0.33), coverage, count)
    assert len(w) == count and sum(w) == coverage, (rate, len(w), sum(w))
    return w


def short_widths(rate):
    count, coverage = STRUCT[rate][2], STRUCT[rate][3]
    if rate == 44100:
        w = SHORT_WIDTHS_44K
    else:
        w = None
        for d in (0.33, 0.335, 0.34, 0.345, 0.35):
            cand = clip(greedy(rate, 256, 129, d), coverage, 10 ** 6)
            if len(cand) == count:
                w = cand
                break
        if w is None:
            w = clip(greedy(rate, 256, 129, 0.33), coverage, count)
    assert len(w) == count and sum(w) == coverage, (rate, len(w), sum(w))
    return w


def part_barks(widths, rate, n):
    out, first = [], 0
    for w in widths:
        out.append(round(bark(first + w // 2, rate, n), 3))
        first += w
    return out


def spread(bi, bj, upper):
    d = f32(f32(bi) - f32(bj))
    t = f32(d * (3.0 if upper else 1.5))
    x = f32(8 * ((t - 0.5) ** 2 - 2 * (t - 0.5))) if 0.5 <= t <= 2.5 else 0.0
    u = f32(t + 0.474)
    v = f32(7.5 * u + 15.811389 - 17.5 * math.sqrt(u * u + 1))
    return f32(math.exp((x + v) * 0.2302585093)) if v > -60 else 0.0


def matrix(barks):
    n = len(barks)
    return [[spread(barks[i], barks[j], j >= i) for j in range(n)] for i in range(n)]


def quiet_per_line(b):
    # Threshold in quiet per line, in the table's units.
    if b < 1.0:
        return 4.532
    if b < 2.0:
        return 0.904
    if b < 2.8:
        return 0.090
    if b < 3.6:
        return 0.029
    if b < 20.0:
        return 0.009
    pts = [(20.0, 0.009), (22.5, 0.09), (23.5, 0.9), (24.0, 9.0428)]
    if b >= 24.0:
        return 9.0428
    for (b0, q0), (b1, q1) in zip(pts, pts[1:]):
        if b < b1:
            return q0 * (q1 / q0) ** ((b - b0) / (b1 - b0))
    return 9.0428


def min_snr_long(b):
    for lim, db in ((2.0, 24.5), (5.0, 20), (6.0, 18), (6.5, 12), (7.8, 6), (9.5, 3)):
        if b < lim:
            return db
    return 0


def snr_short(b):
    pts = [(0.0, -8.24), (12.009, -7.447), (24.173, -4.559)]
    if b >= pts[-1][0]:
        return -4.559
    for (b0, s0), (b1, s1) in zip(pts, pts[1:]):
        if b < b1:
            return s0 + (s1 - s0) * (b - b0) / (b1 - b0)
    return -4.559


def band_maps(widths, edges, scale, last_part):
    # Partition p covers [lo_p, hi_p) = [first - 0.5, last + 0.5) in lines.
    lo, acc = [], 0
    for w in widths:
        lo.append(acc - 0.5)
        acc += w
    hi = [l + w for l, w in zip(lo, widths)]

    def locate(pos):
        for p in range(len(widths)):
            if lo[p] <= pos < hi[p]:
                return p, (pos - lo[p]) / widths[p]
        return len(widths) - 1, 1.0

    nb = len(edges) - 2  # the band above the last edge is not analysed
    rows, first, first_w = [], 0, 1.0
    for i in range(nb):
        p, below = locate(edges[i + 1] * scale)
        if i == nb - 1 and p != last_part:
            p, below = last_part, 1.0
        below = round(below, 3)
        rows.append((first, p, round(first_w, 3), below))
        first, first_w = p, 1.0 - below
    return rows


def norm_row(m, i):
    s = sum(m[i])
    return 1.0 / s if s else 0.0


def build(rate):
    lw, sw = long_widths(rate), short_widths(rate)
    lb, sb = part_barks(lw, rate, 1024), part_barks(sw, rate, 256)
    if rate == 44100:
        for i, row in TELLING_LONG.items():
            lb[i] = row[4]
        for i, row in TELLING_SHORT.items():
            sb[i] = row[4]
    lm, sm = matrix(lb), matrix(sb)
    long_rows = []
    for i, w in enumerate(lw):
        long_rows.append((i, w, min_snr_long(lb[i]), round(w * quiet_per_line(lb[i]), 3),
                          round(norm_row(lm, i), 3), lb[i]))
    short_rows = []
    for i, w in enumerate(sw):
        short_rows.append((i, w, round(w * quiet_per_line(sb[i]), 3), round(norm_row(sm, i), 3),
                           round(snr_short(sb[i]), 3), sb[i]))
    if rate == 44100:
        for i, r in TELLING_LONG.items():
            long_rows[i] = (i,) + r
        for i, r in TELLING_SHORT.items():
            short_rows[i] = (i,) + r
        bl = BANDS_LONG_44K
        bs = BANDS_SHORT_44K
    else:
        bl = band_maps(lw, SFB_LONG[rate], 1024 / 1152, STRUCT[rate][4])
        bs = band_maps(sw, SFB_SHORT[rate], 256 / 384, STRUCT[rate][5])
    return long_rows, short_rows, bl, bs, lm


def fmt(v):
    if isinstance(v, int) or float(v).is_integer():
        return '%d' % int(v)
    return ('%.3f' % v).rstrip('0')


def render():
    tables = {r: build(r) for r in RATES}
    out = io.StringIO()
    out.write('// Generated by tools/gen_psy_data.py; regenerate instead of editing.\n')
    out.write('// Four sections (long partitions, short partitions, long band maps, short\n')
    out.write('// band maps), each with one sub-table per rate: rate, rows - 1, then rows\n')
    out.write('// of six values.\n')
    out.write('#include "psy/psy_tables.h"\n\nnamespace vantrel {\n\n')
    out.write('const float psy_data[] = {\n')
    total = 0
    for sec in range(4):
        names = ['long partitions', 'short partitions', 'long bands', 'short bands']
        out.write('    // %s\n' % names[sec])
        for r in RATES:
            rows = tables[r][sec]
            out.write('    %d, %d,\n' % (r, len(rows) - 1))
            total += 2
            for i, row in enumerate(rows):
                if sec >= 2:
                    row = (i, 0) + tuple(row)
                out.write('    ' + ', '.join(fmt(v) for v in row) + ',\n')
                total += 6
    out.write('};\n\nconst size_t psy_data_count = %d;\n\n' % total)

    lm = tables[44100][4]
    ranges = []
    for i in range(63):
        nz = [j for j in range(63) if lm[i][j] != 0.0]
        ranges.append((nz[0], nz[-1]))
    out.write('// First and last non-zero column of each row of the 44.1 kHz long\n')
    out.write('// spreading matrix.\n')
    out.write('const SpreadRange spread_range_44k[63] = {\n')
    for i in range(0, 63, 6):
        out.write('    ' + ' '.join('{%d, %d},' % r for r in ranges[i:i + 6]) + '\n')
    out.write('};\n\n// The same as (first, count).\n')
    out.write('const SpreadRange spread_count_44k[63] = {\n')
    for i in range(0, 63, 6):
        out.write('    ' + ' '.join('{%d, %d},' % (a, b - a + 1) for a, b in ranges[i:i + 6]) + '\n')
    out.write('};\n\n// Rows 1 ... 62 two at a time: the union of the two ranges.\n')
    out.write('const SpreadRange spread_pair_44k[31] = {\n')
    pairs = []
    for k in range(31):
        a, b = ranges[1 + 2 * k], ranges[2 + 2 * k]
        pairs.append((min(a[0], b[0]), max(a[1], b[1])))
    for i in range(0, 31, 6):
        out.write('    ' + ' '.join('{%d, %d},' % r for r in pairs[i:i + 6]) + '\n')
    out.write('};\n\n}  // namespace vantrel\n')
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser(
        description='Write the psychoacoustic tables source (src/psy/psy_data.cpp).')
    parser.add_argument('-o', '--output', metavar='PATH',
                        help='write to PATH instead of standard output')
    args = parser.parse_args()
    text = render()
    if args.output:
        with open(args.output, 'w', encoding='ascii', newline='\n') as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == '__main__':
    main()
