// Progress line: the described examples byte for byte through a pipe, and
// the digit arithmetic against plain decimal formatting.
#include "frontend/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace vantrel {
namespace {

// What progress_line writes to a file descriptor, in one piece.
std::string written(int32_t seconds, int32_t micro, int32_t done, int32_t total, int32_t rate,
                    int32_t fs) {
    // Writing before reading works in one thread because the line is short enough for the pipe to
    // hold it until the reads below.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    progress_line(fds[1], seconds, micro, done, total, rate, fs);
    // The write end must be closed before the loop. While it is open, read waits for more data
    // instead of returning 0.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

TEST(ProgressLine, DescribedExamples) {
    struct Case {
        int32_t seconds, micro, done, total, rate, fs;
        const char* line;
    };
    // In the first case 500 hundredths * 1000 / 100 gives a total of 50.00 s, so 45.00 s remain,
    // and 100 frames of 1152 samples at 44100 Hz in 5 s give 0.52x. Results are cut, not rounded:
    // 1234.566 shows as 1234.56.
    const Case cases[] = {
        {5, 0, 100, 1000, 44100, 1152,
         "{    100/   1000}  10.0% (   0.52x)  re:[00:00:45.00] to:[00:00:50.00]\r"},
        // the estimate was too small: over 100 %, nothing remaining
        {5, 0, 1100, 1000, 44100, 1152,
         "{   1100/   1000} 110.0% (   5.74x)  re:[00:00:00.00] to:[00:00:04.54]\r"},
        // exactly real time
        {1, 280000, 49, 100, 44100, 1152,
         "{     49/    100}  49.0% (   1.00x)  re:[00:00:01.33] to:[00:00:02.61]\r"},
        {0, 140000, 13233, 20000, 44100, 576,
         "{  13233/  20000}  66.1% (1234.56x)  re:[00:00:00.07] to:[00:00:00.21]\r"},
        {0, 500000, 1000, 1000, 44100, 1152,
         "{   1000/   1000} 100.0% (  52.24x)  re:[00:00:00.00] to:[00:00:00.50]\r"},
        {1, 0, 5, 1000, 44100, 1152,
         "{      5/   1000}   0.5% (   0.13x)  re:[00:03:19.00] to:[00:03:20.00]\r"},
        {3723, 450000, 1, 1, 44100, 1152,
         "{      1/      1} 100.0% (   0.00x)  re:[00:00:00.00] to:[01:02:03.45]\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string got = written(c.seconds, c.micro, c.done, c.total, c.rate, c.fs);
        // 70 visible characters plus the carriage return.
        EXPECT_EQ(got.size(), 71u);
        EXPECT_EQ(got, c.line);
    }
}

// Elapsed time, frames done and total frames all act as divisors in this arithmetic, so a zero in
// one of them has to suppress the line.
TEST(ProgressLine, WritesNothingWithoutSomethingToShow) {
    EXPECT_EQ(written(0, 5000, 4, 100, 44100, 1152), "");  // 5 ms: t = 0
    EXPECT_EQ(written(3, 0, 0, 100, 44100, 1152), "");     // no frame yet
    EXPECT_EQ(written(3, 0, 10, 0, 44100, 1152), "");      // length unknown
    EXPECT_EQ(written(-1, 0, 10, 10, 44100, 1152), "");
    EXPECT_NE(written(0, 10000, 1, 1, 44100, 1152), "");  // 10 ms is shown
}

// Plain decimal formatting of the same quantities.
std::string oracle(uint32_t t, uint32_t done, uint32_t total, uint32_t rate, uint32_t fs) {
    // Times are in hundredths of a second. The product needs 64 bits, since 35999999 * 9999999 is
    // far above 2^32.
    uint64_t eta = uint64_t{t} * total / done;
    uint64_t rest = eta > t ? eta - t : 0;
    uint64_t permille = 1000ull * done / total;
    // Speed in hundredths: one factor of 100 turns t into seconds, the other keeps two decimals.
    // 10000 * 1152 * 100 / (44100 * 500) is 52, shown as 0.52x.
    uint64_t speed = 10000ull * fs * done / (uint64_t{rate} * t);
    // Splits hundredths: 372345 is 1 h, 2 min, 3 s and 45 hundredths, "[01:02:03.45]".
    auto hms = [](uint64_t v) {
        char b[32];
        std::snprintf(b, sizeof b, "[%02u:%02u:%02u.%02u]", unsigned(v / 360000),
                      unsigned(v / 6000 % 60), unsigned(v / 100 % 60), unsigned(v % 100));
        return std::string(b);
    };
    char b[128];
    std::snprintf(b, sizeof b, "{%7u/%7u} %3u.%u%% (%4u.%02ux)  re:", done, total,
                  unsigned(permille / 10), unsigned(permille % 10), unsigned(speed / 100),
                  unsigned(speed % 100));
    return std::string(b) + hms(rest) + " to:" + hms(eta) + "\r";
}

TEST(ProgressLine, DigitsAgreeWithDecimalFormattingOverTheExactRanges) {
    // The fixed seed draws the same cases on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    char line[kProgressLineLength];
    int checked = 0;
    // Draws that do not fit the fields are skipped, so the loop has a higher limit than the number
    // wanted. The check after it fails if too few were compared.
    for (int i = 0; i < 200000 && checked < 20000; ++i) {
        const uint32_t total = 1 + rng() % 9999999;
        const uint32_t done = 1 + rng() % total;
        const uint32_t t = 1 + rng() % 35999999;
        // a rate that keeps rate * t within 32 bits, so the quotient is exact
        const uint32_t max_rate = 0xFFFFFFFFu / t;
        // Takes the upper half of the allowed rates, which keeps the divisor large. For t =
        // 35999999 max_rate is 119 and rate falls in 60 to 119.
        const uint32_t rate = max_rate / 2 + 1 + rng() % (max_rate - max_rate / 2);
        const uint32_t fs = (rng() & 1) ? 1152 : 576;
        if (uint64_t{t} * total / done > 35999999) continue;  // eta beyond 100 hours
        // 999999 is 9999.99x, the largest speed that fits four digits before the point.
        if (10000ull * fs * done / (uint64_t{rate} * t) > 999999) continue;
        // Splits t into seconds and microseconds: 1234 becomes 12 s and 340000 us.
        int n = format_progress_line(line, int32_t(t / 100), int32_t(t % 100 * 10000),
                                     int32_t(done), int32_t(total), int32_t(rate), int32_t(fs));
        ASSERT_EQ(std::string(line, size_t(n)), oracle(t, done, total, rate, fs))
            << t << " " << done << " " << total << " " << rate;
        ++checked;
    }
    EXPECT_EQ(checked, 20000);
}

TEST(ProgressLine, WideDivisorKeepsTheSpeedClose) {
    // 1000 s at 48 kHz: rate * t needs 33 bits.
    const uint32_t t = 100000, rate = 48000, fs = 1152, done = 400000;
    char line[kProgressLineLength];
    int n = format_progress_line(line, int32_t(t / 100), 0, int32_t(done), int32_t(done), rate, fs);
    ASSERT_EQ(n, 71);
    std::string s(line, 71);
    const double exact = 10000.0 * fs * done / (double(rate) * t) / 100.0;  // 9.6x
    // Takes the seven characters of the speed field after the parenthesis; stod skips the leading
    // blanks.
    double shown = std::stod(s.substr(s.find('(') + 1, 7));
    EXPECT_NEAR(shown, exact, 0.02);
}

TEST(ProgressLine, OutOfRangeFieldsStayDigits) {
    char line[kProgressLineLength];
    int n = format_progress_line(line, 2000000, 0, 1, 99999999, 1, 1152);
    ASSERT_EQ(n, 71);
    // Stops before the carriage return, which is not printable.
    for (int i = 0; i < n - 1; ++i)
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(line[i]))) << i;
}

}  // namespace
}  // namespace vantrel
