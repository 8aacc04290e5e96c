/*
 * Builds the psychoacoustic table set for one output rate and mid/side scale. build_tables zeroes
 * the struct, copies the windows, computes bounds and group sizes, and lets psy_data_load parse
 * four consecutive sections of a float array into partitions and band maps. Partition counts are
 * then derived from those results and feed build_spread_quads, so the steps depend on their order,
 * and on the zeroing, because later steps fill some arrays only in part. psy_tables_init hands out
 * byte copies of cached sets, and tonality_lookup reads a finished one.
 */
#include "psy/psy_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/report.h"

namespace vantrel {

// Strictly increasing, so line_bark never divides by a zero width; the 27 edges bound 26
// intervals.
const float band_edges_hz[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                                 1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                                 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

namespace {

using ld = long double;

[[noreturn]] void table_fault(const char* text) {
    throw InternalFault(text);
}

void make_ms_bounds(PsyTables& t) {
    for (int i = 0; i < 12; ++i)
        t.ms_bound_short[i] =
            static_cast<float>(std::pow(10.0, 1.25 * (1.0 - std::cos(3.14159 * i / 12.0)) - 2.5));
    for (int i = 0; i < 21; ++i)
        t.ms_bound_long[i] =
            static_cast<float>(std::pow(10.0, 1.25 * (1.0 - std::cos(3.14159 * i / 21.0)) - 2.5));
}

// Greedy 0.33-Bark grouping of the long lines: the weights of the
// perceptual entropy.
void make_pe_lines(PsyTables& t, int rate) {
    int g = 0;
    float start = line_bark(0, rate);
    t.pe_lines[0] = 1;
    for (int i = 1; i < kLongLines; ++i) {
        const float b = line_bark(i, rate);
        if (b - start <= 0.33f) {
            ++t.pe_lines[g];
        } else if (g + 1 < kPsyParts) {
            t.pe_lines[++g] = 1;
            start = b;
        } else {
            ++t.pe_lines[g];  // no rate needs more than 63 groups
        }
    }
    t.pe_group_count = g + 1;
}

int trunc_int(float v) {
    return static_cast<int>(v);
}

// One sub-table of a section: returns the first row of the rate's rows and
// their count, or nullptr when the rate is absent. `pos` advances past the
// section.
const float* find_rows(const float* data, size_t count, size_t& pos, int rate, int& rows) {
    // A section is kPsyDataRates sub-tables, each a header of rate and last row index, then rows
    // of six floats. A header (44100, 62) means 63 rows, and pos moves on by 2 + 378.
    const float* found = nullptr;
    rows = 0;
    for (int sub = 0; sub < kPsyDataRates; ++sub) {
        if (pos + 2 > count) return found;
        const float sub_rate = data[pos];
        const int n = trunc_int(data[pos + 1]) + 1;
        pos += 2;
        // A block that would run past the data ends the parse: with pos at count, later calls stop
        // at their first header check.
        if (n < 0 || pos + static_cast<size_t>(n) * 6 > count) {
            pos = count;
            return found;
        }
        // The first match wins, and the loop still walks the remaining sub-tables so that pos ends
        // at the next section.
        if (sub_rate == static_cast<float>(rate) && !found) {
            found = data + pos;
            rows = n;
        }
        pos += static_cast<size_t>(n) * 6;
    }
    return found;
}

void load_band_maps(BandMap* maps, int nbands, const float* rows, int n, char tag) {
    if (n > nbands) table_fault("30:please check \"psy_data\"\n");
    for (int i = 0; i < n; ++i) {
        const float* r = rows + 6 * i;
        BandMap& m = maps[i];
        if (trunc_int(r[0]) != i) table_fault("30:please check \"psy_data\"\n");
        m.first_part = trunc_int(r[2]);
        m.last_part = trunc_int(r[3]);
        m.first_weight = r[4];
        m.last_weight = r[5];
        // A band outside the partition arrays is as corrupt as a wrong index.
        if (m.first_part < 0 || m.last_part >= kPsyParts || m.first_part > m.last_part)
            table_fault("30:please check \"psy_data\"\n");
        // The weights on either side of a band boundary must add up to 1 within 0.01: 0.7 followed
        // by 0.3 passes, 0.7 followed by 0.35 throws.
        if (i >= 1 && std::fabs(1.0f - m.first_weight - maps[i - 1].last_weight) > 0.01f)
            table_fault(tag == 'l' ? "31l: please check \"psy_data.\"\n"
                                   : "31s: please check \"psy_data.\"\n");
    }
}

}  // namespace

float line_bark(int i, int rate) {
    const float f = static_cast<float>(i * rate) / 1024.0f;
    // The search stops at k = 26, so a frequency above the last edge is extrapolated from the last
    // interval. For i = 10 at 44.1 kHz, f is 430.66, k becomes 5 and the result is 4 + 30.66 / 110
    // = 4.28.
    int k = 1;
    while (k < 26 && band_edges_hz[k] < f) ++k;
    return static_cast<float>(k - 1) +
           (f - band_edges_hz[k - 1]) / (band_edges_hz[k] - band_edges_hz[k - 1]);
}

// Fills just the top left n by n corner; spread_nonzero_ranges scans full rows, so the rest must
// already be zero.
void spreading_matrix(float (*m)[kPsyParts], const float* bark, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float d = bark[i] - bark[j];
            // The steeper factor applies from the diagonal on. With ascending bark values, a
            // column one Bark above the row gives t = -3 and about -50.7 dB, one Bark below gives
            // t = 1.5 and about -16.1 dB.
            const float t = static_cast<float>(d * (j >= i ? 3.0 : 1.5));
            // The function rises to its peak and falls after it; below t = -4
            // it is under -74 dB and above t = 8 under -69 dB, far past the
            // -60 dB that is stored as 0: those entries (most of a row) need
            // no square root and no exponential.
            if (t < -4.0f || t > 8.0f) {
                m[i][j] = 0.0f;
                continue;
            }
            float x = 0.0f;
            if (t >= 0.5f && t <= 2.5f) {
                // A dip that is 0 dB at t = 0.5 and 2.5 and -8 dB at t = 1.5, so x joins its zero
                // value without a jump.
                const double h = t - 0.5;
                x = static_cast<float>(8.0 * (h * h - 2.0 * h));
            }
            const float u = static_cast<float>(t + 0.474);
            const float v = static_cast<float>(7.5 * u + 15.811389 -
                                               17.5 * std::sqrt(static_cast<double>(u) * u + 1.0));
            // The factor is ln(10) / 10, which turns decibels into a power ratio. On the diagonal
            // t is 0 and v almost 0, so the entry is about 1.
            m[i][j] = v > -60.0f ? static_cast<float>(std::exp((x + v) * 0.2302585093)) : 0.0f;
        }
    }
}

