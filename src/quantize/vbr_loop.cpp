#include "quantize/vbr_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/granule.h"
#include "quantize/noise_shaping.h"
#include "quantize/search_policy.h"

namespace vantrel {

namespace {

constexpr int kMaxPart23 = 4095;  // 12-bit part2_3_length

void fill_work(const KernelTable& kt, const FrameFlags& f, int channels,
               const float xr[2][kGranuleLines], float work[2][kGranuleLines]) {
    if (f.convert_to_mid_side && channels == 2)
        kt.ms_convert(work[0], xr[0]);
    else
        std::memcpy(work, xr, sizeof(float) * kGranuleLines * channels);
}

bool noise_acceptable(const NoiseSummary& s) {
    return s.over <= 0 && s.over_noise <= 0.0f && s.tot_noise <= 0.0f && s.max_noise <= 0.0f;
}

// The search starts at the channel's previous budget, which the next
// granule's rarely leaves by much, and stops at the policy's last step (40
// bits: three trials instead of six, and a budget at most a few percent
// above the least).
constexpr int kFirstStepShift = 3;

}  // namespace

float vbr_masking_scale_at(double offset_db, int bits) {
    const double db = (bits * 0.0025263157890000002 - 6.3157894739999998) + offset_db;
    return static_cast<float>(std::pow(10.0, db * 0.1));
}

double vbr_quality_offset_db(int quality) {
    return 2.0 * std::clamp(quality, 0, 9) - 10.0;
}

void encode_frame_vbr(QuantizerState& q, const QuantizerConfig& cfg, const KernelTable& kt,
                      const FramePlan& plan, const float pe[2][2],
                      const float xr[2][2][kGranuleLines], const PsyRatio ratio[2][2],
                      SideInfo& side, int32_t quantized[2][2][kGranuleLines], ScalefactorSet& sf) {
    const StreamParams& sp = cfg.params;
    const EncoderSettings& st = cfg.settings;
    const FrameFlags f = plan.flags;
    const float* ms_ratio = plan.ms_ratio;
    const int lo = plan.min_index;
    const int hi = plan.max_index;
    const int pad = plan.padding;
    const SearchPolicy& p = q.policy;
    // The quality's offset of the allowed noise, or the average bitrate's.
    const double offset_db =
        q.abr.enabled ? q.abr.offset_db : vbr_quality_offset_db(st.vbr_quality);
    // The policy's masking scale of a budget (a quality's level, or the offset's).
    auto masking_scale = [&](int bits) { return p.budget_scale(p, offset_db, bits); };

    int capacity[15] = {};
    int min_base = 0;
    for (int i = lo; i <= hi; ++i) {
        capacity[i] = reservoir_frame_begin(q.reservoir, cfg.sizes.granule_bits[i][pad],
                                            cfg.sizes.frame_bits[i][pad]);
        if (i == lo && sp.channels == 2) min_base = cfg.sizes.granule_bits[i][pad] / 2;
    }
    side.bitrate_index = hi;

    alignas(16) float work[2][2][kGranuleLines];
    alignas(16) float saved[2][2][kGranuleLines];
    ChannelStart(&start)[2][2] = q.vbr_start;
    bool accepted[2][2] = {};
    // With side reduction only the mid is searched; the side gets one pass.
    const int searched = f.use_side_reduction ? 1 : sp.channels;
    // Each accepted trial, put in place instead of a final pass when its budget is kept.
    ChannelSnapshot trial[2][2];
    AllowedNoise an;
    int budget[2][2] = {};
    int64_t total = 0;
    // One channel's search at a budget with the masking scale of `scale_bits`,
    // from its prepared start or (nullptr) from nothing.
    auto channel_job = [&](int g, int c, int bits, int scale_bits, ChannelStart* from) {
        ShapingJob job;
        job.gr = g;
        job.ch = c;
        job.work = work[g][c];
        job.quantized = quantized[g][c];
        job.ratio = &ratio[g][c];
        job.start = from;
        job.target[0] = bits;
        job.masking_scale = masking_scale(scale_bits);
        return job;
    };

    // Each searched channel's budget: a bisection around the previous one,
    // every trial a full noise shaping whose accepted result is kept.
    for (int g = 0; g < sp.granules; ++g) {
        fill_work(kt, f, sp.channels, xr[g], work[g]);
        for (int c = 0; c < searched; ++c) {
            std::memcpy(saved[g][c], work[g][c], sizeof saved[g][c]);
            prepare_channel_start(q, kt, saved[g][c], side.gr[g][c], start[g][c]);
            int min_bits = std::max(min_base, 125);
            if (side.gr[g][c].block_type == SHORT)
                min_bits = static_cast<int>(
                    std::min(static_cast<float>(min_bits) + std::max(pe[g][c], 1100.0f), 1800.0f));
            int max_bits = std::min(capacity[hi] / (sp.channels * sp.granules) + 1200, 2500);
            if (max_bits <= min_bits) max_bits = min_bits;
            budget[g][c] = max_bits;
            const int last = q.vbr_last_budget[c];
            int b = last > 0 ? std::clamp(last, min_bits, max_bits) : (max_bits + min_bits) >> 1;
            int d = std::max((max_bits - min_bits) >> kFirstStepShift, 1);
            for (;;) {
                const ShapingJob job = channel_job(g, c, b, b, &start[g][c]);
                std::memcpy(work[g][c], saved[g][c], sizeof saved[g][c]);
                const bool ok = noise_acceptable(shape_noise(q, cfg, kt, job, an, sf, side));
                if (ok) {
                    budget[g][c] = b;
                    accepted[g][c] = true;
                    take_snapshot(trial[g][c], quantized[g][c], side.gr[g][c], sf, g, c);
                }
                if (d <= p.budget_last_step) break;
                b = std::clamp(ok ? b - d : b + d, min_bits, max_bits);
                d >>= 1;
            }
            q.vbr_last_budget[c] = budget[g][c];
            total += budget[g][c];
        }
    }
    if (f.use_side_reduction) {
        for (int g = 0; g < sp.granules; ++g) {
            const float dd = p.side_cut(ms_ratio[g]);
            const float side_bits = static_cast<float>(budget[g][0]) * (1.0f - dd) / (1.0f + dd);
            budget[g][1] =
                static_cast<int>(std::clamp(side_bits, 0.0f, static_cast<float>(kMaxPart23)));
            total += budget[g][1];
        }
    }

    int j = lo;
    while (j < hi && capacity[j] < total) ++j;
    side.bitrate_index = j;
    const int mean = cfg.sizes.granule_bits[j][pad];
    const int available = reservoir_frame_begin(q.reservoir, mean, cfg.sizes.frame_bits[j][pad]);
    // The reservoir credits mean / channels per channel; never plan more than that.
    const int credit = available - sp.granules * (mean - sp.channels * (mean / sp.channels));
    const bool scaled = credit < total;
    if (scaled) {
        for (int g = 0; g < sp.granules; ++g)
            for (int c = 0; c < sp.channels; ++c)
                budget[g][c] = static_cast<int>(static_cast<int64_t>(budget[g][c]) *
                                                std::max(credit, 0) / total);
    }

    // A kept trial is the final result; the others are shaped now at their
    // budget, with the allowed noise of that budget.
    for (int g = 0; g < sp.granules; ++g) {
        for (int c = 0; c < sp.channels; ++c) {
            if (accepted[g][c] && !scaled) {
                put_snapshot(trial[g][c], quantized[g][c], side.gr[g][c], sf, g, c);
                std::memcpy(work[g][c], saved[g][c], sizeof saved[g][c]);
                continue;
            }
            // An unsearched side channel still holds its spectrum as filled.
            const bool prepared = c < searched;
            if (prepared) std::memcpy(work[g][c], saved[g][c], sizeof saved[g][c]);
            const ShapingJob job = channel_job(g, c, budget[g][c], std::max(budget[g][c], 125),
                                               prepared ? &start[g][c] : nullptr);
            shape_noise(q, cfg, kt, job, an, sf, side);
        }
    }
    for (int g = 0; g < sp.granules; ++g)
        for (int c = 0; c < sp.channels; ++c) reservoir_adjust(q.reservoir, side.gr[g][c], mean);
    for (int g = 0; g < sp.granules; ++g)
        for (int c = 0; c < sp.channels; ++c) kt.set_l3_enc_sign(work[g][c], quantized[g][c]);
    reservoir_frame_end(q.reservoir, side, mean);
    abr_frame_done(q.abr, cfg.sizes.frame_bits[j][pad]);
}

}  // namespace vantrel
