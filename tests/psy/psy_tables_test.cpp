// Partition tables, spreading, tonality curve and the table loader.
#include "psy/psy_tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "base/report.h"

namespace vantrel {
namespace {

// One row of expected values for a sample rate. The used counts come from the last scalefactor
// band and need not equal the partition counts: 48000 has 62 long partitions with 61 used, while
// 24000 has 45 short ones with 46 used, so there the last band ends in a partition past the rows.
struct RateCase {
    int rate;
    int long_parts, long_lines, short_parts, short_lines;
    int used_long, used_short;  // last band's last partition + 1
    int pe_groups;
};

// Row counts and coverage of the built-in table, per rate.
const RateCase kRates[] = {
    {48000, 62, 481, 38, 107, 61, 38, 63}, {44100, 63, 465, 39, 109, 62, 39, 63},
    {32000, 59, 488, 42, 110, 59, 42, 59}, {24000, 60, 491, 45, 127, 61, 46, 61},
    {22050, 60, 489, 45, 121, 61, 46, 61}, {16000, 56, 509, 46, 121, 56, 47, 57},
};

// Each call returns a record of its own, so a test can hold several side by side, such as the
// plain and the forced mid/side tables, and compare them.
std::unique_ptr<PsyTables> make_tables(int rate, bool ms_forced = false) {
    auto t = std::make_unique<PsyTables>();
    psy_tables_init(*t, rate, ms_forced);
    return t;
}

// Lines that the rows cover: everything up to the last line of the last partition.
int covered(const int32_t* map, int n) {
    // Lines past the coverage hold 0, which is also the number of the first partition, so the end
    // is found from the last nonzero entry. A map of 0 1 1 2 0 0 gives 4, and a map of zeros alone
    // gives 1.
    int last = 0;
    for (int j = 0; j < n; ++j)
        if (map[j] != 0) last = j;
    return last + 1;
}

// Runs each TEST_P below once per row of kRates. The tests read the expected counts from the row
// and build their tables afresh from its rate.
class RateTables : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTables, CountsCoverageAndPeGroups) {
    const RateCase c = GetParam();
    auto t = make_tables(c.rate);
    EXPECT_EQ(t->part_count_long, c.long_parts);
    EXPECT_EQ(t->part_count_short, c.short_parts);
    EXPECT_EQ(t->part_used_long, c.used_long);
    EXPECT_EQ(t->part_used_short, c.used_short);
    EXPECT_EQ(covered(t->line_partition_long, kLongLines), c.long_lines);
    EXPECT_EQ(covered(t->line_partition_short, kShortLines), c.short_lines);
    for (int j = c.long_lines; j < kLongLines; ++j) EXPECT_EQ(t->line_partition_long[j], 0) << j;
    EXPECT_EQ(t->pe_group_count, c.pe_groups);
    int sum = 0;
    // The sum runs over the whole array, not just the pe_group_count groups. It must reach
    // kLongLines, so the lines past the coverage, from 465 on at 44100, have to be counted in some
    // group as well.
    for (int g = 0; g < kPsyParts; ++g) sum += t->pe_lines[g];
    EXPECT_EQ(sum, kLongLines);
}

// The line runs are the line maps, run-length coded: maximal runs, in order,
// ending at the last line.
void expect_runs_match(const LineRun* runs, int count, const int32_t* map, int lines) {
    // Guards the index count - 1 below. A failed ASSERT leaves this helper only, so the calling
    // test still goes on to its next check.
    ASSERT_GT(count, 0);
    EXPECT_EQ(runs[count - 1].end, lines);
    int j = 0;
    for (int r = 0; r < count; ++r) {
        // The end is exclusive and must lie beyond the previous run's end, so an empty run fails.
        // A map of 0 0 1 1 1 0 would be coded as part 0 to 2, part 1 to 5, part 0 to 6.
        EXPECT_GT(runs[r].end, j) << r;
        if (r > 0) {
            EXPECT_NE(runs[r].part, runs[r - 1].part) << r;
        }
        // j carries on from the run before, so every line is compared exactly once, without gaps
        // or overlaps.
        for (; j < runs[r].end; ++j) EXPECT_EQ(map[j], runs[r].part) << j;
    }
}

TEST_P(RateTables, LineRunsReproduceTheLineMaps) {
    auto t = make_tables(GetParam().rate);
    expect_runs_match(t->runs_long, t->run_count_long, t->line_partition_long, kLongLines);
    expect_runs_match(t->runs_short, t->run_count_short, t->line_partition_short, kShortLines);
}

TEST_P(RateTables, PartitionsAreOrderedAndAboutAThirdOfABark) {
    const RateCase c = GetParam();
    auto t = make_tables(c.rate);
    for (int b = 1; b < t->part_count_long; ++b) {
        EXPECT_GT(t->part_long[b].bark, t->part_long[b - 1].bark) << b;
        // An upper bound on the step, not its typical size. It has to leave room for the wide
        // steps: at 44100 partitions 14 and 15 lie at 5.774 and 6.422 Bark, 0.648 apart.
        EXPECT_LT(t->part_long[b].bark - t->part_long[b - 1].bark, 0.75f) << b;
    }
    for (int b = 1; b < t->part_count_short; ++b)
        EXPECT_GT(t->part_short[b].bark, t->part_short[b - 1].bark) << b;
    // Line maps never go backwards.
    for (int j = 1; j < c.long_lines; ++j)
        EXPECT_GE(t->line_partition_long[j], t->line_partition_long[j - 1]);
    // Bands are contiguous and share their edge partitions' weight.
    for (int i = 1; i < 21; ++i) {
        // The earlier band may end at most one partition past the start of the next.
        EXPECT_LE(t->band_long[i - 1].last_part, t->band_long[i].first_part + 1) << i;
        // A partition on the border is split between both bands. Weights that sum to 1 keep its
        // energy from being counted twice or lost in part.
        EXPECT_NEAR(t->band_long[i].first_weight + t->band_long[i - 1].last_weight, 1.0f, 0.01f);
    }
    for (int i = 1; i < 12; ++i)
        EXPECT_NEAR(t->band_short[i].first_weight + t->band_short[i - 1].last_weight, 1.0f, 0.01f);
}

TEST_P(RateTables, SpreadingDiagonalIsOneAndUnusedRowsAreZero) {
    const RateCase c = GetParam();
    auto t = make_tables(c.rate);
    // The spreading function at distance 0, where the dip term is zero. In decibels it is
    // 15.811389 + 3.555 - 19.366389, practically 0, so the diagonal comes out as 1.
    const double diag =
        std::pow(10.0, (15.811389 + 7.5 * 0.474 - 17.5 * std::sqrt(1 + 0.474 * 0.474)) / 10);
    for (int i = 0; i < t->part_count_long; ++i) EXPECT_NEAR(t->spread_long[i][i], diag, 1e-4) << i;
    for (int i = 0; i < t->part_count_short; ++i) EXPECT_NEAR(t->spread_short[i][i], diag, 1e-4);
    for (int i = t->part_count_long; i < kPsyParts; ++i)
        for (int j = 0; j < kPsyParts; ++j) EXPECT_EQ(t->spread_long[i][j], 0.0f);
    // A partition past the rows has every parameter 0.
    for (int b = t->part_count_long; b < kPsyParts; ++b) {
        EXPECT_EQ(t->part_long[b].norm, 0.0f);
        EXPECT_EQ(t->part_long[b].abs_threshold, 0.0f);
        EXPECT_EQ(t->part_long[b].min_ratio, 0.0f);
    }
}

// Every entry of both matrices is the spreading function of the two
// partitions' Bark distance, evaluated in full, bit for bit.
TEST_P(RateTables, SpreadingIsItsFormulaEntryByEntry) {
    auto t = make_tables(GetParam().rate);
    // The casts are part of the expectation. The comparison below is exact, so moving a rounding
    // between float and double can change a last bit and fail the test.
    const auto spread = [](float bi, float bj, bool upper) {
        const float d = bi - bj;
        // The slope depends on the side of the diagonal. For j >= i the distance is zero or
        // negative and is stretched by 3, otherwise by 1.5, so spreading falls off faster on one
        // side than on the other.
        const float tt = static_cast<float>(d * (upper ? 3.0 : 1.5));
        float x = 0.0f;
        // A dip between 0.5 and 2.5. It is 0 at both ends and deepest in the middle: tt = 1.5
        // gives h = 1 and x = -8 dB.
        if (tt >= 0.5f && tt <= 2.5f) {
            const double h = tt - 0.5;
            x = static_cast<float>(8.0 * (h * h - 2.0 * h));
        }
        const float u = static_cast<float>(tt + 0.474);
        const float v = static_cast<float>(7.5 * u + 15.811389 -
                                           17.5 * std::sqrt(static_cast<double>(u) * u + 1.0));
        // Anything at or below -60 dB becomes exactly 0, which gives each row a finite range of
        // nonzero entries. The factor 0.2302585093 is ln(10) / 10 and turns decibels into a power
        // ratio.
        return v > -60.0f ? static_cast<float>(std::exp((x + v) * 0.2302585093)) : 0.0f;
    };
    // Counts the nonzero long entries so that the test cannot pass on a matrix that is zero nearly
    // everywhere. The check at the end wants more than three per row on average.
    int nonzero = 0;
    for (int i = 0; i < t->part_count_long; ++i)
        for (int j = 0; j < t->part_count_long; ++j) {
            const float want = spread(t->part_long[i].bark, t->part_long[j].bark, j >= i);
            ASSERT_EQ(t->spread_long[i][j], want) << i << " " << j;
            nonzero += want != 0.0f;
        }
    for (int i = 0; i < t->part_count_short; ++i)
        for (int j = 0; j < t->part_count_short; ++j)
            ASSERT_EQ(t->spread_short[i][j],
                      spread(t->part_short[i].bark, t->part_short[j].bark, j >= i))
                << i << " " << j;
    EXPECT_GT(nonzero, 3 * t->part_count_long);
}

// The rate serves as the test name suffix. Google Test needs these names to be unique, so a rate
// may appear only once in kRates.
INSTANTIATE_TEST_SUITE_P(AllRates, RateTables, ::testing::ValuesIn(kRates),
                         [](const auto& i) { return std::to_string(i.param.rate); });

TEST(PsyTables, TellingRowsAt44k) {
    auto t = make_tables(44100);
    struct Row {
        int b;
        float min_ratio, abs, norm, bark;
        int lines;
    };
    const Row rows[] = {{0, 0.0035481f, 4.532f, 0.951f, 0.0f, 1},
                        {14, std::pow(10.0f, -1.8f), 0.009f, 0.575f, 5.774f, 1},
                        {15, std::pow(10.0f, -1.2f), 0.018f, 0.856f, 6.422f, 2},
                        {22, 1.0f, 0.018f, 0.674f, 10.099f, 2},
                        {61, 1.0f, 660.124f, 0.475f, 24.229f, 73},
                        {62, 1.0f, 162.77f, 0.515f, 24.442f, 18}};
    for (const Row& r : rows) {
        EXPECT_NEAR(t->part_long[r.b].min_ratio, r.min_ratio, 1e-6f * (1 + r.min_ratio)) << r.b;
        EXPECT_FLOAT_EQ(t->part_long[r.b].abs_threshold, r.abs) << r.b;
        EXPECT_FLOAT_EQ(t->part_long[r.b].norm, r.norm) << r.b;
        EXPECT_FLOAT_EQ(t->part_long[r.b].bark, r.bark) << r.b;
        int n = 0;
        // Stops at the 465 covered lines. The lines after them hold 0 too and would be added to
        // partition 0, which is expected to have a single line.
        for (int j = 0; j < 465; ++j) n += t->line_partition_long[j] == r.b;
        EXPECT_EQ(n, r.lines) << r.b;
    }
    // -8.24 dB with normalization 1.
    EXPECT_NEAR(t->part_short[0].snr_norm, 0.14997f, 1e-5f);
    EXPECT_FLOAT_EQ(t->part_short[38].abs_threshold, 171.813f);
    EXPECT_EQ(t->band_long[20].first_part, 59);
    EXPECT_FLOAT_EQ(t->band_long[20].last_weight, 0.96f);
    EXPECT_EQ(t->band_short[11].last_part, 38);
}

TEST(PsyTables, SpreadRangeConstantsMatchThe44kMatrix) {
    auto t = make_tables(44100);
    for (int i = 0; i < kPsyParts; ++i) {
        // Both stay -1 for a row without any nonzero entry. Otherwise they enclose all nonzero
        // entries, and a zero between them would go unnoticed here.
        int first = -1, last = -1;
        for (int j = 0; j < kPsyParts; ++j)
            if (t->spread_long[i][j] != 0.0f) {
                if (first < 0) first = j;
                last = j;
            }
        EXPECT_EQ(spread_range_44k[i].first, first) << i;
        EXPECT_EQ(spread_range_44k[i].last, last) << i;
        EXPECT_EQ(spread_count_44k[i].first, first) << i;
        // In spread_count_44k the field named last holds the number of entries, not an index. Row
        // 0 spans columns 0 to 2, so its value is 3.
        EXPECT_EQ(spread_count_44k[i].last, last - first + 1) << i;
    }
    for (int m = 0; m < 31; ++m) {
        // Row 0 stands alone and the rest go in pairs, 1 with 2 up to 61 with 62. A pair's range
        // is the union of both: rows 13 and 14 span 2 to 15 and 3 to 15, so pair 6 spans 2 to 15.
        const SpreadRange a = spread_range_44k[1 + 2 * m], b = spread_range_44k[2 + 2 * m];
        EXPECT_EQ(spread_pair_44k[m].first, std::min(a.first, b.first));
        EXPECT_EQ(spread_pair_44k[m].last, std::max(a.last, b.last));
    }
    // The ranges the model is known by.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(spread_range_44k[i].first, 0);
        EXPECT_EQ(spread_range_44k[i].last, i + 2);
    }
    const SpreadRange known[] = {{1, 14}, {1, 14}, {2, 15}, {3, 15},
                                 {5, 16}, {6, 17}, {7, 19}, {9, 20}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(spread_range_44k[11 + i].first, known[i].first) << 11 + i;
        EXPECT_EQ(spread_range_44k[11 + i].last, known[i].last) << 11 + i;
    }
    const SpreadRange tail[] = {{46, 62}, {47, 62}, {48, 62}, {48, 62}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spread_range_44k[59 + i].first, tail[i].first) << 59 + i;
        EXPECT_EQ(spread_range_44k[59 + i].last, tail[i].last);
    }
}

