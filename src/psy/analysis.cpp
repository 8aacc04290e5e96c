#include "psy/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/granule.h"
#include "psy/fft.h"
#include "psy/min_max.h"
#include "psy/predict.h"

namespace vantrel {

namespace {

constexpr int32_t kModeJoint = 1;  // ChannelMode MODE_JOINT

// Four independent float lanes (the compiler's generic vectors: SSE on x86,
// plain scalar code where there is no vector unit).
typedef float Lanes4 __attribute__((vector_size(16)));

typedef int32_t Ints4 __attribute__((vector_size(16)));

// A copy of n values (a multiple of 4) as a plain vector loop: for a copy
// of this size the string instruction a memcpy becomes takes longer to
// start than the loop takes to finish.
void copy_values(int32_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; i += 4) {
        Ints4 v;
        std::memcpy(&v, src + i, sizeof v);
        std::memcpy(dst + i, &v, sizeof v);
    }
}

// Shift in the new granule and take the long and short spectra.
void channel_spectra(PsyState& st, const PsyTables& t, const KernelTable& kt, int c,
                     const int32_t* samples) {
    int32_t at = st.sample_offset[c] + kGranuleLines;
    if (at + 1344 > PsyState::kSampleRow) {
        std::memmove(st.samples[c], st.samples[c] + at, 752 * sizeof(int32_t));
        at = 0;
    }
    st.sample_offset[c] = at;
    int32_t* buf = st.samples[c] + at;
    copy_values(buf + 752, samples, kGranuleLines);
    kt.fft1k(st.fft_work_long[c], st.energy, st.pairs, t.window_long, buf);
    for (int w = 0; w < 3; ++w)
        kt.fft256(st.fft_work_short, st.energy_s[w], st.pairs_s[w], t.window_short,
                  buf + 192 * (w + 1));
}

// Unpredictability of long lines 0..5 from the channel's history.
void long_unpredictability(PsyState& st, int c) {
    for (int j = 0; j < 6; ++j) {
        const SpecPair n = st.pairs[j];
        const float rn = std::sqrt(st.energy[j]);
        const SpecPair p1 = st.hist_pair[c][0][j], p2 = st.hist_pair[c][1][j];
        const float r1 = st.hist_r[c][0][j], r2 = st.hist_r[c][1][j];
        st.cw[j] = unpredictability(n.a, n.b, rn, p1.a, p1.b, r1, r1 * r1, p2.a, p2.b, r2);
        st.hist_pair[c][1][j] = p1;
        st.hist_r[c][1][j] = r1;
        st.hist_pair[c][0][j] = n;
        st.hist_r[c][0][j] = rn;
    }
}

// Lines of one partition are mostly adjacent: sum each run in registers and
// store once per run, adding in line order exactly as a per-line sum does.
// With kSide the energy of lines 20 on is summed too, in line order, its
// chain of additions beside the partitions' instead of after them.
template <bool kSide>
void partition_sums(PsyState& st, const PsyTables& t, float* side) {
    std::memset(st.eb_cb, 0, sizeof st.eb_cb);
    int j = 0;
    float s = 0.0f;
    for (int r = 0; r < t.run_count_long; ++r) {
        const int b = t.runs_long[r].part, end = t.runs_long[r].end;
        float e = st.eb_cb[b][0], cb = st.eb_cb[b][1];
        for (; j < end; ++j) {
            e += st.energy[j];
            cb += st.energy[j] * st.cw[j];
            if (kSide && j >= 20) s += st.energy[j];
        }
        st.eb_cb[b][0] = e;
        st.eb_cb[b][1] = cb;
    }
    if (kSide) {
        for (; j < kLongLines; ++j)
            if (j >= 20) s += st.energy[j];
        *side = s;
    }
}

// Other rates than 44.1 kHz: four rows at a time from the rows' table in
// lanes, two rows a vector, each lane adding in column order (the extra
// columns of the union have weight 0 and add +0), so every sum is that of
// the row's own columns.
void spreading(PsyState& st, const PsyTables& t, const KernelTable& kt) {
    std::memset(st.ecb_ctb, 0, sizeof st.ecb_ctb);
    if (t.out_rate == 44100) {
        kt.sprdngf(&st.ecb_ctb[0][0], &st.eb_cb[0][0], t);
        return;
    }
    for (int g = 0; 4 * g < t.part_used_long; ++g) {
        const SpreadRange u = t.spread_quad_range[g];
        Lanes4 lo = {0.0f, 0.0f, 0.0f, 0.0f}, hi = lo;  // rows 4g, 4g + 1 and 4g + 2, 4g + 3
        for (int k = u.first; k <= u.last; ++k) {
            const Lanes4 x = {st.eb_cb[k][0], st.eb_cb[k][1], st.eb_cb[k][0], st.eb_cb[k][1]};
            Lanes4 w0, w1;
            std::memcpy(&w0, &t.spread_quads[g][k][0], sizeof w0);
            std::memcpy(&w1, &t.spread_quads[g][k][4], sizeof w1);
            lo += w0 * x;
            hi += w1 * x;
        }
        // Rows from part_used_long on have no columns: they stay 0.
        std::memcpy(&st.ecb_ctb[4 * g][0], &lo, sizeof lo);
        std::memcpy(&st.ecb_ctb[4 * g + 2][0], &hi, sizeof hi);
    }
}

// Signal-to-mask factor by tonality, pre-echo control, threshold in quiet.
void partition_thresholds(PsyState& st, const PsyTables& t, int c) {
    std::memset(st.thr, 0, sizeof st.thr);
    for (int b = 0; b < t.part_used_long; ++b) {
        const LongPartition& p = t.part_long[b];
        const float ecb = st.ecb_ctb[b][0];
        float bc;
        const float q = ecb != 0.0f ? st.ecb_ctb[b][1] / ecb : 0.0f;
        if (ecb == 0.0f || q >= 0.4989003827f) {
            bc = min_of(p.min_ratio, 0.251188643153f);
        } else if (q > 0.04875584301f) {
            bc = min_of(p.min_ratio, tonality_lookup(t, q));
        } else {
            bc = min_of(p.min_ratio, 0.0012589254118f);
        }
        const float nb = ecb * p.norm * bc;
        const float a = 2.0f * st.nb_prev1[c][b], bb = 16.0f * st.nb_prev2[c][b];
        const float lim = a >= bb ? bb : a;
        const float tt = nb >= lim ? lim : nb;
        st.thr[b] = p.abs_threshold <= tt ? tt : p.abs_threshold;
        st.nb_prev2[c][b] = st.nb_prev1[c][b];
        st.nb_prev1[c][b] = nb;
    }
}

// Band sums of a partition quantity with the band map's edge weights.
float band_sum(const BandMap& m, const float* v, int stride) {
    // Edge partitions are weighted and inner ones count in full; if first_part equals last_part,
    // both weights apply to that partition.
    float s = m.first_weight * v[m.first_part * stride] + m.last_weight * v[m.last_part * stride];
    for (int k = m.first_part + 1; k < m.last_part; ++k) s += v[k * stride];
    return s;
}

void long_bands(PsyState& st, const PsyTables& t, int c) {
    for (int i = 0; i < 21; ++i) {
        const BandMap& m = t.band_long[i];
        const float en = band_sum(m, &st.eb_cb[0][0], 2);
        const float thm = band_sum(m, st.thr, 1);
        st.stored_ratio[c].l[i] = en != 0.0f ? thm / en : 0.0f;
        st.stored_ratio[c].energy_l[i] = en;
        st.stored_thm_long[c][i] = thm;
    }
}

// Partition k's energies of the three windows (and the unused fourth lane).
inline Lanes4 short_energies(const PsyState& st, int k) {
    Lanes4 x;
    std::memcpy(&x, st.eb_s[k], sizeof x);
    return x;
}

// The three windows run side by side, one per lane of eb_s / thr_s; every
// lane adds in the order a window taken alone would.
void short_bands(PsyState& st, const PsyTables& t, int c) {
    std::memset(st.eb_s, 0, sizeof st.eb_s);
    int j = 0;
    for (int r = 0; r < t.run_count_short; ++r) {
        const int b = t.runs_short[r].part, end = t.runs_short[r].end;
        float e[4] = {st.eb_s[b][0], st.eb_s[b][1], st.eb_s[b][2], 0.0f};
        for (; j < end; ++j)
            for (int w = 0; w < 3; ++w) e[w] += st.energy_s[w][j];
        for (int w = 0; w < 3; ++w) st.eb_s[b][w] = e[w];
    }
    // Four partitions at a time over the union of their column ranges: four
    // independent chains of additions instead of one. Each row adds in rising
    // column order; its weights outside its own range are 0, and +0 added to
    // a sum of non-negative energies leaves it unchanged, so every sum is the
    // one over the row's own range.
    const auto finish = [&st, &t](int b, Lanes4 e) {
        const float norm = t.part_short[b].snr_norm;
        const float floor = t.part_short[b].abs_threshold;
        for (int w = 0; w < 4; ++w) {
            const float v = e[w] * norm;
            st.thr_s[b][w] = floor <= v ? v : floor;
        }
    };
    for (int b = 0; b < t.part_used_short; b += 4) {
        const int rows = std::min(4, t.part_used_short - b);
        int first = kPsyParts, last = -1;
        for (int i = 0; i < rows; ++i) {
            const SpreadRange r = t.spread_short_nz[b + i];
            first = std::min(first, r.first);
            last = std::max(last, std::min(r.last, t.part_count_short - 1));
        }
        // Rows past the last used one take row b's weights, and are not kept.
        const float* s0 = t.spread_short[b];
        const float* s1 = t.spread_short[rows > 1 ? b + 1 : b];
        const float* s2 = t.spread_short[rows > 2 ? b + 2 : b];
        const float* s3 = t.spread_short[rows > 3 ? b + 3 : b];
        Lanes4 e0 = {0.0f, 0.0f, 0.0f, 0.0f}, e1 = e0, e2 = e0, e3 = e0;
        for (int k = first; k <= last; ++k) {
            const Lanes4 x = short_energies(st, k);
            e0 += s0[k] * x;
            e1 += s1[k] * x;
            e2 += s2[k] * x;
            e3 += s3[k] * x;
        }
        finish(b, e0);
        if (rows > 1) finish(b + 1, e1);
        if (rows > 2) finish(b + 2, e2);
        if (rows > 3) finish(b + 3, e3);
    }
    for (int b = t.part_used_short; b < kPsyParts; ++b)
        for (int w = 0; w < 4; ++w) st.thr_s[b][w] = 0.0f;
    // The bands of the three windows side by side, band_sum's operations in
    // each lane.
    const auto lanes_of = [](const float(*v)[4], int k) {
        Lanes4 x;
        std::memcpy(&x, v[k], sizeof x);
        return x;
    };
    for (int i = 0; i < 12; ++i) {
        const BandMap& m = t.band_short[i];
        Lanes4 en = m.first_weight * lanes_of(st.eb_s, m.first_part) +
                    m.last_weight * lanes_of(st.eb_s, m.last_part);
        Lanes4 thm = m.first_weight * lanes_of(st.thr_s, m.first_part) +
                     m.last_weight * lanes_of(st.thr_s, m.last_part);
        for (int k = m.first_part + 1; k < m.last_part; ++k) {
            en += lanes_of(st.eb_s, k);
            thm += lanes_of(st.thr_s, k);
        }
        for (int w = 0; w < 3; ++w) {
            st.stored_ratio[c].s[i][w] = en[w] != 0.0f ? thm[w] / en[w] : 0.0f;
            st.stored_thm_short[c][i][w] = thm[w];
        }
    }
}

// Long blocks unless one short block's upper half stands out.
int wants_long(const PsyState& st, float pe) {
    // The three windows' sums side by side, each in line order.
    float s[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 64; j < kShortLines; ++j)
        for (int w = 0; w < 3; ++w) s[w] += st.energy_s[w][j];
    const float lo = min_of(s[0], min_of(s[1], s[2]));
    const float hi = max_of(s[0], max_of(s[1], s[2]));
    if (pe <= 3000.0f && hi <= 2.5f * lo) return 1;
    if (pe <= 1800.0f && 10.0f * lo >= hi) return 1;
    if (pe <= 1000.0f && 30.0f * lo >= hi) return 1;
    return 0;
}

float threshold_distance(float x, float y) {
    const float lo = min_of(x, y), hi = max_of(x, y);
    return lo * 1000.0f > hi ? 10.0f * std::log10(hi / lo) : 30.0f;
}

void bound_ms(float& r0, float& r1, float m) {
    const float a = r0, b = r1;
    r0 = max_of(a, min_of(b, m));
    r1 = max_of(b, min_of(a, m));
}

}  // namespace

