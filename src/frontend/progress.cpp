#include "frontend/progress.h"

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/message_slots.h"
#include "cpu/detect.h"
#include "frontend/console.h"
#include "frontend/language.h"

namespace vantrel {

namespace {

// Fixed-point digit extraction: the value, with half a unit of rounding
// bias, is scaled once so that its leading digit sits in the top four bits
// of a 4.28 fraction; each further digit is the top four bits after
// multiplying the remaining fraction by that position's radix.
class Digits {
  public:
    // `lead_unit` is the weight of the leading digit (e.g. 1,000,000 for a
    // 7-digit count).
    Digits(uint32_t value, uint32_t lead_unit)
        : fraction_(
              static_cast<uint32_t>(((static_cast<uint64_t>(value) * 2 + 1) << 27) / lead_unit)) {}
    int next(uint32_t radix = 10) {
        int d = static_cast<int>(fraction_ >> 28);
        fraction_ = (fraction_ & 0x0FFFFFFFu) * radix;
        return d;
    }

  private:
    uint32_t fraction_;
};

char digit(int d) {
    return static_cast<char>('0' + d);
}

// Right-aligned count in 7 places; leading zeros are blanks.
char* put_count(char* p, uint32_t n) {
    if (n > 9999999u) n = 9999999u;
    Digits dg(n, 1000000u);
    bool leading = true;
    for (int i = 0; i < 7; ++i) {
        int d = dg.next();
        leading = leading && d == 0 && i < 6;
        *p++ = leading ? ' ' : digit(d);
    }
    return p;
}

// "[hh:mm:ss.cc]" from hundredths of a second.
char* put_time(char* p, uint32_t t) {
    if (t > 35999999u) t = 35999999u;
    Digits dg(t, 3600000u);
    *p++ = '[';
    *p++ = digit(dg.next(10));
    *p++ = digit(dg.next(6));
    *p++ = ':';
    *p++ = digit(dg.next(10));
    *p++ = digit(dg.next(6));
    *p++ = ':';
    *p++ = digit(dg.next(10));
    *p++ = digit(dg.next(10));
    *p++ = '.';
    *p++ = digit(dg.next(10));
    *p++ = digit(dg.next(10));
    *p++ = ']';
    return p;
}

// Permille as "ddd.d%", the hundreds and tens blank while leading zeros.
char* put_percent(char* p, uint32_t permille) {
    if (permille > 9999u) permille = 9999u;
    Digits dg(permille, 1000u);
    int d3 = dg.next(), d2 = dg.next(), d1 = dg.next(), d0 = dg.next();
    *p++ = d3 == 0 ? ' ' : digit(d3);
    *p++ = d3 == 0 && d2 == 0 ? ' ' : digit(d2);
    *p++ = digit(d1);
    *p++ = '.';
    *p++ = digit(d0);
    *p++ = '%';
    return p;
}

// Speed in hundredths as "dddd.dd", the first three blank while leading zeros.
char* put_speed(char* p, uint32_t speed) {
    if (speed > 999999u) speed = 999999u;
    Digits dg(speed, 100000u);
    bool leading = true;
    for (int i = 0; i < 4; ++i) {
        int d = dg.next();
        leading = leading && d == 0 && i < 3;
        *p++ = leading ? ' ' : digit(d);
    }
    *p++ = '.';
    *p++ = digit(dg.next());
    *p++ = digit(dg.next());
    return p;
}

char* put_text(char* p, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

}  // namespace

int format_progress_line(char* line, int32_t seconds, int32_t microseconds, int32_t done,
                         int32_t total, int32_t rate, int32_t frame_samples) {
    const int64_t elapsed = static_cast<int64_t>(seconds) * 100 + microseconds / 10000;
    if (done == 0 || elapsed <= 0 || total == 0) return 0;
    const uint32_t t = static_cast<uint32_t>(elapsed);
    const uint32_t n = static_cast<uint32_t>(done);
    const uint32_t all = static_cast<uint32_t>(total);

    const uint64_t eta = static_cast<uint64_t>(t) * all / n;
    const uint64_t rest = eta > t ? eta - t : 0;
    const uint64_t permille = static_cast<uint64_t>(1000) * n / all;

    // The quotient is taken with a 32-bit divisor: a wider divisor and the
    // quotient are both scaled down by the divisor's excess bits.
    const uint64_t numerator = UINT64_C(10000) * static_cast<uint32_t>(frame_samples) * n;
    const uint64_t divisor = static_cast<uint64_t>(static_cast<uint32_t>(rate)) * t;
    const int k = std::bit_width(static_cast<uint32_t>(divisor >> 32));
    const uint64_t divisor32 = divisor >> k;
    const uint64_t speed = divisor32 == 0 ? 0 : (numerator / divisor32) >> k;

    auto clamp32 = [](uint64_t v) {
        return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    };
    char* p = line;
    p = put_text(p, "{");
    p = put_count(p, n);
    p = put_text(p, "/");
    p = put_count(p, all);
    p = put_text(p, "} ");
    p = put_percent(p, clamp32(permille));
    p = put_text(p, " (");
    p = put_speed(p, clamp32(speed));
    p = put_text(p, "x)  re:");
    p = put_time(p, clamp32(rest));
    p = put_text(p, " to:");
    p = put_time(p, clamp32(eta));
    p = put_text(p, "\r");
    return static_cast<int>(p - line);
}

void progress_line(int fd, int32_t seconds, int32_t microseconds, int32_t done, int32_t total,
                   int32_t rate, int32_t frame_samples) {
    char line[kProgressLineLength];
    int n = format_progress_line(line, seconds, microseconds, done, total, rate, frame_samples);
    // A console that cannot take the line is not an encoding error.
    if (n > 0) console_write(fd, line, static_cast<size_t>(n));
}

void cpu_report() {
    CpuFeatures f = 0;
    cpu_features_query(&f);
    if ((cpu_detect() & CPU_SSE) != 0 && (f & CPU_SSE) == 0) {
        console_text(STDERR_FILENO, message(MSG_SSE_NO));
        console_text(STDERR_FILENO, "\n");
    }
    if (f & CPU_FAMILY4) console_text(STDERR_FILENO, "familiy 4:");
    if (f & CPU_FAMILY5) console_text(STDERR_FILENO, "familiy 5:");
    if (f & CPU_FAMILY6) console_text(STDERR_FILENO, "familiy 6(or over):");
    console_text(STDERR_FILENO, "vendor ");
    console_text(STDERR_FILENO, (f & CPU_INTEL)     ? "Intel\n"
                                : (f & CPU_AMD)     ? "AMD\n"
                                : (f & CPU_CYRIX)   ? "Cyrix\n"
                                : (f & CPU_CENTAUR) ? "IDT\n"
                                                    : "unkown\n");
    console_text(STDERR_FILENO, "extended instruction - ");
    if (f & CPU_MMX) console_text(STDERR_FILENO, "MMX ");
    if (f & CPU_CMOV) console_text(STDERR_FILENO, "CMOV ");
    if (f & CPU_3DNOW) console_text(STDERR_FILENO, "3D Now! ");
    if (f & CPU_E3DNOW) console_text(STDERR_FILENO, "Ext. 3D Now! ");
    if (f & CPU_SSE) console_text(STDERR_FILENO, "SSE");
    console_text(STDERR_FILENO, "\n");
}

}  // namespace vantrel