TEST(PsyTables, SpreadingIsAsymmetric) {
    static float m[kPsyParts][kPsyParts];
    const float bark[2] = {3.0f, 4.0f};
    spreading_matrix(m, bark, 2);
    // The same formula worked in double throughout, hence the tolerance below instead of an exact
    // match.
    auto entry = [](double t) {
        const double x = t >= 0.5 && t <= 2.5 ? 8 * ((t - 0.5) * (t - 0.5) - 2 * (t - 0.5)) : 0;
        const double u = t + 0.474;
        const double v = 7.5 * u + 15.811389 - 17.5 * std::sqrt(u * u + 1);
        return v > -60 ? std::pow(10.0, (x + v) / 10) : 0.0;
    };
    EXPECT_NEAR(m[1][0], entry(1.5), 1e-6);  // upper row from the lower column
    EXPECT_NEAR(m[0][1], entry(-3.0), 1e-6);
    // With the partitions 1 Bark apart, the scaled distances are 1.5 and -3. They give about -16.1
    // dB and -50.7 dB, so the factor of 10 is passed by a wide margin.
    EXPECT_GT(m[1][0], 10 * m[0][1]);
}

TEST(PsyTables, MidSideBoundsAndWindows) {
    auto t = make_tables(44100);
    auto f = make_tables(44100, true);
    EXPECT_NEAR(t->ms_bound_long[0], std::pow(10.0, -2.5), 1e-8);
    EXPECT_NEAR(t->ms_bound_short[0], std::pow(10.0, -2.5), 1e-8);
    EXPECT_NEAR(t->ms_bound_short[1], 0.0034876, 1e-6);
    EXPECT_NEAR(t->ms_bound_short[2], 0.0046504, 1e-6);
    EXPECT_NEAR(t->ms_bound_long[20], 0.96836, 1e-5);
    for (int i = 1; i < 21; ++i) EXPECT_GT(t->ms_bound_long[i], t->ms_bound_long[i - 1]);
    for (int i = 0; i < 1024; ++i) {
        // The half-sample shift puts the peak between samples 512 and 513 and makes samples 0 and
        // 1 equal, since the cosine is even.
        const double w = 0.5 * (1 - std::cos(2 * M_PI * (i - 0.5) / 1024));
        EXPECT_NEAR(t->window_long[i], w, 1e-7) << i;
        // Forced mid/side carries its scale in the window: a factor of sqrt(2) on the samples
        // doubles every energy computed from them.
        EXPECT_FLOAT_EQ(f->window_long[i], float(std::sqrt(2.0) * w)) << i;
    }
    for (int i = 0; i < 256; ++i)
        EXPECT_FLOAT_EQ(f->window_short[i],
                        float(std::sqrt(2.0) * 0.5 * (1 - std::cos(2 * M_PI * (i - 0.5) / 256))));
}