// PsyState must stay a plain struct of numbers and arrays for this memset to be valid. The first
// psy_analyze afterwards returns zero ratios and zero entropy.
void psy_state_reset(PsyState& st) {
    std::memset(&st, 0, sizeof st);
}

void psy_init(PsyState& st, PsyTables& t, int out_rate, bool ms_forced) {
    psy_state_reset(st);
    psy_tables_init(t, out_rate, ms_forced);
    for (int c = 0; c < 2; ++c) st.stored_type[c] = NORM;
}

void psy_analyze(PsyState& st, const PsyTables& t, const KernelTable& kt, const PsyConfig& cfg,
                 const int32_t* const samples[2], int check_ms, float* ms_ratio, PsyRatio ratio[2],
                 float pe[2], int32_t block_type[2]) {
    const int channels = cfg.channels == 2 ? 2 : 1;
    const bool forced = cfg.ms_forced != 0;
    int uselong[2] = {1, 1};
    float side_energy[2] = {0.0f, 0.0f};
    float m = 0.0f;

    for (int c = 0; c < channels; ++c) {
        ratio[c] = st.stored_ratio[c];
        pe[c] = st.stored_pe[c];

        channel_spectra(st, t, kt, c, samples[c]);
        long_unpredictability(st, c);
        kt.calc_phase(&st.pairs_s[0][0], &st.energy_s[0][0], st.cw);
        if (forced) {
            partition_sums<true>(st, t, &side_energy[c]);
            if (c == 1) {
                const float total = side_energy[0] + side_energy[1];
                m = side_energy[1] > 0.01f * total ? side_energy[1] / total : 0.01f;
            }
        } else {
            partition_sums<false>(st, t, nullptr);
        }
        spreading(st, t, kt);
        partition_thresholds(st, t, c);
        kt.calc_pe(&st.stored_pe[c], t.part_used_long, st.thr, &st.eb_cb[0][0], t.pe_lines);

        uselong[c] = wants_long(st, st.stored_pe[c]);
        if (forced && c == 1) uselong[1] = uselong[0];
        if (uselong[c]) long_bands(st, t, c);
        short_bands(st, t, c);

        if (forced && c == 1) {
            for (int i = 0; i < 21; ++i)
                bound_ms(st.stored_ratio[0].l[i], st.stored_ratio[1].l[i], t.ms_bound_long[i]);
            for (int i = 0; i < 12; ++i)
                for (int w = 0; w < 3; ++w)
                    bound_ms(st.stored_ratio[0].s[i][w], st.stored_ratio[1].s[i][w],
                             t.ms_bound_short[i]);
        }
    }

    float ms_long = m, ms_short = m;
    if (check_ms && channels == 2) {
        float sum = 0.0f;
        for (int i = 5; i < 21; ++i)
            sum += threshold_distance(st.stored_thm_long[0][i], st.stored_thm_long[1][i]);
        ms_long = 0.07f * sum / 16.0f;
        sum = 0.0f;
        for (int i = 3; i < 12; ++i)
            for (int w = 0; w < 3; ++w)
                sum +=
                    threshold_distance(st.stored_thm_short[0][i][w], st.stored_thm_short[1][i][w]);
        ms_short = 0.07f * sum / 27.0f;
    }

    if (channels == 2) {
        if (forced) uselong[1] = uselong[0];
        if ((cfg.mode == kModeJoint || forced) && (uselong[0] == 0 || uselong[1] == 0))
            uselong[0] = uselong[1] = 0;
    }

    for (int c = 0; c < channels; ++c) {
        int32_t s = st.stored_type[c];
        int32_t next;
        if (uselong[c]) {
            next = s == SHORT ? STOP : NORM;
        } else {
            next = SHORT;
            if (s == NORM)
                s = START;
            else if (s == STOP)
                s = SHORT;
        }
        block_type[c] = s;
        st.stored_type[c] = next;
    }

    *ms_ratio = block_type[0] == SHORT ? st.stored_ms_short : st.stored_ms_long;
    st.stored_ms_short = ms_short;
    st.stored_ms_long = ms_long;
}

}  // namespace vantrel