void spread_nonzero_ranges(const float (*m)[kPsyParts], SpreadRange* out) {
    for (int i = 0; i < kPsyParts; ++i) {
        int first = kPsyParts, last = -1;
        for (int j = 0; j < kPsyParts; ++j) {
            if (m[i][j] == 0.0f) continue;
            first = std::min(first, j);
            last = j;
        }
        // Both ends are inclusive and zeros between them stay inside the range; {0, -1} makes a
        // first-to-last loop run zero times.
        out[i] = first <= last ? SpreadRange{first, last} : SpreadRange{0, -1};
    }
}

namespace {

// Run-length coding with an exclusive end: parts 0 0 1 1 1 become {0, 2} and {1, 5}. A run starts
// where the previous one ended, so the runs must be read in order.
int line_runs(const int32_t* part, int lines, LineRun* runs) {
    int n = 0;
    for (int j = 0; j < lines; ++j) {
        if (n > 0 && runs[n - 1].part == part[j]) {
            runs[n - 1].end = j + 1;
        } else {
            runs[n++] = {part[j], j + 1};
        }
    }
    return n;
}

}  // namespace

void psy_data_load(PsyTables& t, int out_rate) {
    psy_data_load(t, out_rate, psy_data, psy_data_count);
}

void psy_data_load(PsyTables& t, int out_rate, const float* data, size_t count) {
    // pos is shared by the four find_rows calls, which must stay in section order. When the rate
    // is absent, rows is null and the matching tables keep what they held.
    size_t pos = 0;
    int n = 0;
    float bark[kPsyParts];

    // Section 1: long partitions.
    const float* rows = find_rows(data, count, pos, out_rate, n);
    if (n > kPsyParts) table_fault("1. please check \"psy_data\"");
    int line = 0;
    for (int b = 0; rows && b < n; ++b) {
        const float* r = rows + 6 * b;
        if (trunc_int(r[0]) != b) table_fault("1. please check \"psy_data\"");
        const int lines = trunc_int(r[1]);
        if (lines < 0 || line + lines > kLongLines) table_fault("1. please check \"psy_data\"");
        LongPartition& p = t.part_long[b];
        // The column is in decibels: 10 gives a ratio of 0.1.
        p.min_ratio = static_cast<float>(std::pow(10.0L, -0.1L * r[2]));
        p.abs_threshold = r[3];
        p.norm = r[4];
        p.bark = r[5];
        bark[b] = r[5];
        // line carries on across partitions, so row counts 3 and 2 write 0 0 0 1 1. Lines beyond
        // the last row's keep their earlier value.
        for (int k = 0; k < lines; ++k) t.line_partition_long[line++] = b;
    }
    if (rows) spreading_matrix(t.spread_long, bark, n);

    // Section 2: short partitions.
    rows = find_rows(data, count, pos, out_rate, n);
    if (n > kPsyParts) table_fault("3. please check \"psy_data\"");
    line = 0;
    for (int b = 0; rows && b < n; ++b) {
        const float* r = rows + 6 * b;
        if (trunc_int(r[0]) != b) table_fault("3. please check \"psy_data\"");
        const int lines = trunc_int(r[1]);
        if (lines < 0 || line + lines > kShortLines) table_fault("3. please check \"psy_data\"");
        ShortPartition& p = t.part_short[b];
        p.abs_threshold = r[2];
        // Scales by 10^(r[4] / 10), so r[4] = -10 multiplies r[3] by 0.1.
        p.snr_norm = static_cast<float>(static_cast<ld>(r[3]) *
                                        std::exp(static_cast<ld>(r[4]) * 0.2302585093L));
        p.bark = r[5];
        bark[b] = r[5];
        for (int k = 0; k < lines; ++k) t.line_partition_short[line++] = b;
    }
    if (rows) spreading_matrix(t.spread_short, bark, n);

    // Sections 3 and 4: band maps.
    rows = find_rows(data, count, pos, out_rate, n);
    if (rows) load_band_maps(t.band_long, 21, rows, n, 'l');
    rows = find_rows(data, count, pos, out_rate, n);
    if (rows) load_band_maps(t.band_short, 12, rows, n, 's');
    // These derive from the matrices and line maps filled above, so they have to come after both
    // partition sections.
    spread_nonzero_ranges(t.spread_long, t.spread_long_nz);
    spread_nonzero_ranges(t.spread_short, t.spread_short_nz);
    t.run_count_long = line_runs(t.line_partition_long, kLongLines, t.runs_long);
    t.run_count_short = line_runs(t.line_partition_short, kShortLines, t.runs_short);
}