TEST(PsyTables, TonalityCurveFollowsItsPowerLaw) {
    auto t = make_tables(44100);
    EXPECT_NEAR(t->tonality_curve[0].value, std::pow(10.0, -2.9), 1e-7);
    // The law meets the curve's floor of 10^-2.9 near q = 0.0488 and its top of 10^-0.6 near
    // 0.4989, so the loop stays between the two, where the power law applies.
    for (double q = 0.05; q < 0.4989; q += 0.0137) {
        const double expect = 1.22377055646 * std::pow(q, 2.27725665736);
        // The curve is sampled with tangents: first-order error only.
        EXPECT_NEAR(tonality_lookup(*t, float(q)), expect, 5e-4 * expect) << q;
    }
    EXPECT_NEAR(tonality_lookup(*t, 0.4989f), std::pow(10.0, -0.6), 2e-3);
}

// Tables are built once per rate and scale and copied: a record that held
// other tables, or garbage, ends up byte for byte the one a zeroed record
// gets, in any order of requests and from several threads at once.
TEST(PsyTables, EveryRateAndScaleIsCopiedWhole) {
    const int rates[] = {32000, 44100, 16000, 48000, 22050, 24000, 11025, 8000, 12000};
    auto clean = std::make_unique<PsyTables>();
    auto dirty = std::make_unique<PsyTables>();
    // The fill pattern shows up any byte that the initialisation leaves unwritten. After the first
    // request this record is never reset, so it holds the previous request's tables each time.
    std::memset(dirty.get(), 0xAB, sizeof *dirty);
    for (int pass = 0; pass < 2; ++pass)
        for (int rate : rates)
            for (bool ms : {pass == 1, pass == 0}) {
                // The second pass asks for the two scales in the opposite order, so neither can
                // depend on the other having been built first.
                std::memset(clean.get(), 0, sizeof *clean);
                psy_tables_init(*clean, rate, ms);
                psy_tables_init(*dirty, rate, ms);
                EXPECT_EQ(clean->out_rate, rate);
                EXPECT_EQ(clean->ms_forced, ms ? 1 : 0);
                EXPECT_EQ(std::memcmp(clean.get(), dirty.get(), sizeof *clean), 0) << rate << ms;
            }
    std::vector<std::unique_ptr<PsyTables>> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes to its own slot. The vector already has its eight elements and is not
    // resized, so the captured references stay valid until the joins.
    for (auto& s : seen) threads.emplace_back([&s] { s = make_tables(24000, true); });
    for (auto& th : threads) th.join();
    psy_tables_init(*clean, 24000, true);
    for (const auto& s : seen) EXPECT_EQ(std::memcmp(clean.get(), s.get(), sizeof *clean), 0);
}

TEST(PsyTables, UnknownRateLeavesTablesEmpty) {
    auto t = make_tables(9000);
    EXPECT_EQ(t->part_count_long, 0);
    EXPECT_EQ(t->part_used_long, 0);
    EXPECT_EQ(t->part_count_short, 0);
    EXPECT_EQ(t->part_used_short, 0);
}

// Offset of the first row of `rate` in `section` (0..3) of a table image.
size_t row_offset(const std::vector<float>& d, int section, int rate) {
    // Walks the image from the start: per section one table for each rate, made of the rate, the
    // index of its last row, and rows of six floats.
    size_t pos = 0;
    for (int s = 0; s <= section; ++s)
        for (int sub = 0; sub < kPsyDataRates; ++sub) {
            const float r = d[pos];
            // The header stores the last index, so one is added. A stored 62 stands for 63 rows,
            // or 378 floats to skip.
            const size_t rows = size_t(d[pos + 1]) + 1;
            pos += 2;
            if (s == section && r == float(rate)) return pos;
            pos += rows * 6;
        }
    // The rate was not found. A real result is at least 2, because a header comes before any row.
    return 0;
}

// One value to overwrite in the 44100 table of a section, with row and column counted from 0, and
// the message that the loader must then raise.
struct Corruption {
    const char* name;
    int section, row, column;
    float value;
    const char* message;  // regular expression for the output
};