void tonality_curve_init(PsyTables& t) {
    std::memcpy(t.tonality_curve, tonality_table, sizeof t.tonality_curve);
}

float tonality_lookup(const PsyTables& t, float q) {
    // x is the position in units of table segments: q = 0.05 gives 1.415, hence entry 1 plus 0.415
    // of its slope. Only the index is clamped, not x, so values beyond either end continue along
    // the end segment's line.
    const float x = static_cast<float>((q - 0.04875584301) * 1137.159820644398);
    int i = static_cast<int>(x);
    if (i < 0) i = 0;
    if (i > 511) i = 511;
    return t.tonality_curve[i].value + t.tonality_curve[i].slope * (x - static_cast<float>(i));
}

namespace {

// Rows b with the columns each sums: at 44.1 kHz those of sprdngf_C (all 63
// rows), at the other rates those of the analysis's own loop (the used rows,
// columns below the partition count).
SpreadRange spread_columns(const PsyTables& t, int b) {
    if (t.out_rate == 44100) return spread_range_44k[b];
    if (b >= t.part_used_long) return {0, -1};
    // Capping the end can leave last below first, which build_spread_quads treats as an empty row.
    return {t.spread_long_nz[b].first, std::min(t.spread_long_nz[b].last, t.part_count_long - 1)};
}

void build_spread_quads(PsyTables& t) {
    for (int g = 0; g < 16; ++g) {
        SpreadRange& u = t.spread_quad_range[g];
        // Starts as an empty range, so the min and max below form the union of the four rows'
        // columns; a group without columns stays empty.
        u = {kPsyParts, -1};
        for (int b = 4 * g; b < 4 * g + 4 && b < kPsyParts; ++b) {
            const SpreadRange r = spread_columns(t, b);
            if (r.last < r.first) continue;
            u.first = std::min(u.first, r.first);
            u.last = std::max(u.last, r.last);
            // Each weight fills two adjacent slots: row 6 is in group 1 and takes slots 4 and 5.
            // Columns that another row brings into the union stay 0 for this one.
            for (int k = r.first; k <= r.last; ++k)
                t.spread_quads[g][k][2 * (b - 4 * g)] = t.spread_quads[g][k][2 * (b - 4 * g) + 1] =
                    t.spread_long[b][k];
        }
    }
}

void build_tables(PsyTables& t, int out_rate, bool ms_forced) {
    std::memset(&t, 0, sizeof t);
    t.out_rate = out_rate;
    t.ms_forced = ms_forced ? 1 : 0;
    const int scaled = ms_forced ? 1 : 0;  // by sqrt 2
    std::memcpy(t.window_long, psy_window_long[scaled], sizeof t.window_long);
    std::memcpy(t.window_short, psy_window_short[scaled], sizeof t.window_short);
    make_ms_bounds(t);
    make_pe_lines(t, out_rate);
    psy_data_load(t, out_rate);
    tonality_curve_init(t);

    // Since the line maps were zeroed, a missing rate yields a maximum of 0 rather than -1, which
    // is why the tests below ask for more than 0.
    int maxl = -1, maxs = -1;
    for (int j = 0; j < kLongLines; ++j)
        if (t.line_partition_long[j] > maxl) maxl = t.line_partition_long[j];
    for (int j = 0; j < kShortLines; ++j)
        if (t.line_partition_short[j] > maxs) maxs = t.line_partition_short[j];
    // A rate without rows leaves every count at 0.
    const bool has_long = t.band_long[20].last_part > 0 || maxl > 0;
    t.part_count_long = has_long ? maxl + 1 : 0;
    t.part_count_short = (t.band_short[11].last_part > 0 || maxs > 0) ? maxs + 1 : 0;
    // Counts partitions up to the last one the top band reaches, so a last_part of 60 gives 61.
    t.part_used_long = t.band_long[20].last_part > 0 ? t.band_long[20].last_part + 1 : 0;
    t.part_used_short = t.band_short[11].last_part > 0 ? t.band_short[11].last_part + 1 : 0;
    build_spread_quads(t);
}

}  // namespace

void psy_tables_init(PsyTables& t, int out_rate, bool ms_forced) {
    // The tables depend on nothing but the rate and the mid/side scale:
    // each pair a start can ask for is built once per process and copied,
    // which makes a start several times cheaper.
    static constexpr int kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    static PsyTables built[2][9];
    static std::once_flag once[2][9];
    const int* slot = std::find(kRates, kRates + 9, out_rate);
    // A rate outside the list is built straight into t on each call, without touching the cache.
    if (slot == kRates + 9) {
        build_tables(t, out_rate, ms_forced);
        return;
    }
    const int m = ms_forced ? 1 : 0, r = int(slot - kRates);
    // Concurrent callers for the same pair wait here until the set is complete, and it is only
    // read afterwards. If the build throws, the flag stays unset and the next call starts over
    // from the zeroing.
    std::call_once(once[m][r], [&] { build_tables(built[m][r], out_rate, ms_forced); });
    std::memcpy(&t, &built[m][r], sizeof t);
}

}  // namespace vantrel