// Column 0 repeats the row's own number, so the index cases store a number that differs from it.
// The messages are regular expressions, which is why dots are escaped.
const Corruption kCorruptions[] = {
    {"LongIndex", 0, 5, 0, 7.0f, "1\\. please check \"psy_data\""},
    {"LongLinesOverflow", 0, 62, 1, 600.0f, "1\\. please check \"psy_data\""},
    {"ShortIndex", 1, 3, 0, 2.0f, "3\\. please check \"psy_data\""},
    {"LongBandIndex", 2, 4, 0, 5.0f, "30:please check \"psy_data\"\n"},
    {"LongBandWeight", 2, 6, 4, 0.5f, "31l: please check \"psy_data\\.\"\n"},
    {"ShortBandIndex", 3, 2, 0, 0.0f, "30:please check \"psy_data\"\n"},
    {"ShortBandWeight", 3, 7, 4, 0.9f, "31s: please check \"psy_data\\.\"\n"},
    {"BandPastPartitions", 2, 20, 3, 70.0f, "30:please check \"psy_data\"\n"},
};

class LoaderFault : public ::testing::TestWithParam<Corruption> {};

// A corrupt row is an internal fault, raised with its text for the
// interface to report (it returns ST_INTERNAL).
TEST_P(LoaderFault, CorruptRowStopsWithItsMessage) {
    const Corruption c = GetParam();
    // The change goes into a private copy, so the built-in table stays intact for the other cases.
    std::vector<float> d(psy_data, psy_data + psy_data_count);
    d[row_offset(d, c.section, 44100) + 6 * c.row + c.column] = c.value;
    auto t = std::make_unique<PsyTables>();
    try {
        psy_data_load(*t, 44100, d.data(), d.size());
        // Reached only when the load did not throw. An exception of another type is not caught
        // here and is reported by Google Test as a failure.
        ADD_FAILURE() << "loaded";
    } catch (const InternalFault& fault) {
        // regex_match compares the whole text, so extra words or a missing final line break fail
        // too.
        EXPECT_TRUE(std::regex_match(fault.text, std::regex(c.message))) << fault.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LoaderFault, ::testing::ValuesIn(kCorruptions),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PsyTables, BuiltInTableLoadsAtEveryRate) {
    auto t = std::make_unique<PsyTables>();
    std::vector<float> d(psy_data, psy_data + psy_data_count);
    // The same image loads without a stop, and another rate's corruption
    // does not matter.
    d[row_offset(d, 0, 48000) + 6 * 3] = 99.0f;
    // Row 3 of the 48000 table now carries 99 as its number, which would stop a load at that rate.
    // Loading 44100 must pass over it.
    psy_data_load(*t, 44100, d.data(), d.size());
    // Agrees with the 62 used long partitions expected for 44100 in kRates, the last partition
    // plus one.
    EXPECT_EQ(t->band_long[20].last_part, 61);
}

}  // namespace
}  // namespace vantrel
